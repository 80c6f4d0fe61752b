/*
 * Asks the user, in modal dialogs, whether and how a sync goes on when access rights would not
 * hold. The two yes/no questions fill a RightsQuestion, await showRightsQuestion and take nothing
 * but an explicit yes as true. The unassigned-device question has three answers and a tick box, so
 * it builds its own OstrelAlertDialog, whose buttons close the modal layer with a value that the
 * waiting coroutine unpacks. A dialog that ends without an answer counts as a refusal in all
 * three.
 */
#include "app/rights/sync_rights_dialogs.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/rights/rights_screen_chrome.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/breakable_text.h"
#include "app/ui/widgets/ostrel_check_box.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

constexpr QRgb kWarningOrange = style::kWarning;

}  // namespace

QCoro::Task<bool> showWifiRightsWarningDialog(QWidget* context) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  RightsQuestion question{.glyph = "wifi_off",
                          .iconColor = QColor::fromRgba(kWarningOrange),
                          .title = texts.rightsWifiIgnoresRights(),
                          .body = texts.rightsWifiIgnoresRightsBody(),
                          .cancelLabel = texts.cancel(),
                          .confirmLabel = texts.rightsProceedAnyway(),
                          .objectName = "wifiRightsWarningDialog"};
  const std::optional<bool> answer = co_await showRightsQuestion(context, std::move(question));
  // An optional without a value does not equal true, so a dialog closed without an answer gives
  // false, just as Cancel does.
  co_return answer == true;
}

QCoro::Task<bool> showFullSyncSecurityDialog(QWidget* context) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  // Unlike the Wi-Fi question this one sets barrierDismissible to false, so a stray tap cannot
  // answer it.
  RightsQuestion question{.title = texts.rightsFullVaultSync(),
                          .body = texts.rightsFullVaultSyncBody(),
                          .cancelLabel = texts.cancel(),
                          .confirmLabel = texts.rightsProcessWithFullSync(),
                          .objectName = "fullSyncSecurityDialog",
                          .barrierDismissible = false};
  const std::optional<bool> answer = co_await showRightsQuestion(context, std::move(question));
  co_return answer == true;
}

QCoro::Task<UnassignedDeviceWarningResult> showUnassignedDeviceWarningDialog(QWidget* context, QString deviceName) {
  // Checked before the first widget is made: the widgets below start without a parent, and with no
  // host to show them nothing would take them over.
  if (OverlayHost::of(context) == nullptr) co_return UnassignedDeviceWarningResult{};
  const AppLocalizations& texts = appTextsOrEnglish(context);
  const QColor error = QColor::fromRgba(style::kErrorRed);

  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  // Breakable: a peer's long unbroken name would widen the dialog.
  auto* body = OstrelDialogStyle::bodyLabel(texts.rightsDeviceNotAssignedBody(breakLongWords(deviceName)), context);
  // The text contains a name the peer chose; as plain text, markup in it is shown literally
  // instead of being rendered.
  body->setTextFormat(Qt::PlainText);
  body->setAlignment(Qt::AlignHCenter);
  column->addWidget(body);
  auto* remember = new OstrelCheckBox(texts.rightsDontAskAgain());
  remember->setObjectName("unassignedDeviceRemember");
  remember->setFont(OstrelDialogStyle::bodyFont(context));
  remember->setCursor(Qt::PointingHandCursor);
  column->addWidget(remember);

  auto* cancel = styledButton(texts.cancel(), ostrelSoftFilledButtonStyle(), "unassignedDeviceCancel");
  auto* assign =
      styledButton(texts.rightsAssignUserToThisDevice(), ostrelSoftFilledButtonStyle(), "unassignedDeviceAssign");
  auto* full = styledButton(texts.rightsProcessWithFullSync(), ostrelPrimaryButtonStyle(), "unassignedDeviceFullSync");
  auto* buttons = new QWidget();
  auto* row = new QVBoxLayout(buttons);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  // Stacked top to bottom rather than side by side, with the full sync last and in the primary
  // style.
  for (QPushButton* button : {cancel, assign, full}) row->addWidget(button);

  OstrelAlertDialog::Params params;
  params.icon = OstrelDialogStyle::titleIcon("device_unknown", style::withOpacity(error, 0.12), error);
  auto* title = OstrelDialogStyle::titleLabel(texts.rightsDeviceNotAssigned(), context);
  title->setAlignment(Qt::AlignHCenter);
  params.title = title;
  params.content = content;
  params.actions = {buttons};
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName("unassignedDeviceWarningDialog");
  // Packs the button's action and the tick into one list of two numbers, so both travel through
  // the modal's single result: "assign" with the box ticked gives {assignUser, 1}. The tick is
  // read at the click, and Cancel reports it too.
  const auto answer = [dialog, remember](UnassignedDeviceWarningAction action) {
    ModalLayer::of(dialog)->close(QVariant::fromValue(QList<int>{static_cast<int>(action), remember->isChecked()}));
  };
  QObject::connect(cancel, &QPushButton::clicked, dialog, [answer] { answer(UnassignedDeviceWarningAction::cancel); });
  QObject::connect(assign, &QPushButton::clicked, dialog,
                   [answer] { answer(UnassignedDeviceWarningAction::assignUser); });
  QObject::connect(full, &QPushButton::clicked, dialog,
                   [answer] { answer(UnassignedDeviceWarningAction::processWithFullSync); });
  const auto result = co_await ModalLayer::show(context, dialog, dialog->modalOptions(false));
  const std::optional<QList<int>> picked = resultAs<QList<int>>(result);
  // A modal closed by something other than the three buttons brings no such list and falls back to
  // the default, cancel without remembering. The size check also guards the two at() calls below.
  if (!picked || picked->size() != 2) co_return UnassignedDeviceWarningResult{};
  co_return UnassignedDeviceWarningResult{static_cast<UnassignedDeviceWarningAction>(picked->at(0)),
                                          picked->at(1) != 0};
}

}  // namespace ostrel
