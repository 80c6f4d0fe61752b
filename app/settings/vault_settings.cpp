/*
 * Builds the settings page of one vault and carries out what the user changes there. The
 * constructor builds the cards, then starts three background reads that fill in the switches and
 * the password tip. Slow key file and key store work goes to workers with copies of paths, ids and
 * passwords, while renaming and saving the default login happen directly on the UI thread. Results
 * return to coroutines, which use a QPointer to notice that the page has closed. Flags such as
 * rememberOn_ and deviceUnlockOn_ hold the confirmed state, and refresh and showSwitches bring the
 * widgets in line with them.
 */
#include "app/settings/vault_settings.h"

#include <mutex>
#include <utility>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

#include "app/app/app_services.h"
#include "app/backups/backup_location_created_dialog.h"
#include "app/backups/recovery_card_confirm_dialog.h"
#include "app/l10n/app_localizations.h"
#include "app/rights/rights_navigation.h"
#include "app/rights/rights_screen_chrome.h"
#include "app/rights/rights_widgets.h"
#include "app/settings/settings_widgets.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/dialogs/password_input_dialog.h"
#include "app/ui/error_toast.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_switch.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/passphrase_derive_field_button.h"
#include "app/ui/widgets/password_field_icon_style.h"
#include "app/ui/widgets/password_qr_scan_field_button.h"
#include "app/ui/widgets/scroll_wheel_guard.h"
#include "app/ui/widgets/virtual_keyboard_field_button.h"
#include "app/utils/device_owner_authentication.h"
#include "app/utils/secret_text.h"
#include "app/utils/worker_pool.h"
#include "app/utils/worker_task.h"
#include "app/vaults/vault_unlock.h"
#include "core/crypto/secure_bytes.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/vault/vault.h"
#include "core/vault/vault_device_unlock.h"
#include "core/vault/vault_keys.h"
#include "core/vault/vault_password_store.h"
#include "core/vault/vault_password_tip_store.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// An upper limit in pixels: the column shrinks with a narrower window and stays centred in a wider
// one.
constexpr int kVaultSettingsBodyWidth = 600;

// The view borrows the bytes and makes no further copy of a secret. It must not outlive them,
// which is why the worker functions below hold the SecureBytes through a shared_ptr.
std::string_view viewOf(const SecureBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The plain device-unlock key files of the folder (links and folders left out).
std::vector<fs::path> localAuthKeyPaths(const fs::path& folder) {
  std::vector<fs::path> paths;
  std::error_code error;
  // The error_code forms keep a missing or unreadable folder from throwing: the loop ends and the
  // paths found so far are returned, possibly none.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // is_regular_file follows links, so a link to a regular file would pass it; links have to be
    // ruled out first.
    if (it->is_symlink(error) || !it->is_regular_file(error)) continue;
    if (isLocalAuthKeyFileName(it->path().filename().string())) paths.push_back(it->path());
  }
  return paths;
}

// What a key file check came to: "Wrong password" only when the password
// was wrong; a folder that is gone or a key file that cannot be read says so.
enum class KeyCheck { opened, wrongPassword, folderMissing, unreadable };

// Sorts a failure that was not a wrong password. is_directory with an error_code returns false
// when the path cannot be examined, so such a folder counts as missing as well.
KeyCheck failedKeyCheck(const fs::path& folder, const std::exception& e) {
  log::warn("vault", std::string("the key file could not be checked: ") + e.what());
  std::error_code error;
  return fs::is_directory(folder, error) ? KeyCheck::unreadable : KeyCheck::folderMissing;
}

// Tests a password by opening the master key with it and dropping the key: what counts is whether
// getMasterKey throws. Handlers are tried in order, so the one for a wrong password has to stand
// before the general one. Both callers run this on a worker.
KeyCheck checkPassword(const fs::path& folder, std::string_view password) {
  try {
    getMasterKey(folder, password);
    return KeyCheck::opened;
  } catch (const WrongPasswordError&) {
    return KeyCheck::wrongPassword;
  } catch (const std::exception& e) {
    return failedKeyCheck(folder, e);
  }
}

// Callers ask for a text only after a check that did not end in opened. That value is listed just
// to keep the switch complete, and it shares the last return with wrongPassword.
QString keyCheckText(const AppLocalizations& texts, KeyCheck check) {
  switch (check) {
    case KeyCheck::folderMissing:
      return texts.vaultFolderMissing();
    case KeyCheck::unreadable:
      return texts.vaultCouldNotBeRead();
    case KeyCheck::wrongPassword:
    case KeyCheck::opened:
      break;
  }
  return texts.wrongPassword();
}

// A password change's end, and a remembered password's check.
enum class PasswordChangeOutcome { changed, wrongPassword, folderMissing, failed };
// stored has a meaning only when key is opened. The pair opened and false says that the password
// was right but could not be stored.
struct RememberCheck {
  KeyCheck key = KeyCheck::opened;
  bool stored = false;
};

}  // namespace

