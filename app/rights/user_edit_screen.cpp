/*
 * Shows a form for one user's name and description and writes the result through jobs handed to
 * the rights service. The constructor wires the footer buttons and starts load(), which fetches
 * the record of an existing id into user_ and then builds the form. save() and remove() both work
 * from that record and close the screen on success. saving_ keeps a second save or a removal from
 * starting while a save runs. The coroutines can outlive the widget, so each takes a QPointer to
 * it before suspending and tests that pointer before touching members again.
 */
#include "app/rights/user_edit_screen.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/rights/rights_navigation.h"
#include "app/rights/rights_widgets.h"
#include "app/rights/trusted_devices_screen.h"
#include "app/ui/error_toast.h"
#include "app/ui/generic/secondary_screen_footer.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/utils/worker_task.h"

namespace ostrel {
namespace {

constexpr QRgb kPurple = style::kAccent;

// The remove button is made only for an existing user, so the constructor's lookup gives null for
// a new one and later uses test removeButton_ first.
QList<QAbstractButton*> footerButtons(const AppLocalizations& texts, bool existing) {
  QList<QAbstractButton*> buttons;
  if (existing) {
    auto* remove = rightsFooterButton("person_remove", texts.remove(), "outlined", "userRemoveButton");
    // An icon carries its own colour, which the style sheet set next does not change, so it is
    // drawn again in red.
    remove->setIcon(materialGlyphIcon("person_remove", QColor::fromRgba(style::kErrorRed), 18));
    // The outlined look in red.
    applyButtonStyle(remove,
                     QString(outlinedBtnStyle()).replace(style::qss(style::kAccent), style::qss(style::kErrorRed)));
    buttons << remove;
  }
  buttons << rightsFooterButton("save", texts.rightsSave(), "filled", "userSaveButton");
  auto* close = rightsFooterButton("close", texts.close(), "outlined", "rightsCloseButton");
  setFooterButtonDismisses(close);
  buttons << close;
  return buttons;
}

// The style hint lets Qt fall back to a fixed-pitch font where no family is called "monospace".
QFont monospace(int pixelSize) {
  QFont font(QStringLiteral("monospace"));
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(pixelSize);
  return font;
}

// This device's display name, which the record keeps as where it was last edited.
QCoro::Task<std::string> deviceName(AppServices& services) {
  // The job captures only this pointer, so the trust manager has to outlive the job.
  TrustManager* trust = &services.trustManager();
  auto job = [trust] { return trust->getDeviceIdentity()->deviceName; };
  return runOnWorker(std::move(job));
}

}  // namespace

// Bases are initialised before members: the frame copies trail and reads userId before trail_ and
// userId_ take them over by move. titleIn captures just the bool, so it needs neither parameter
// nor the screen when it is called later.
UserEditScreen::UserEditScreen(const AppLocalizations& texts, std::optional<std::string> userId, ScreenNavTrail trail,
                               QWidget* parent)
    : RightsScreenFrame(
          texts,
          {.title = userId ? texts.rightsEditUser() : texts.rightsNewUser(),
           .trail = trail,
           .footerButtons = footerButtons(texts, userId.has_value()),
           .titleIn = [editing = userId.has_value()](
                          const AppLocalizations& t) { return editing ? t.rightsEditUser() : t.rightsNewUser(); }},
          parent),
      userId_(std::move(userId)),
      trail_(std::move(trail)) {
  setObjectName("userEditScreen");
  // The frame was given the buttons in its options, so they are fetched back by object name. These
  // strings have to match the ones in footerButtons().
  saveButton_ = findChild<QPushButton*>("userSaveButton");
  removeButton_ = findChild<QPushButton*>("userRemoveButton");
  connect(saveButton_, &QPushButton::clicked, this, [this] { save(); });
  if (removeButton_) connect(removeButton_, &QPushButton::clicked, this, [this] { remove(); });
  connect(findChild<QPushButton*>("rightsCloseButton"), &QPushButton::clicked, this, [this] { popRightsPage(this); });
  // Save stays off until load() has built the form, because the fields it reads do not exist
  // before that. After a failed load it remains off.
  saveButton_->setEnabled(false);
  // Not awaited. For a new user load() never suspends, so the form is already in place when the
  // constructor returns.
  load();
}

// An id that finds no user is not an error: user_ stays empty and the form opens blank, without
// the known uids and navigation rows. Once a name is typed there, save() closes the screen without
// writing.
QCoro::Task<> UserEditScreen::load() {
  QPointer<UserEditScreen> self = this;
  showLoading();
  if (userId_) {
    // The job owns a copy of the id, as the screen may be gone before it runs.
    auto job = [uid = *userId_](const RightsService& rights) { return rights.userById(uid); };
    try {
      std::optional<RightsUser> user = co_await AppServices::of(this).rights().run(job);
      if (!self) co_return;
      user_ = std::move(user);
    } catch (const Error& error) {
      if (self) showError(errorToastText(error, texts()));
      co_return;
    }
  }
  showContent(buildForm());
  saveButton_->setEnabled(true);
}

// Reads user_, so it has to run after load() has set it. It also assigns name_ and description_;
// until then name_ is null, which save() takes to mean that there is no form yet.
QWidget* UserEditScreen::buildForm() {
  auto* column = new QWidget();
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  const QString title = isNew() ? texts().rightsNewUser() : texts().rightsEditUser();
  auto* header = rightsHeader(
      new RightsIconBox(isNew() ? "person_add" : "person", QColor::fromRgba(rights_ui::kAccent), 36, 20), title, {});
  header->findChild<QLabel*>("rightsHeaderTitle")->setFont(style::font(18, 700, -0.18));
  layout->addWidget(header);

  name_ = rightsTextField("badge", texts().rightsName());
  name_->setObjectName("userNameField");
  description_ = rightsTextField("notes", texts().rightsDescription(), kDescriptionLines);
  description_->setObjectName("userDescriptionField");
  if (user_) {
    name_->edit()->setText(QString::fromStdString(user_->name));
    description_->edit()->setText(QString::fromStdString(user_->description));
  }
  QList<QWidget*> fields{name_, description_};
  if (user_ && !user_->knownUids.empty()) {
    auto* known = new QWidget();
    known->setObjectName("userKnownUids");
    auto* knownLayout = new QVBoxLayout(known);
    knownLayout->setContentsMargins(0, 4, 0, 0);
    knownLayout->setSpacing(6);
    auto* heading = new QHBoxLayout();
    heading->setSpacing(10);
    heading->addWidget(new RightsIconBox("fingerprint", QColor::fromRgba(kPurple), 28, 16));
    auto* headingText = new QLabel(texts().rightsKnownUids());
    style::applyText(headingText, style::font(14, 600, -0.14), QColor::fromRgba(rights_ui::kInk));
    heading->addWidget(headingText, 1);
    knownLayout->addLayout(heading);
    for (const std::string& uid : user_->knownUids) {
      auto* line = new QLabel(QString::fromStdString(uid));
      // A QLabel guesses the format of its text by default. Plain text shows a uid such as "<b>1"
      // character for character.
      line->setTextFormat(Qt::PlainText);
      line->setTextInteractionFlags(Qt::TextSelectableByMouse);
      line->setFont(monospace(11));
      knownLayout->addWidget(line);
    }
    fields << known;
  }
  layout->addWidget(rightsFormCard(this, fields));

  if (user_) {
    auto* rights = new RightsNavRow(new RightsIconBox("folder_shared", QColor::fromRgba(rights_ui::kGreen), 36, 20),
                                    texts().rightsUserVaultRights(), {});
    rights->setObjectName("userVaultRightsRow");
    // user_ is read at the time of the click. These rows are built only when a record was loaded,
    // and nothing resets it afterwards.
    connect(rights, &QAbstractButton::clicked, this,
            [this] { openUserVaultRightsScreen(this, trail_, user_->uid, QString::fromStdString(user_->name)); });
    auto* devices = new RightsNavRow(new RightsIconBox("devices", QColor::fromRgba(rights_ui::kAccent), 36, 20),
                                     texts().trustedDevicesOfUser(), {});
    devices->setObjectName("userDevicesRow");
    // The uid becomes the initial filter, so the list opens on this user's devices.
    connect(devices, &QAbstractButton::clicked, this, [this] { openTrustedDevicesScreen(this, trail_, user_->uid); });
    layout->addWidget(rightsCard(this, {devices, rights}));
  }
  return rightsScrollingColumn(column);
}

// Close is left enabled, so the screen can be left during a save. That is why save() works from
// copies once it has started.
void UserEditScreen::setSaving(bool saving) {
  saving_ = saving;
  saveButton_->setEnabled(!saving);
  if (removeButton_) removeButton_->setEnabled(!saving);
}

QCoro::Task<> UserEditScreen::save() {
  // A null name_ means the form was never built, as while loading or after a failed load.
  if (saving_ || name_ == nullptr) co_return;
  const std::string name = name_->text().trimmed().toStdString();
  // A blank name is ignored without a message. Three spaces trim to "" and stop here, while "
  // Office " goes on as "Office".
  if (name.empty()) co_return;
  const std::string description = description_->text().trimmed().toStdString();
  // An id whose user was removed meanwhile: nothing to write back.
  if (!isNew() && !user_) {
    popRightsPage(this);
    co_return;
  }
  QPointer<UserEditScreen> self = this;
  // Fetched before the first suspension, since the lookup goes through this screen and the steps
  // after it must work without one.
  AppServices& services = AppServices::of(this);
  // The user may leave while the save waits: what was asked for is written
  // from this copy, never from the screen.
  const std::optional<RightsUser> user = user_;
  setSaving(true);
  // Only the update can turn this false, through the result of its job. Creating a user either
  // completes or throws.
  bool stored = true;
  try {
    const std::string device = co_await deviceName(services);
    if (user) {
      // Starts from the loaded record and replaces the edited texts, the time and the device name,
      // so the fields the form does not edit are written back as they were loaded.
      RightsUser updated = user->copyWith(name, description, services.clock().nowMs(), device);
      auto job = [updated](const RightsService& rights) { return rights.updateUser(updated); };
      stored = co_await services.rights().run(job);
    } else {
      auto job = [name, device, description](const RightsService& rights) {
        rights.createUser(name, device, description);
      };
      co_await services.rights().run(job);
    }
  } catch (const Error& error) {
    // On failure the screen stays open with the typed text and its buttons enabled, so the save
    // can be tried again. If the user has left, the error is dropped.
    if (self) {
      setSaving(false);
      showErrorToast(self, error);
    }
    co_return;
  }
  if (!self) co_return;
  // The pop deletes this screen: the toast goes to the window's overlay. Not
  // to window(), which in the host program is the host's main window, above
  // the App and its overlay.
  const OverlayHost* overlay = OverlayHost::of(self);
  QPointer<QWidget> window = overlay != nullptr ? overlay->window() : self->window();
  // Removed meanwhile (on another screen or by a sync): nothing was written, and
  // the list this screen goes back to no longer holds the user.
  const QString failure = stored ? QString() : texts().rightsUserNoLongerExists();
  // The failure text had to be fetched before this call, because texts() belongs to the screen.
  // From here on only the window pointer and the tested self are used.
  popRightsPage(self);
  if (window && stored) showSuccessSnackBar(window, texts().success());
  if (window && !stored) showErrorSnackBar(window, failure);
  // Reached with a live screen only if the pop did not delete it; its buttons then have to work
  // again.
  if (self) setSaving(false);
}

// Asks first, then deletes by uid. It needs a loaded record, so it does nothing for a new user or
// for an id that was not found.
QCoro::Task<> UserEditScreen::remove() {
  if (!user_ || saving_) co_return;
  QPointer<UserEditScreen> self = this;
  // Named, not a temporary of the co_await expression (GCC 12 destroys those twice).
  RightsQuestion question{.glyph = "person_remove",
                          .iconColor = QColor::fromRgba(style::kErrorRed),
                          .title = texts().remove(),
                          .body = texts().rightsRemoveUserQuestion(QString::fromStdString(user_->name)),
                          .cancelLabel = texts().cancel(),
                          .confirmLabel = texts().remove(),
                          .objectName = "removeUserDialog",
                          .destructive = true};
  const std::optional<bool> confirmed = co_await showRightsQuestion(this, std::move(question));
  // An empty optional is unequal to true, so no answer counts the same as a refusal.
  if (!self || confirmed != true) co_return;
  auto job = [uid = user_->uid](const RightsService& rights) { rights.deleteUser(uid); };
  // A false result means the deletion did not go through, and the screen stays open.
  if (!co_await awaitWithErrorToast(QPointer<QWidget>(this), AppServices::of(this).rights().run(job))) co_return;
  if (self) popRightsPage(self);
}

}  // namespace ostrel

#include "moc_user_edit_screen.cpp"
