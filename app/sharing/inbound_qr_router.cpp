/*
 * Sorts the text of a scanned QR code by kind and leads it to a sync flow or to a preview dialog.
 * handleInboundQrPayload() trims and classifies the text, then hands the two sync kinds to their
 * own screens if they parse. A one-time-password code is parsed only as a check and then previewed
 * like the remaining kinds, which go to the preview without a parse here. A payload that fails its
 * parser ends in an error snack bar, with no dialog.
 */
#include "app/sharing/inbound_qr_router.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/p2p_sync/p2p_sync_screen.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/utils/clipboard.h"
#include "app/wifi_sync/sync_screen.h"
#include "core/errors.h"
#include "core/sharing/inbound_qr.h"
#include "core/sync/lan_join_qr_payload.h"
#include "core/sync/p2p_join_qr_payload.h"
#include "core/utils/totp.h"

namespace ostrel {

namespace {

QString titleFor(InboundQrKind kind, const AppLocalizations& texts) {
  switch (kind) {
    case InboundQrKind::totp:
      return texts.inboundQrTitleTotp();
    case InboundQrKind::wifi:
      return texts.inboundQrTitleWifi();
    case InboundQrKind::crypto:
      return texts.inboundQrTitleCrypto();
    case InboundQrKind::url:
      return texts.inboundQrTitleUrl();
    case InboundQrKind::ssh:
      return texts.inboundQrTitleSsh();
    // Also covers the two sync kinds, which return from handleInboundQrPayload() before a title is
    // needed. A kind added without a case here gets the unknown title.
    default:
      return texts.inboundQrTitleUnknown();
  }
}

// Text and title come by value: a coroutine keeps such arguments in its own frame, while a
// reference could dangle once it suspends.
QCoro::Task<> showPreview(QWidget* context, QString text, QString title) {
  // Checked before any widget is made, because those below start without a parent and would have
  // no owner if the dialog could not be shown.
  if (OverlayHost::of(context) == nullptr) co_return;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* hint = new QLabel(texts.inboundQrPreviewHint());
  hint->setWordWrap(true);
  hint->setObjectName(QStringLiteral("inboundQrHint"));
  style::applyText(hint, style::font(12), QColor::fromRgba(style::kHintInk));
  column->addWidget(hint);
  auto* preview = new QLabel();
  // QLabel guesses the format by default, so a scanned "<b>x</b>" would be rendered as bold x;
  // plain text shows the tags as they were scanned.
  preview->setTextFormat(Qt::PlainText);
  // Only the displayed text passes through inboundQrPreviewText(); the copy button captures the
  // trimmed payload itself.
  preview->setText(QString::fromStdString(inboundQrPreviewText(text.toStdString())));
  preview->setWordWrap(true);
  preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
  preview->setObjectName(QStringLiteral("inboundQrPreview"));
  QFont mono(QStringLiteral("monospace"));
  // Lets Qt pick a fixed-width font where no family called monospace is installed.
  mono.setStyleHint(QFont::Monospace);
  mono.setPixelSize(13);
  style::applyText(preview, mono, QColor::fromRgba(style::kTitleInk));
  column->addWidget(preview);

  auto* titleLabel = OstrelDialogStyle::titleLabel(title, context);
  titleLabel->setTextFormat(Qt::PlainText);
  titleLabel->setObjectName(QStringLiteral("inboundQrTitle"));
  QPushButton* copy = styledButton(texts.inboundQrCopy(), ostrelPrimaryButtonStyle(), "inboundQrCopy");
  copy->setIcon(QIcon(materialGlyphPixmap(QStringLiteral("content_copy"), Qt::white, 18, 2.0)));
  OstrelAlertDialog::Params params;
  params.title = titleLabel;
  params.content = content;
  params.actions = {copy};
  params.scrollable = true;
  params.maxWidth = 520;
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName(QStringLiteral("inboundQrPreviewSheet"));
  // With the dialog as context object the connection ends when the dialog is destroyed. The page
  // behind it can go first, hence the guarded pointer.
  QObject::connect(copy, &QPushButton::clicked, dialog, [dialog, text, guard = QPointer<QWidget>(context)] {
    // Every kind is copied as a secret, since a Wi-Fi or otpauth code can carry a password or key.
    copyToClipboard(AppServices::of(dialog).clipboardAutoClear(), text, ClipboardContent::secret);
    // Fetched while the dialog is sure to exist; after the close only the captured page is used
    // for the message.
    const QString copied = appTextsOrEnglish(dialog).copied();
    ModalLayer::of(dialog)->close(std::nullopt);
    if (guard) showInfoSnackBar(guard, copied);
  });
  co_await ModalLayer::show(context, dialog, dialog->modalOptions());
}

}  // namespace

QCoro::Task<> handleInboundQrPayload(QWidget* context, QString text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty() || context == nullptr) co_return;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  const InboundQrKind kind = classifyInboundQr(trimmed.toStdString());
  switch (kind) {
    case InboundQrKind::p2pSync:
      // The parsed value is dropped: this only decides between the error and the sync screen,
      // which receives the trimmed text again.
      if (!parseP2pSyncJoinQrPayload(trimmed.toStdString())) {
        showErrorSnackBar(context, texts.inboundQrInvalidP2p());
        co_return;
      }
      co_await openP2pSyncFromJoinQrPayload(&AppServices::of(context), trimmed);
      co_return;
    case InboundQrKind::lanSync:
      if (!parseLanSyncJoinQrPayload(trimmed.toStdString())) {
        showErrorSnackBar(context, texts.inboundQrInvalidLan());
        co_return;
      }
      co_await openLanSyncFromJoinQrPayload(&AppServices::of(context), trimmed);
      co_return;
    case InboundQrKind::totp:
      // parse() reports a malformed code by throwing. On success the result is discarded and the
      // break leads on to the preview; nothing is stored.
      try {
        (void)TotpConfig::parse(trimmed.toStdString());
      } catch (const std::exception&) {
        showErrorSnackBar(context, texts.inboundQrInvalidOtpauth());
        co_return;
      }
      break;
    // Wi-Fi, crypto, link, SSH and unknown codes are only shown: no network is joined and no link
    // opened from here.
    default:
      break;
  }
  const QString title = titleFor(kind, texts);
  co_await showPreview(context, trimmed, title);
}

}  // namespace ostrel