// The vault is held as a plain pointer and used long after construction, so it has to outlive this
// page; its id is copied for the workers. The cards come first, because refresh and the three
// loads at the end write to the widgets the cards create. Both callbacks may be empty and are
// tested before each call.
VaultSettings::VaultSettings(Vault* vault, std::function<void()> onClose, std::function<void()> onDelete,
                             QWidget* parent)
    : QWidget(parent),
      vault_(vault),
      vaultId_(vault->id()),
      onClose_(std::move(onClose)),
      onDelete_(std::move(onDelete)) {
  setObjectName("vaultSettings");
  const AppLocalizations& texts = appTextsOrEnglish(parent ? parent : this);

  auto* column = new QWidget();
  column->setMaximumWidth(kVaultSettingsBodyWidth);
  auto* cards = new QVBoxLayout(column);
  cards->setContentsMargins(0, 0, 0, 0);
  cards->setSpacing(12);
  cards->addWidget(buildNameCard());
  cards->addWidget(buildPasswordCard());
  cards->addWidget(buildSwitchCard());
  cards->addWidget(buildTipCard());
  cards->addWidget(buildRecoveryCard());
  cards->addWidget(buildDefaultLoginCard());
  cards->addWidget(buildRightsRow());
  cards->addWidget(buildDangerZone());
  cards->addStretch(1);
  auto* content = new QWidget();
  auto* centre = new QHBoxLayout(content);
  centre->setContentsMargins(16, 12, 16, 16);
  centre->addWidget(column);
  auto* scroll = new QScrollArea();
  useThinScrollBars(scroll);
  guardWheelInside(scroll);
  scroll->setObjectName("vaultSettingsScroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->verticalScrollBar()->setStyleSheet(thinVerticalScrollBarStyle());
  scroll->viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  scroll->setWidget(content);

  auto* scaffold = new SecondaryScreenScaffold(
      {.title = new AppLogoScreenTitle(texts.vaultProperties(), 1), .body = scroll, .onBack = [this] {
         if (onClose_) onClose_();
       }});
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scaffold);
  refresh();

  // Each of these returns at its first wait, so the page appears before the values are known. They
  // set different flags, so it does not matter which finishes first.
  initializePasswordSettings();
  initializeDeviceAuth();
  loadPasswordTip();
}

// Passwords still typed in the fields are wiped however the page comes to be closed.
VaultSettings::~VaultSettings() { wipePasswords(); }

// Runs after a successful password change and from the destructor. The null checks let it cope
// with fields that were not built. The keyboard goes first, so none stays open for a field that is
// being emptied.
void VaultSettings::wipePasswords() {
  for (int i = 0; i < 3; ++i) {
    if (keyboards_[i]) keyboards_[i]->hideKeyboard();
    if (passwords_[i]) wipeField(passwords_[i]->edit());
  }
}

QWidget* VaultSettings::buildNameCard() {
  const AppLocalizations& texts = appTextsOrEnglish(parentWidget() ? parentWidget() : this);
  name_ = settings_ui::textField({}, texts.vaultName(), texts.vaultName());
  name_->setObjectName("vaultSettingsName");
  // Filled before the signal is connected, so the initial name does not count as an edit.
  name_->edit()->setText(QString::fromStdString(vault_->name()));
  // Typing a name also clears the error in the password card, since setError serves the page's one
  // error box.
  connect(name_->edit(), &QLineEdit::textChanged, this, [this] {
    setError({});
    refresh();
  });
  rename_ = new QPushButton(texts.renameVault());
  rename_->setObjectName("vaultSettingsRename");
  applyButtonStyle(rename_, elevatedBtnStyle());
  connect(rename_, &QPushButton::clicked, this, [this] { renameVault(); });
  return settings_ui::sectionCard(
      this, {settings_ui::titleRow("drive_file_rename_outline", texts.vaultNameCard()), name_, rename_});
}

