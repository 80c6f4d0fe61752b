#include "app/settings/extension_settings_dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/navigation/pending_result.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"

namespace ostrel {

QCoro::Task<std::optional<QString>> showRenameExtensionDialog(QWidget* context, QString currentLabel) {
  if (context == nullptr || OverlayHost::of(context) == nullptr) co_return std::nullopt;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  auto* field = new OstrelTextField({.labelText = texts.bridgeLabel()});
  field->setObjectName("bridgeRenameField");
  field->edit()->setText(currentLabel);
  OstrelAlertDialog::Params params;
  params.titleText = texts.bridgeRenameTitle();
  params.content = field;
  auto* cancel = styledButton(texts.bridgeCancel(), ostrelSoftFilledButtonStyle(), "bridgeRenameCancel");
  auto* save = styledButton(texts.bridgeSave(), ostrelPrimaryButtonStyle(), "bridgeRenameSave");
  params.actions = {OstrelDialogStyle::actionRow(save, cancel)};
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName("bridgeRenameDialog");
  const auto submit = [dialog, field] { ModalLayer::of(dialog)->close(field->text().trimmed()); };
  QObject::connect(save, &QPushButton::clicked, dialog, submit);
  QObject::connect(field->edit(), &QLineEdit::returnPressed, dialog, submit);
  QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(std::nullopt); });
  field->edit()->setFocus();
  const std::optional<QVariant> result = co_await ModalLayer::show(context, dialog, dialog->modalOptions());
  co_return resultAs<QString>(result);
}

QCoro::Task<bool> showRevokePairingDialog(QWidget* context, QString browser, QString label) {
  if (context == nullptr || OverlayHost::of(context) == nullptr) co_return false;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  OstrelAlertDialog::Params params;
  params.titleText = texts.bridgeRevokeTitle();
  auto* body = OstrelDialogStyle::bodyLabel(
      texts.bridgeRevokeMessage(browser + u' ' + texts.bridgeExtensionNamed(label)), context);
  body->setTextFormat(Qt::PlainText);
  params.content = body;
  auto* cancel = styledButton(texts.bridgeCancel(), ostrelSoftFilledButtonStyle(), "bridgeRevokeCancel");
  auto* revoke = styledButton(texts.bridgeRevoke(), ostrelDestructiveButtonStyle(), "bridgeRevokeConfirm");
  params.actions = {OstrelDialogStyle::actionRow(revoke, cancel)};
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName("bridgeRevokeDialog");
  QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(false); });
  QObject::connect(revoke, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(true); });
  const std::optional<QVariant> result = co_await ModalLayer::show(context, dialog, dialog->modalOptions());
  co_return resultAs<bool>(result).value_or(false);
}

}  // namespace ostrel
