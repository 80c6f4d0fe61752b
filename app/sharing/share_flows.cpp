/*
 * Settles whether a share goes out encrypted or plain, then hands the content to the matching
 * dialog. The two-card chooser closes its modal layer with a number that becomes a ShareKind
 * again; from there an item's text goes to shareText or, wrapped in a SecureShareContent, to
 * showSecureShareDialog. A typed text and an attachment skip the chooser, as their flows are
 * secure from the start. The item flow holds its own copy of the plain text and calls wipeText on
 * it when it stops early, after a plain share and after the secure dialog.
 */
#include "app/sharing/share_flows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/sharing/secure_share_dialog.h"
#include "app/sharing/share_staged_bytes.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/glyph_tool_button.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_option_card.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/utils/item_plain_text_app.h"
#include "app/utils/secret_text.h"
#include "core/log.h"
#include "core/sharing/share_file_names.h"
#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {

QCoro::Task<std::optional<ShareKind>> pickShareKind(QWidget* context) {
  // Without an overlay host there is nowhere to show the dialog, so the answer is the same as for
  // a dismissal and the callers share nothing.
  if (OverlayHost::of(context) == nullptr) co_return std::nullopt;
  const AppLocalizations& texts = appTextsOrEnglish(context);

  auto* header = new QWidget();
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(0, 0, 0, 0);
  auto* title = OstrelDialogStyle::titleLabel(texts.shareItemTitle(), context);
  title->setObjectName(QStringLiteral("shareKindTitle"));
  headerRow->addWidget(title, 1);
  QToolButton* close = withRoundHoverTint(glyphToolButton(QStringLiteral("shareKindClose"), QStringLiteral("close"),
                                                          QColor::fromRgba(style::kHintInk), 22, 36));
  close->setToolTip(texts.close());
  headerRow->addWidget(close);

  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* prompt = OstrelDialogStyle::bodyLabel(texts.shareHowPrompt(), context);
  prompt->setObjectName(QStringLiteral("shareKindPrompt"));
  column->addWidget(prompt);

  OstrelAlertDialog::Params params;
  params.title = header;
  params.content = content;
  params.scrollable = true;
  params.maxWidth = 440;
  params.actionsPadding = QMargins(20, 0, 20, 12);
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName(QStringLiteral("shareKindDialog"));
  // The layer is looked up at the moment of the press, because the dialog is only handed to one by
  // ModalLayer::show further down. If none is found, the press does nothing.
  const auto closeWith = [dialog](std::optional<QVariant> value) {
    if (ModalLayer* layer = ModalLayer::of(dialog)) layer->close(std::move(value));
  };
  // The choice travels through the layer as an int in a QVariant, following the enum's order: this
  // card closes with 0, the plain one with 1.
  auto* secure = new OstrelOptionCard({QStringLiteral("lock"), texts.shareSecurely(), texts.shareSecurelyDescription(),
                                       [closeWith] { closeWith(static_cast<int>(ShareKind::secure)); }});
  secure->setObjectName(QStringLiteral("shareKindSecure"));
  auto* plain =
      new OstrelOptionCard({QStringLiteral("description"), texts.shareInsecurely(), texts.shareInsecurelyDescription(),
                            [closeWith] { closeWith(static_cast<int>(ShareKind::unsecured)); }});
  plain->setObjectName(QStringLiteral("shareKindPlain"));
  column->addWidget(secure);
  column->addWidget(plain);
  QObject::connect(close, &QToolButton::clicked, dialog, [closeWith] { closeWith(std::nullopt); });

  const std::optional<QVariant> result = co_await ModalLayer::show(context, dialog, dialog->modalOptions());
  // A value that cannot be read as an int counts as no choice, so the cast below always starts
  // from a number.
  if (!result || !result->canConvert<int>()) co_return std::nullopt;
  co_return static_cast<ShareKind>(result->toInt());
}

QCoro::Task<> showItemShareFlow(QWidget* context, QString itemPlainText, QString itemTitle) {
  QPointer<QWidget> guard = context;
  const std::optional<ShareKind> kind = co_await pickShareKind(context);
  // The page may be destroyed while the chooser is open; the raw context is used again only if the
  // guard still holds.
  if (!guard || !kind) {
    wipeText(itemPlainText);
    co_return;
  }
  if (*kind == ShareKind::unsecured) {
    // An exception from the sheet ends here as a log entry, so the wipe below still runs and the
    // caller's await completes normally.
    try {
      co_await shareText(context, itemPlainText);
    } catch (const std::exception& error) {
      log::warn("share", std::string("the plain share failed: ") + error.what());
    }
    wipeText(itemPlainText);
    co_return;
  }
  SecureShareContent content;
  content.kind = SecureShareContent::Kind::item;
  content.itemText = itemPlainText;
  content.itemTitle = itemTitle;
  co_await showSecureShareDialog(context, std::move(content));
  // The item's values in plain text: overwritten once the dialog let go of its copy.
  wipeText(itemPlainText);
}

// Not a coroutine itself: text and title are read from the item before the task is returned, so
// the reference need not outlive this call although the share goes on.
QCoro::Task<> showItemShareFlow(QWidget* context, const ItemWrapper& item) {
  const QString text = buildItemPlainText(AppServices::of(context).controller(), item, appTextsOrEnglish(context));
  return showItemShareFlow(context, text, QString::fromStdString(item.title()));
}

QCoro::Task<std::optional<bool>> showShareItemModeDialog(QWidget* context) {
  const std::optional<ShareKind> kind = co_await pickShareKind(context);
  if (!kind) co_return std::nullopt;
  co_return *kind == ShareKind::secure;
}

QCoro::Task<> showSecuredTextShareFlow(QWidget* context) {
  // The default kind, textOrFile, is already the right one here.
  SecureShareContent content;
  co_await showSecureShareDialog(context, std::move(content));
}

QCoro::Task<> showSecuredVaultAttachmentShareFlow(QWidget* context, SecureBytes bytes, QString displayName) {
  SecureShareContent content;
  content.kind = SecureShareContent::Kind::attachment;
  // The bytes are handed on as shared, read-only data, so the content struct can be passed along
  // without duplicating them.
  content.attachmentBytes = std::make_shared<const SecureBytes>(std::move(bytes));
  content.attachmentName = QString::fromStdString(securedShareSafeOriginalFileName(displayName.toStdString()));
  co_await showSecureShareDialog(context, std::move(content));
}

}  // namespace ostrel
