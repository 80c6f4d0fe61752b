/*
 * Lets the user link a peer device to a rights user, either picked from a list or created from a
 * typed name. Both entry points share one function and differ only in whether a tap outside closes
 * the dialog. The content widget starts with a progress ring, reads the users through the rights
 * service and then swaps the ring for the form. Either way of assigning holds busy_ while its work
 * runs and, on success, shows a toast and closes the layer. After an await the code checks that
 * the widget still exists before it touches a member.
 */
#include "app/rights/assign_user_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/rights/rights_screen_chrome.h"
#include "app/rights/rights_widgets.h"
#include "app/ui/error_toast.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/breakable_text.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/progress_ring.h"
#include "app/utils/worker_task.h"

namespace ostrel {
namespace {

QWidget* heading(const QString& glyph, const QString& text) {
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* icon = new QLabel();
  icon->setPixmap(materialGlyphPixmap(glyph, QColor::fromRgba(rights_ui::kAccent), 20));
  layout->addWidget(icon);
  auto* label = new QLabel(text);
  label->setFont(style::font(14, 600, -0.14));
  label->setStyleSheet(QStringLiteral("color: %1;").arg(style::qss(label, rights_ui::kInk)));
  layout->addWidget(label, 1);
  return row;
}

// Completes once the layer has closed and reports no answer: Later closes with false and done()
// with true, but neither value is handed to the caller.
QCoro::Task<> showAssignDialog(QWidget* context, std::string deviceId, QString deviceName, bool tapOutsideCloses) {
  // Returns before the content is made, because its constructor already starts reading the users.
  if (OverlayHost::of(context) == nullptr) co_return;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  auto* content = new AssignUserOnTrustDialog(std::move(deviceId), std::move(deviceName), context);
  auto* later = styledButton(texts.rightsAssignLater(), ostrelSoftFilledButtonStyle(), "assignUserLater");
  later->setIcon(materialGlyphIcon("schedule", QColor::fromRgba(rights_ui::kAccent), 18));
  OstrelAlertDialog::Params params;
  params.icon = OstrelDialogStyle::titleIcon("link");
  auto* title = OstrelDialogStyle::titleLabel(texts.rightsAssignUserToDevice(), context);
  title->setAlignment(Qt::AlignHCenter);
  params.title = title;
  params.content = content;
  params.actions = {later};
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName("assignUserDialog");
  QObject::connect(later, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(false); });
  co_await ModalLayer::show(context, dialog, dialog->modalOptions(tapOutsideCloses));
}

}  // namespace

QCoro::Task<> showAssignUserOnTrustDialog(QWidget* context, std::string deviceId, QString deviceName) {
  co_await showAssignDialog(context, std::move(deviceId), std::move(deviceName), false);
}

QCoro::Task<> showChangeDeviceUserDialog(QWidget* context, std::string deviceId, QString deviceName) {
  co_await showAssignDialog(context, std::move(deviceId), std::move(deviceName), true);
}

AssignUserOnTrustDialog::AssignUserOnTrustDialog(std::string deviceId, QString deviceName, QWidget* context,
                                                 QWidget* parent)
    : QWidget(parent), deviceId_(std::move(deviceId)), deviceName_(std::move(deviceName)) {
  setObjectName("assignUserContent");
  setMinimumWidth(400);
  // showAssignDialog makes this widget without a parent, so the language is taken from the page
  // and installed on the widget itself.
  AppLocalizations::install(this, appTextsOrEnglish(context).localeName());
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(12);
  loadingArea_ = new QWidget();
  loadingArea_->setFixedHeight(80);
  auto* ring = new QVBoxLayout(loadingArea_);
  ring->addWidget(new ProgressRing(24, QColor::fromRgba(rights_ui::kAccent), 3), 0, Qt::AlignCenter);
  column_->addWidget(loadingArea_);
  // Must stay last: the coroutine runs at once up to its first suspension, and what follows uses
  // column_ and loadingArea_.
  load();
}