// Builds the three password fields in one loop; they differ in label, object name, lock icon and
// the extra scan button. Each edit clears the last error and calls refresh, which decides on the
// clear buttons and on the update button.
QWidget* VaultSettings::buildPasswordCard() {
  const AppLocalizations& texts = appTextsOrEnglish(parentWidget() ? parentWidget() : this);
  QList<QWidget*> children;
  children << settings_ui::titleRow("lock", texts.changePasswordCard())
           << settings_ui::description(texts.vaultPasswordEmergencyNote());
  // These three arrays are read with the same index as passwords_, so their entries have to stay
  // in the same order.
  const std::array<QString, 3> labels{texts.settingsCurrentPassword(), texts.settingsNewPassword(),
                                      texts.confirmPassword()};
  const std::array<const char*, 3> names{"vaultCurrentPassword", "vaultNewPassword", "vaultConfirmPassword"};
  const std::array<const char*, 3> locks{"lock_outline", "lock", "lock_reset"};
  for (int i = 0; i < 3; ++i) {
    auto* field = new OstrelTextField({.labelText = labels[i], .hintText = labels[i]});
    field->setObjectName(names[i]);
    passwords_[i] = field;
    QLineEdit* edit = field->edit();
    makeSecretEdit(edit);
    // Starts without a clear button; refresh shows it as soon as the field holds text. Clearing
    // goes through wipeField, the same way wipePasswords empties the fields.
    prefixes_[i] = PasswordFieldIconStyle::prefix(this, false, [edit] { wipeField(edit); },
                                                  {.lockIcon = QString::fromLatin1(locks[i])});
    field->setPrefix(prefixes_[i]);
    QList<QWidget*> suffix;
    suffix << new PassphraseDeriveFieldButton(edit, true, [this] { refresh(); });
    // Scanning is offered for the current password alone, not for the new one or its confirmation.
    if (i == current) suffix << new PasswordQrScanFieldButton(edit, true, [this] { refresh(); });
    // Enter on the on-screen keyboard does not pass through the update button, so its handler
    // tests for itself whether the three fields are filled.
    keyboards_[i] = new VirtualKeyboardFieldButton(edit, {.enabled = true,
                                                          .onChanged = [this] { refresh(); },
                                                          .onSubmit =
                                                              [this] {
                                                                if (isPasswordUpdateEnabled())
                                                                  submitVaultPasswordChange();
                                                              }});
    suffix << keyboards_[i];
    field->setSuffix(PasswordFieldIconStyle::suffixRow(suffix));
    connect(edit, &QLineEdit::textChanged, this, [this] {
      setError({});
      refresh();
    });
    children << field;
  }
  errorBox_ = new QFrame();
  errorBox_->setObjectName("vaultPasswordErrorBox");
  // The selector names the box, so the tint and the rounded corners apply to it and not to the
  // icon and text inside.
  errorBox_->setStyleSheet(QStringLiteral("#vaultPasswordErrorBox { background: %1; border-radius: 8px; }")
                               .arg(style::qss(errorBox_, style::kDangerTint)));
  auto* errorRow = new QHBoxLayout(errorBox_);
  errorRow->setContentsMargins(12, 10, 12, 10);
  auto* errorIcon = new QLabel();
  errorIcon->setPixmap(materialGlyphPixmap("error_outline", QColor::fromRgba(style::kErrorRed), 20));
  errorIcon->setStyleSheet("background: transparent;");
  errorRow->addWidget(errorIcon);
  errorText_ = new QLabel();
  errorText_->setObjectName("vaultPasswordError");
  errorText_->setWordWrap(true);
  errorText_->setStyleSheet("background: transparent;");
  style::applyText(errorText_, style::font(14), QColor::fromRgba(style::kErrorRed));
  errorRow->addWidget(errorText_, 1);
  errorBox_->hide();
  children << errorBox_;
  updatePassword_ = new QPushButton(texts.updatePassword());
  updatePassword_->setObjectName("vaultSettingsUpdatePassword");
  applyButtonStyle(updatePassword_, elevatedBtnStyle());
  connect(updatePassword_, &QPushButton::clicked, this, [this] { submitVaultPasswordChange(); });
  children << updatePassword_;
  return settings_ui::sectionCard(this, children);
}

// The rows get no callback of their own; the clicks are handled here. A click on a switch that is
// off first puts it back to off, then starts the handler, and the switch turns on only when the
// handler has succeeded. An action that is cancelled or fails therefore leaves nothing to undo.
QWidget* VaultSettings::buildSwitchCard() {
  const AppLocalizations& texts = appTextsOrEnglish(parentWidget() ? parentWidget() : this);
  auto* remember =
      new settings_ui::SwitchRow(texts.rememberVaultPassword(), texts.rememberVaultPasswordExplanation(), false, {});
  remember->setObjectName("vaultRememberPassword");
  remember_ = remember->toggle();
  // The switch shows what is stored, never the click: the handler decides.
  connect(remember_, &OstrelSwitch::clicked, this, [this](bool on) {
    remember_->setChecked(rememberOn_);
    handleRememberPasswordSwitch(on);
  });
  auto* device =
      new settings_ui::SwitchRow(texts.unlockWithThisDevice(), texts.unlockWithThisDeviceExplanation(), false, {});
  device->setObjectName("vaultDeviceUnlock");
  deviceUnlock_ = device->toggle();
  connect(deviceUnlock_, &OstrelSwitch::clicked, this, [this](bool on) {
    deviceUnlock_->setChecked(deviceUnlockOn_);
    handleDeviceAuthSwitch(on);
  });
  return settings_ui::sectionCard(this, {remember, device}, 16);
}

