/*
 * Shows a text as a QR code in a modal dialog with a button that copies the text. The checks come
 * before any dialog is built: a blank text or no overlay host ends silently, while a text that is
 * too long or can't be encoded ends in an error toast. After that the widgets are assembled, the
 * two buttons are connected to close the layer, and the coroutine waits until the dialog is gone.
 */
#include "app/ui/qr/qr_payload_sheet.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/qr/qr_code_widget.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/utils/clipboard.h"
#include "app/utils/secret_text.h"
#include "core/utils/qr_code.h"

namespace ostrel {

namespace {
constexpr int kCodeSidePx = 220;

// The plain format is set before the text, so a subtitle that contains markup is shown literally
// instead of being parsed as rich text.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, const QString& name) {
  auto* label = new QLabel();
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignHCenter);
  label->setObjectName(name);
  style::applyText(label, font, color);
  return label;
}
}  // namespace

QCoro::Task<> showQrPayloadSheet(QWidget* context, QString payload, QString title, QrPayloadSheetOptions options) {
  // The text may be a set-up key: one copy, shared by this frame and the copy
  // button, wiped when the last of them lets go.
  const std::shared_ptr<QString> text(new QString(std::move(payload)), [](QString* held) {
    wipeText(*held);
    delete held;
  });
  if (text->trimmed().isEmpty() || OverlayHost::of(context) == nullptr) co_return;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  // This counts UTF-16 units while the code holds UTF-8 bytes, of which there are at least as
  // many: "é" is one unit but two bytes. It can therefore only reject early, and isValid below
  // settles the rest.
  if (static_cast<std::size_t>(text->size()) > kQrMaxPayloadLength) {
    showErrorSnackBar(context, texts.qrTextTooLong());
    co_return;
  }
  // Low error correction leaves the most room for data, so longer texts fit and the modules stay
  // larger in the fixed square.
  auto* code = new QrCodeWidget(*text, kCodeSidePx, QrErrorCorrection::low);
  if (!code->isValid()) {  // within the length but too many bytes for one code
    // The widget has no parent yet, so nothing else would delete it. Once it is added to the
    // column below, the content widget owns it.
    delete code;
    showErrorSnackBar(context, texts.qrTextTooLong());
    co_return;
  }

  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  if (options.treatAsSensitive) {
    column->addWidget(plainLabel(texts.qrSensitiveWarning(), style::font(13, 500), QColor::fromRgba(style::kErrorRed),
                                 QStringLiteral("qrSensitiveWarning")));
  }
  if (!options.subtitle.isEmpty()) {
    column->addWidget(
        plainLabel(options.subtitle, style::font(13), QColor::fromRgba(style::kHintInk), QStringLiteral("qrSubtitle")));
  }
  column->addWidget(code, 0, Qt::AlignHCenter);

  auto* titleLabel = OstrelDialogStyle::titleLabel(title, context);
  titleLabel->setTextFormat(Qt::PlainText);
  titleLabel->setAlignment(Qt::AlignHCenter);
  titleLabel->setObjectName(QStringLiteral("qrTitle"));
  auto* copy = styledButton(texts.qrCopyEncodedText(), ostrelSoftFilledButtonStyle(), "qrCopyEncodedText");
  auto* close = styledButton(texts.close(), ostrelPrimaryButtonStyle(), "qrClose");

  OstrelAlertDialog::Params params;
  params.title = titleLabel;
  params.content = content;
  params.actions = {OstrelDialogStyle::actionRow(close, copy)};
  // Room for the French "Copier le texte encodé" beside "Fermer".
  params.minWidth = 460;
  params.maxWidth = 480;
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName(QStringLiteral("qrPayloadSheet"));
  const ClipboardContent kind = options.treatAsSensitive ? ClipboardContent::secret : ClipboardContent::plain;
  // The dialog is the connection's context, so the handler goes away with it. The calling widget
  // may be destroyed while the dialog is open, hence the guarded pointer.
  QObject::connect(copy, &QPushButton::clicked, dialog, [dialog, text, kind, guard = QPointer<QWidget>(context)] {
    // The clipboard gets a copy of its own, so ours stays the only holder and is wiped.
    copyToClipboard(AppServices::of(dialog).clipboardAutoClear(), QString(text->constData(), text->size()), kind);
    // The message is looked up through the dialog, so it is fetched before the close; the toast
    // then appears over the calling widget.
    const QString copied = appTextsOrEnglish(dialog).copied();
    ModalLayer::of(dialog)->close(std::nullopt);
    if (guard) showInfoSnackBar(guard, copied);
  });
  QObject::connect(close, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(std::nullopt); });
  co_await ModalLayer::show(context, dialog, dialog->modalOptions());
}

}  // namespace ostrel