QCoro::Task<> AssignUserOnTrustDialog::load() {
  // The user may close the dialog while the users are being read; self then turns null and nothing
  // below it runs.
  QPointer<AssignUserOnTrustDialog> self = this;
  auto job = [](const RightsService& rights) { return rights.listUsers(); };
  std::optional<std::vector<RightsUser>> users =
      co_await awaitWithErrorToast(QPointer<QWidget>(this), AppServices::of(this).rights().run(job));
  if (!self) co_return;
  // Users that cannot be read leave the new user only.
  users_ = users.value_or(std::vector<RightsUser>{});
  // No await separates this from the end of build(), so UI code that runs later and finds
  // isLoading() false also finds the form in place.
  loading_ = false;
  build();
}

// Runs once, from load(). Without users the picker, its button and the divider are left out, and
// userPicker_ stays null, which assignExisting() tests for.
void AssignUserOnTrustDialog::build() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  // Deleting the widget also takes it out of column_, so the form starts at the top of the dialog.
  delete loadingArea_;
  loadingArea_ = nullptr;

  auto* info = new QWidget();
  info->setObjectName("assignUserQuestion");
  info->setAttribute(Qt::WA_StyledBackground);
  info->setStyleSheet(QStringLiteral("#assignUserQuestion { background: %1; border-radius: 10px; }")
                          .arg(style::qss(style::withOpacity(rights_ui::kAccent, 0.06))));
  auto* infoRow = new QHBoxLayout(info);
  infoRow->setContentsMargins(12, 12, 12, 12);
  infoRow->setSpacing(12);
  infoRow->addWidget(new RightsIconBox("devices", QColor::fromRgba(rights_ui::kAccent), 36, 20), 0, Qt::AlignTop);
  // Breakable: a peer's long unbroken name would widen the dialog.
  auto* question = new QLabel(texts.rightsWhichUser(breakLongWords(deviceName_)));
  question->setObjectName("assignUserQuestionText");
  // The name comes from the peer, so markup in it must appear as typed and not be rendered.
  question->setTextFormat(Qt::PlainText);
  question->setWordWrap(true);
  question->setFont(style::font(14));
  question->setStyleSheet(
      QStringLiteral("color: %1; background: transparent;").arg(style::qss(question, rights_ui::kInk)));
  infoRow->addWidget(question, 1);
  column_->addWidget(info);

  if (!users_.empty()) {
    column_->addWidget(heading("person_search", texts.rightsExistingUser()));
    QList<RightsDropdown::Choice> choices;
    for (const RightsUser& user : users_)
      choices << RightsDropdown::Choice{QString::fromStdString(user.uid), QString::fromStdString(user.name)};
    // The callback uses assignButton_, which is created only after the picker. Nothing may trigger
    // a choice between the two.
    userPicker_ = new RightsDropdown("person", choices, QVariant(), [this](const QVariant&) {
      assignButton_->setEnabled(userPicker_->currentIndex() >= 0 && !busy_);
    });
    userPicker_->setObjectName("assignUserPicker");
    userPicker_->setPlaceholderText(texts.rightsUsersTitle());
    column_->addWidget(userPicker_);
    assignButton_ = styledButton(texts.rightsAssignSelectedUser(), ostrelPrimaryButtonStyle(), "assignUserExisting");
    assignButton_->setIcon(materialGlyphIcon("link", Qt::white, 18));
    // The picker opens without a choice (the invalid QVariant above), so there is nobody to assign
    // yet; its callback enables the button.
    assignButton_->setEnabled(false);
    connect(assignButton_, &QPushButton::clicked, this, [this] { assignExisting(); });
    column_->addWidget(assignButton_);
    auto* divider = new QWidget();
    divider->setFixedHeight(1);
    setBackground(divider, QColor::fromRgba(style::kHairline));
    column_->addWidget(divider);
  }
  column_->addWidget(heading("person_add", texts.rightsNewUser()));
  name_ = rightsTextField("badge", texts.rightsName());
  name_->setObjectName("assignUserName");
  column_->addWidget(name_);
  auto* create = styledButton(texts.rightsCreateAndAssign(), outlinedBtnStyle(), "assignUserCreate");
  create->setIcon(materialGlyphIcon("person_add", QColor::fromRgba(rights_ui::kAccent), 18));
  connect(create, &QPushButton::clicked, this, [this] { createAndAssign(); });
  column_->addWidget(create);
}