QWidget* VaultSettings::buildTipCard() {
  const AppLocalizations& texts = appTextsOrEnglish(parentWidget() ? parentWidget() : this);
  auto* field = settings_ui::textField({}, texts.passwordTip(), texts.passwordTip());
  field->setObjectName("vaultPasswordTip");
  tip_ = field->edit();
  // QLineEdit counts its maximum length in UTF-16 units, the unit of the store's limit, so a
  // character outside the basic plane uses up two.
  tip_->setMaxLength(static_cast<int>(kMaxPasswordTipUtf16Units));
  connect(tip_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // loadPasswordTip sets this flag while it fills the field, so a tip that was just read is not
    // written back and does not count as an edit.
    if (tipFilling_) return;
    tipEdited_ = true;
    // Handed to the key store without waiting. One writer at a time takes the
    // newest text, so the last keystroke is what stays; a burst that failed is
    // shown once, and the field goes back to the stored tip.
    bool start = false;
    {
      std::lock_guard lock(tipWrites_->mutex);
      tipWrites_->pending = text.toStdString();
      // exchange returns the old value, so only the edit that finds no writer running starts one.
      // If "a" is being saved while "ab" and then "abc" are typed, "abc" replaces "ab" in pending,
      // and the same writer saves "abc" next.
      start = !std::exchange(tipWrites_->running, true);
    }
    if (!start) return;
    // The worker gets copies and the shared write state, none of which depend on the page. It
    // merely carries the QPointer; the pointer is tested and used on the UI thread.
    appWorkers().start([writes = tipWrites_, keyStore = AppServices::of(this).keyStore(), id = vaultId_,
                        self = QPointer<VaultSettings>(this)] {
      for (;;) {
        std::optional<std::string> tip;
        {
          std::lock_guard lock(writes->mutex);
          // Looking for more text and clearing running happen under one lock. Were they apart, an
          // edit could slip in between, see a writer still running, and its text would stay
          // unsaved.
          if (!writes->pending) {
            writes->running = false;
            // A failure is reported once the queue is empty, and exchange clears it so the next
            // burst starts without it.
            if (std::exception_ptr failure = std::exchange(writes->failure, nullptr)) {
              // The call is queued to the receiver's thread, since tipNotStored touches widgets.
              QMetaObject::invokeMethod(
                  writes->uiThread.get(),
                  [self, failure] {
                    if (self) self->tipNotStored(failure);
                  },
                  Qt::QueuedConnection);
            }
            return;
          }
          tip = std::exchange(writes->pending, std::nullopt);
        }
        // The lock is released before saving, so typing does not wait for the key store.
        try {
          VaultPasswordTipStore(keyStore).saveTip(id, *tip);
        } catch (const Error& e) {
          log::warn("vault", std::string("storing the password tip failed: ") + e.what());
          std::lock_guard lock(writes->mutex);
          // The first failure of a burst is kept; later ones are only logged.
          if (!writes->failure) writes->failure = std::current_exception();
        }
      }
    });
  });
  return settings_ui::sectionCard(this, {settings_ui::titleRow("lightbulb_outline", texts.passwordTip()), field,
                                         settings_ui::note(texts.passwordTipNote())});
}

// Must be called on the UI thread, because a QObject belongs to the thread that creates it and
// queued calls run there. Shared ownership gives a worker a live target for its call even after
// the page has closed.
std::shared_ptr<QObject> VaultSettings::makeUiThreadReceiver() {
  // The last holder may be the worker: a receiver is deleted on its own thread.
  return std::shared_ptr<QObject>(new QObject, [](QObject* receiver) {
    if (receiver->thread() == QThread::currentThread())
      delete receiver;
    else
      receiver->deleteLater();
  });
}

// Runs on the UI thread after a failed burst. Rethrowing turns the stored exception back into an
// Error the toast can show.
void VaultSettings::tipNotStored(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Error& error) {
    showErrorToast(this, error);
  }
  // Cleared before loading, or loadPasswordTip would drop what it reads and leave the unsaved text
  // in the field. An edit made during the load sets the flag again, and the new text stays.
  tipEdited_ = false;
  loadPasswordTip();
}

QWidget* VaultSettings::buildRecoveryCard() {
  const AppLocalizations& texts = appTextsOrEnglish(parentWidget() ? parentWidget() : this);
  auto* print = new QPushButton(texts.backupPrintRecoveryCard());
  print->setObjectName("vaultPrintRecoveryCard");
  applyButtonStyle(print, elevatedBtnStyle());
  connect(print, &QPushButton::clicked, this, [this] { printVaultRecoveryCard(); });
  return settings_ui::sectionCard(this, {settings_ui::titleRow("print", texts.vaultRecoveryCardTitle()),
                                         settings_ui::note(texts.vaultRecoveryCardNote()), print});
}

QWidget* VaultSettings::buildRightsRow() {
  const AppLocalizations& texts = appTextsOrEnglish(parentWidget() ? parentWidget() : this);
  auto* row = new RightsNavRow(new RightsIconBox("visibility", QColor::fromRgba(style::kAccent), 40, 24),
                               texts.rightsSyncItemVisibility(), texts.rightsSyncItemVisibilityHint());
  row->setObjectName("vaultSyncItemVisibility");
  connect(row, &QAbstractButton::clicked, this, [this] {
    openVaultRightsScreen(this, vault_, ScreenNavTrail::hub(appTextsOrEnglish(this).vaultProperties()));
  });
  return rightsCard(this, {row});
}

// Each edit is written to the vault file at once. An empty field is stored as no default login,
// not as an empty one.
QWidget* VaultSettings::buildDefaultLoginCard() {
  const AppLocalizations& texts = appTextsOrEnglish(parentWidget() ? parentWidget() : this);
  defaultLogin_ = settings_ui::textField({}, {}, texts.newItemDefaultLoginHint());
  defaultLogin_->setObjectName("vaultDefaultLogin");
  defaultLogin_->edit()->setText(QString::fromStdString(vault_->defaultLogin().value_or("")));
  connect(defaultLogin_->edit(), &QLineEdit::textChanged, this, [this](const QString& text) {
    // Kept so that a failed save can put the vault back to the login its file still holds.
    const std::optional<std::string> before = vault_->defaultLogin();
    vault_->setDefaultLogin(text.isEmpty() ? std::nullopt : std::optional<std::string>(text.toStdString()));
    if (runWithErrorToast(this, [this] { vault_->save(); })) return;
    // The vault file keeps the old login: so do the vault and the field.
    vault_->setDefaultLogin(before);
    // Without the blocker, putting the old text back would enter this handler again and try
    // another save.
    const QSignalBlocker quiet(defaultLogin_->edit());
    defaultLogin_->edit()->setText(QString::fromStdString(before.value_or("")));
  });
  return settings_ui::sectionCard(this, {settings_ui::titleRow("person_outline", texts.newItemDefaultLogin()),
                                         defaultLogin_, settings_ui::note(texts.vaultDefaultLoginNote())});
}

// The page does not delete anything itself: the button hands over to onDelete_. The vault's name
// in the button text is the one it had when the page was built.
QWidget* VaultSettings::buildDangerZone() {
  const AppLocalizations& texts = appTextsOrEnglish(parentWidget() ? parentWidget() : this);
  return settings_ui::dangerZone("vaultDangerZone", texts.dangerZone(), texts.dangerZoneText(),
                                 texts.deleteVaultQuestion(QString::fromStdString(vault_->name())),
                                 "vaultSettingsDelete", [this] {
                                   if (onDelete_) onDelete_();
                                 });
}

// A blank name or one the vault list already has turns the button off. Where no services are
// found, the list cannot be asked and only the blank check remains.
bool VaultSettings::isRenameEnabled() const {
  const QString trimmed = name_->edit()->text().trimmed();
  if (trimmed.isEmpty()) return false;
  AppServices* services = AppServices::find(this);
  return services == nullptr || !services->controller().vaultList().byName(trimmed.toStdString()).has_value();
}

// Guards the update button, the on-screen keyboard's submit and submitVaultPasswordChange itself.
// A field that has not been built counts as empty, so the answer is false while the card is under
// construction.
bool VaultSettings::isPasswordUpdateEnabled() const {
  return std::all_of(passwords_.begin(), passwords_.end(),
                     [](const OstrelTextField* f) { return f && !f->edit()->text().isEmpty(); });
}

// Brings buttons, clear icons and switches in line with the fields and flags. It may run before
// each card exists, hence the null checks. passwords_ is filled before prefixes_ for each index,
// so a prefix implies its field.
void VaultSettings::refresh() {
  if (rename_) rename_->setEnabled(isRenameEnabled());
  for (int i = 0; i < 3; ++i)
    if (prefixes_[i]) prefixes_[i]->setShowClear(!passwords_[i]->edit()->text().isEmpty());
  if (updatePassword_) updatePassword_->setEnabled(isPasswordUpdateEnabled() && !busy_);
  showSwitches();
}

// Shows the confirmed flags, not what was clicked. Device unlock stays disabled until its state is
// loaded and the device supports it; it can then show on and still be disabled, when a key exists
// but the device has no support.
void VaultSettings::showSwitches() {
  if (remember_) remember_->setChecked(rememberOn_);
  if (deviceUnlock_) {
    deviceUnlock_->setChecked(deviceUnlockOn_);
    deviceUnlock_->setEnabled(deviceStateLoaded_ && deviceAuthAvailable_);
  }
}

// An empty text hides the box, so setError({}) is how the other methods clear it.
void VaultSettings::setError(const QString& error) {
  if (!errorBox_) return;
  errorText_->setText(error);
  errorBox_->setVisible(!error.isEmpty());
}

void VaultSettings::renameVault() {
  const QString typed = name_->edit()->text();
  // A blank name or the unchanged one ends here without an error, as there is nothing to rename.
  if (typed.trimmed().isEmpty() || typed.toStdString() == vault_->name()) return;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  try {
    // The page closes only when renameVault reports success; a false result leaves it open with
    // the typed name.
    if (vault_->renameVault(typed.toStdString()) && onClose_) onClose_();
  } catch (const VaultNameError& e) {
    // The folder keeps its name; say why.
    showErrorSnackBar(this,
                      e.reason() == VaultNameError::Reason::taken ? texts.vaultNameTaken() : texts.invalidVaultName());
  } catch (const std::exception& e) {
    log::warn("vault", std::string("renaming the vault failed: ") + e.what());
    showErrorSnackBar(this, texts.couldNotRenameVault());
  }
}