// The last step of both ways to assign. When the widget does not sit in a modal layer, the toast
// goes to its window and there is nothing to close.
void AssignUserOnTrustDialog::done() {
  ModalLayer* layer = ModalLayer::of(this);
  // The page the dialog stands over, not the top-level window: in the host
  // program that is the host's main window, whose App (and overlay) lies
  // below it, and the toast went nowhere.
  QWidget* context = layer != nullptr && layer->parentWidget() != nullptr ? layer->parentWidget() : window();
  // Shown before the dialog closes: the caller's "Device trusted successfully"
  // then waits for it instead of coming first.
  showSuccessSnackBar(context, appTextsOrEnglish(this).rightsDeviceAssigned());
  if (layer != nullptr) layer->close(true);
}

QCoro::Task<> AssignUserOnTrustDialog::assignExisting() {
  // The method is public and can be called without the button, so it tests for itself that no
  // other assignment is running and that a user is chosen.
  if (busy_ || userPicker_ == nullptr || userPicker_->currentIndex() < 0) co_return;
  QPointer<AssignUserOnTrustDialog> self = this;
  busy_ = true;
  // The uid is read from the picker now, and the job holds only copies, so it does not depend on
  // the dialog staying open.
  auto job = [deviceId = deviceId_, uid = userPicker_->currentValue().toString().toStdString()](
                 const RightsService& rights) { rights.assignDeviceToUser(deviceId, uid); };
  const bool assigned = co_await awaitWithErrorToast(QPointer<QWidget>(this), AppServices::of(this).rights().run(job));
  if (!self) co_return;
  // Cleared after a failure as well: the dialog then stays open and the user can try again.
  busy_ = false;
  if (assigned) done();
}

// Works in two steps: a worker reads the device name from this installation's identity, then a
// rights job creates the user with it and assigns the device. busy_ spans both, so a second click
// cannot create the user twice.
QCoro::Task<> AssignUserOnTrustDialog::createAndAssign() {
  if (busy_ || name_ == nullptr) co_return;
  // A name such as "  Ana " is stored as "Ana". One made of blanks only becomes empty and ends the
  // call before busy_ is set.
  const std::string name = name_->text().trimmed().toStdString();
  if (name.empty()) co_return;
  QPointer<AssignUserOnTrustDialog> self = this;
  busy_ = true;
  AppServices& services = AppServices::of(this);
  TrustManager* trust = &services.trustManager();
  auto identity = [trust] { return trust->getDeviceIdentity()->deviceName; };
  std::optional<std::string> device =
      co_await awaitWithErrorToast(QPointer<QWidget>(this), runOnWorker(std::move(identity)));
  if (!self) co_return;
  // Stays false when the identity could not be read; the second step is then skipped and the form
  // remains open.
  bool assigned = false;
  if (device) {
    // Both calls share one job because the assignment needs the uid that createUser returns. If
    // creating throws, the assignment is not attempted.
    auto job = [deviceId = deviceId_, name, device = *device](const RightsService& rights) {
      const RightsUser user = rights.createUser(name, device);
      rights.assignDeviceToUser(deviceId, user.uid);
    };
    assigned = co_await awaitWithErrorToast(QPointer<QWidget>(this), services.rights().run(job));
    if (!self) co_return;
  }
  busy_ = false;
  if (assigned) done();
}

}  // namespace ostrel

#include "moc_assign_user_dialog.cpp"