// Checks the two new entries against each other first, which needs no worker, then changes the
// password and, if it is remembered, the stored copy too. The result picks the message. On a
// failure the page stays open with the fields filled, so the user can correct one and try again.
QCoro::Task<> VaultSettings::submitVaultPasswordChange() {
  if (!isPasswordUpdateEnabled() || busy_) co_return;
  setError({});
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const QString newText = passwords_[fresh]->edit()->text();
  if (newText != passwords_[confirmation]->edit()->text()) {
    setError(texts.newPasswordNotConfirmation());
    co_return;
  }
  // Set before the first wait: a second submit returns at the top, and refresh disables the button
  // until the result is in.
  busy_ = true;
  refresh();
  QPointer<VaultSettings> self = this;
  AppServices& services = AppServices::of(this);
  const fs::path folder = vault_->path();
  // Shared so that the function sent to the worker can be copied without copying the secret. The
  // new password is needed again for the remembered entry.
  auto oldPassword = std::make_shared<SecureBytes>(utf8Secret(passwords_[current]->edit()->text()));
  auto newPassword = std::make_shared<SecureBytes>(utf8Secret(newText));
  // What Vault::changeVaultPassword does, on a worker with a copy of the path:
  // the new key file is written and verified before the old one goes.
  auto change = [folder, oldPassword, newPassword] {
    try {
      changePassword(folder, viewOf(*oldPassword), viewOf(*newPassword));
      return PasswordChangeOutcome::changed;
    } catch (const WrongPasswordError&) {
      return PasswordChangeOutcome::wrongPassword;
    } catch (const std::exception& e) {
      // A missing folder gets its own message; a key file that cannot be read falls under the
      // general failure.
      return failedKeyCheck(folder, e) == KeyCheck::folderMissing ? PasswordChangeOutcome::folderMissing
                                                                  : PasswordChangeOutcome::failed;
    }
  };
  // Taken before the wait, so a click on the switch during the change does not alter what happens
  // with the stored password.
  const bool remember = rememberOn_;
  const PasswordChangeOutcome outcome = co_await runOnWorker(std::move(change));
  // The remembered password follows the new one.
  bool rememberedUpdated = true;
  if (outcome == PasswordChangeOutcome::changed && remember) {
    auto store = [keyStore = services.keyStore(), preferences = services.preferences(), id = vaultId_, newPassword] {
      try {
        VaultPasswordStore(keyStore, preferences).savePassword(id, viewOf(*newPassword));
        return true;
      } catch (const std::exception& e) {
        log::warn("vault", std::string("updating the remembered password failed: ") + e.what());
        // Reported as false and not thrown, since the password change itself has already succeeded
        // by now.
        return false;
      }
    };
    rememberedUpdated = co_await runOnWorker(std::move(store));
  }
  if (!self) co_return;
  busy_ = false;
  refresh();
  switch (outcome) {
    case PasswordChangeOutcome::wrongPassword:
      setError(texts.wrongPassword());
      co_return;
    case PasswordChangeOutcome::folderMissing:
      setError(texts.vaultFolderMissing());
      co_return;
    case PasswordChangeOutcome::failed:
      setError(texts.couldNotChangeVaultPassword());
      co_return;
    case PasswordChangeOutcome::changed:
      break;
  }
  // The vault already has its new password here. The message says so and names what failed, so the
  // user does not take the old password to be still valid.
  if (!rememberedUpdated) {
    setError(texts.passwordChangedButNotRemembered());
    co_return;
  }
  // Wiped before the message appears, so the passwords do not stay in the fields for as long as it
  // is open.
  wipePasswords();
  co_await showAlertDlg(this, texts.passwordHasBeenChanged(), texts.success());
  if (self && onClose_) onClose_();
}

// A setting that cannot be read shows as off and is logged; the page stays usable.
QCoro::Task<> VaultSettings::initializePasswordSettings() {
  QPointer<VaultSettings> self = this;
  AppServices& services = AppServices::of(this);
  auto read = [keyStore = services.keyStore(), preferences = services.preferences(), id = vaultId_] {
    try {
      return VaultPasswordStore(keyStore, preferences).isRememberEnabled(id);
    } catch (const std::exception& e) {
      log::warn("vault", std::string("reading the remember setting failed: ") + e.what());
      return false;
    }
  };
  const bool on = co_await runOnWorker(std::move(read));
  if (!self) co_return;
  rememberOn_ = on;
  showSwitches();
}

// Asks two separate things in one trip to the worker: whether the device supports owner
// authentication, and whether this vault has a device key. Each has its own try, so a failure in
// one does not cost the answer to the other.
QCoro::Task<> VaultSettings::initializeDeviceAuth() {
  QPointer<VaultSettings> self = this;
  AppServices& services = AppServices::of(this);
  auto read = [keyStore = services.keyStore(), id = vaultId_, folder = vault_->path()] {
    std::pair<bool, bool> state{false, false};
    try {
      state.first = DeviceOwnerAuthentication::isDeviceSupported();
    } catch (const std::exception&) {
      state.first = false;
    }
    try {
      state.second = hasDeviceAuthKeyInStorage(id, keyStore);
    } catch (const std::exception& e) {
      log::warn("vault", std::string("reading the device-unlock entry failed: ") + e.what());
    }
    // A key file in the vault folder counts as on as well. If reading the key store throws, second
    // is still false, and the folder decides.
    if (!state.second) state.second = vaultDirectoryHasLocalAuthKey(folder);
    return state;
  };
  const auto [available, on] = co_await runOnWorker(std::move(read));
  if (!self) co_return;
  deviceAuthAvailable_ = available;
  deviceUnlockOn_ = on;
  // Set only now, so showSwitches keeps the switch disabled for as long as the state is unknown.
  deviceStateLoaded_ = true;
  showSwitches();
}

// Runs when the page opens and again after a failed write. A tip that cannot be read is treated
// like none and leaves the field empty.
QCoro::Task<> VaultSettings::loadPasswordTip() {
  QPointer<VaultSettings> self = this;
  AppServices& services = AppServices::of(this);
  auto read = [keyStore = services.keyStore(), id = vaultId_]() -> std::optional<std::string> {
    try {
      return VaultPasswordTipStore(keyStore).readTip(id);
    } catch (const std::exception& e) {
      log::warn("vault", std::string("reading the password tip failed: ") + e.what());
      return std::nullopt;
    }
  };
  const std::optional<std::string> tip = co_await runOnWorker(std::move(read));
  if (!self) co_return;
  tipLoaded_ = true;
  // A tip that arrives after the user typed is dropped.
  if (tipEdited_) co_return;
  // Stands around setText so that textChanged, which is emitted inside that call, finds the flag
  // set and does not save.
  tipFilling_ = true;
  tip_->setText(QString::fromStdString(tip.value_or("")));
  tipFilling_ = false;
}

// Turning off just clears the setting. Turning on asks for the vault password and checks it
// against the key file before anything is stored, so a mistyped one is not remembered. rememberOn_
// changes after the worker reports success; until then the switch keeps its old position.
QCoro::Task<> VaultSettings::handleRememberPasswordSwitch(bool on) {
  QPointer<VaultSettings> self = this;
  AppServices& services = AppServices::of(this);
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const auto keyStore = services.keyStore();
  const auto preferences = services.preferences();
  const std::string id = vaultId_;
  if (!on) {
    auto turnOff = [keyStore, preferences, id] {
      try {
        VaultPasswordStore(keyStore, preferences).setRememberEnabled(id, false);
        return true;
      } catch (const std::exception& e) {
        log::warn("vault", std::string("turning remembering off failed: ") + e.what());
        return false;
      }
    };
    const bool done = co_await runOnWorker(std::move(turnOff));
    if (!self) co_return;
    if (!done) {
      showErrorSnackBar(this, texts.couldNotRememberVaultPassword());
      co_return;
    }
    rememberOn_ = false;
    showSwitches();
    co_return;
  }
  std::optional<QString> typed = co_await showPasswordInputDlg(this, texts.enterVaultPasswordTitle(),
                                                               {.hintText = texts.enterVaultPasswordToSave()});
  // A closed page, a cancelled dialog and an empty entry all end here without a message, and the
  // switch stays off.
  if (!self || !typed || typed->isEmpty()) co_return;
  auto password = std::make_shared<SecureBytes>(utf8Secret(*typed));
  typed.reset();
  auto check = [keyStore, preferences, id, folder = vault_->path(), password] {
    RememberCheck outcome{checkPassword(folder, viewOf(*password))};
    // A failed check returns before the store is touched.
    if (outcome.key != KeyCheck::opened) return outcome;
    try {
      VaultPasswordStore store(keyStore, preferences);
      store.setRememberEnabled(id, true);
      store.savePassword(id, viewOf(*password));
      outcome.stored = true;
    } catch (const std::exception& e) {
      log::warn("vault", std::string("remembering the password failed: ") + e.what());
    }
    return outcome;
  };
  const RememberCheck outcome = co_await runOnWorker(std::move(check));
  if (!self) co_return;
  if (outcome.key == KeyCheck::wrongPassword) {
    co_await showAlertDlg(this, texts.enterVaultPasswordToSave(), texts.wrongPassword());
    co_return;
  }
  // A missing folder or an unreadable key file gets its own text, so the user does not go on
  // retyping a password that may be right.
  if (outcome.key != KeyCheck::opened) {
    showErrorSnackBar(this, keyCheckText(texts, outcome.key));
    co_return;
  }
  if (!outcome.stored) {
    showErrorSnackBar(this, texts.couldNotRememberVaultPassword());
    co_return;
  }
  rememberOn_ = true;
  showSwitches();
}

// Both directions need the device owner's confirmation and change deviceUnlockOn_ as the last
// step. An exception on the way leaves the flag, and so the switch, as it was.
QCoro::Task<> VaultSettings::handleDeviceAuthSwitch(bool on) {
  QPointer<VaultSettings> self = this;
  AppServices& services = AppServices::of(this);
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const auto keyStore = services.keyStore();
  const std::string id = vaultId_;
  const fs::path folder = vault_->path();
  try {
    if (on) {
      // Listed before enrolling: afterwards the new key file would be in the list too, and the
      // pruning below would delete it.
      const std::vector<fs::path> older = localAuthKeyPaths(folder);
      const bool enrolled = co_await enrollVaultDeviceAuth(this, texts.authenticateToTurnOnDeviceUnlock(),
                                                           vault_->masterKey(), id, folder);
      // With no enrolment the older key files stay, so device unlock keeps the state it had.
      if (!self || !enrolled) co_return;
      // Only the key file just written stays.
      auto prune = [older] {
        for (const fs::path& path : older) securelyDeleteKeyFile(path);
      };
      co_await runOnWorker(std::move(prune));
      if (!self) co_return;
      deviceUnlockOn_ = true;
    } else {
      const bool confirmed = co_await authenticateToOpenVault(this, texts.authenticateToTurnOffDeviceUnlock());
      if (!self || !confirmed) co_return;
      auto disable = [keyStore, id, folder] { disableVaultDeviceAuth(id, folder, keyStore); };
      co_await runOnWorker(std::move(disable));
      if (!self) co_return;
      deviceUnlockOn_ = false;
    }
    showSwitches();
  } catch (const CancelledError&) {
    // A cancelled prompt is the user's own choice, so it is neither logged nor shown as an error.
    co_return;
  } catch (const std::exception& e) {
    log::warn("vault", std::string("device unlock: ") + e.what());
    // The exception may arrive after the page has closed, so the page is tested here as well.
    if (self) showErrorSnackBar(self, texts.couldNotUpdateDeviceUnlock());
  }
}

// Wraps the steps so that one print runs at a time. Early returns in the steps and exceptions both
// lead to the last line, which frees the button for another try unless the page is gone.
QCoro::Task<> VaultSettings::printVaultRecoveryCard() {
  if (printing_) co_return;
  printing_ = true;
  QPointer<VaultSettings> self = this;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  try {
    co_await printVaultRecoveryCardSteps();
  } catch (const std::exception& e) {
    log::warn("vault", std::string("printing the recovery card failed: ") + e.what());
    if (self) showErrorSnackBar(self, texts.backupCouldNotPrint());
  }
  if (self) printing_ = false;
}

// Gets a password that is known to open the vault, then shows it on the card. The remembered one
// is tried first; the user is asked only when there is none or it no longer works. A wrong
// password on a printed card would be noticed only when the card is needed.
QCoro::Task<> VaultSettings::printVaultRecoveryCardSteps() {
  QPointer<VaultSettings> self = this;
  AppServices& services = AppServices::of(this);
  const AppLocalizations& texts = appTextsOrEnglish(this);
  // Whoever sits at an unlocked app must still prove it is theirs before the
  // vault's password is shown or printed.
  const bool confirmed = co_await confirmExistingRecoveryCardPrint(this);
  if (!self || !confirmed) co_return;
  const auto keyStore = services.keyStore();
  const auto preferences = services.preferences();
  const bool remember = rememberOn_;
  auto tryRemembered = [keyStore, preferences, id = vaultId_, folder = vault_->path(),
                        remember]() -> std::shared_ptr<SecureBytes> {
    if (!remember) return nullptr;
    std::optional<SecureBytes> stored = VaultPasswordStore(keyStore, preferences).readPassword(id);
    if (!stored || stored->empty()) return nullptr;
    auto password = std::make_shared<SecureBytes>(std::move(*stored));
    try {
      // Opening the key proves the stored password still fits. It may not, for instance if the
      // vault's password was changed without updating the stored copy.
      getMasterKey(folder, viewOf(*password));
    } catch (const std::exception&) {
      return nullptr;  // stale: asked for below
    }
    return password;
  };
  std::shared_ptr<SecureBytes> password = co_await runOnWorker(std::move(tryRemembered));
  if (!self) co_return;
  if (!password) {
    std::optional<QString> typed = co_await showPasswordInputDlg(this, texts.vaultRecoveryCardPasswordTitle(),
                                                                 {.hintText = texts.settingsCurrentPassword()});
    if (!self || !typed || typed->isEmpty()) co_return;
    auto candidate = std::make_shared<SecureBytes>(utf8Secret(*typed));
    // Wiped before the reset, because releasing a string does not clear its memory.
    wipeText(*typed);
    typed.reset();
    auto check = [keyStore, preferences, id = vaultId_, folder = vault_->path(), remember, candidate] {
      const KeyCheck key = checkPassword(folder, viewOf(*candidate));
      // A stale remembered password gives way to the one that works.
      if (key == KeyCheck::opened && remember)
        VaultPasswordStore(keyStore, preferences).savePassword(id, viewOf(*candidate));
      return key;
    };
    const KeyCheck key = co_await runOnWorker(std::move(check));
    if (!self) co_return;
    if (key != KeyCheck::opened) {
      showErrorSnackBar(this, keyCheckText(texts, key));
      co_return;
    }
    password = std::move(candidate);
  }
  // The dialog takes a QString, so the bytes are decoded with their explicit length and need no
  // terminator.
  QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(password->data()), static_cast<qsizetype>(password->size()));
  // The byte copy is let go before the dialog opens, as that may stay up for long.
  password.reset();
  co_await showVaultRecoveryCardDialog(this, text, QString::fromStdString(vault_->name()));
  // The text belongs to this coroutine and not to the page, so it is wiped even if the page closed
  // while the dialog was open.
  wipeText(text);
}

}  // namespace ostrel

#include "moc_vault_settings.cpp"
