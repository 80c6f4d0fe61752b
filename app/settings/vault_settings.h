#pragma once

// "Vault Properties": the settings of one open vault. Its name, its password,
// whether this device remembers the password or may open it with device-owner
// authentication, its password tip, its printed recovery card and its own
// default login; and the entry to its deletion. Every change takes effect when the user acts.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ostrel {

class OstrelSwitch;
class OstrelTextField;
class PasswordFieldPrefix;
class Vault;
class VirtualKeyboardFieldButton;

class VaultSettings : public QWidget {
  Q_OBJECT
 public:
  // onClose leaves the page; onDelete runs the deletion (it asks first).
  VaultSettings(Vault* vault, std::function<void()> onClose, std::function<void()> onDelete, QWidget* parent = nullptr);
  ~VaultSettings() override;

  bool isRenameEnabled() const;
  bool isPasswordUpdateEnabled() const;
  bool deviceStateLoaded() const { return deviceStateLoaded_; }
  bool tipLoaded() const { return tipLoaded_; }

  void renameVault();
  QCoro::Task<> submitVaultPasswordChange();

 private:
  enum PasswordField { current = 0, fresh = 1, confirmation = 2 };

  QWidget* buildNameCard();
  QWidget* buildPasswordCard();
  QWidget* buildSwitchCard();
  QWidget* buildTipCard();
  void tipNotStored(const std::exception_ptr& failure);
  QWidget* buildRecoveryCard();
  QWidget* buildDefaultLoginCard();
  QWidget* buildRightsRow();
  QWidget* buildDangerZone();
  void refresh();
  void setError(const QString& error);
  void wipePasswords();

  QCoro::Task<> initializePasswordSettings();
  QCoro::Task<> initializeDeviceAuth();
  QCoro::Task<> loadPasswordTip();
  QCoro::Task<> handleRememberPasswordSwitch(bool on);
  QCoro::Task<> handleDeviceAuthSwitch(bool on);
  QCoro::Task<> printVaultRecoveryCard();
  QCoro::Task<> printVaultRecoveryCardSteps();
  void showSwitches();

  Vault* vault_;
  std::string vaultId_;
  std::function<void()> onClose_;
  std::function<void()> onDelete_;

  OstrelTextField* name_ = nullptr;
  QPushButton* rename_ = nullptr;
  std::array<OstrelTextField*, 3> passwords_{};
  std::array<PasswordFieldPrefix*, 3> prefixes_{};
  std::array<QPointer<VirtualKeyboardFieldButton>, 3> keyboards_;
  QWidget* errorBox_ = nullptr;
  QLabel* errorText_ = nullptr;
  QPushButton* updatePassword_ = nullptr;
  OstrelSwitch* remember_ = nullptr;
  OstrelSwitch* deviceUnlock_ = nullptr;
  QLineEdit* tip_ = nullptr;
  OstrelTextField* defaultLogin_ = nullptr;

  // The tip's writes, in order: the newest text waits for the one writer.
  struct TipWrites {
    std::mutex mutex;
    std::optional<std::string> pending;
    bool running = false;
    // The first refused write of the running burst.
    std::exception_ptr failure;
    // Made on the UI thread: the worker reports a refused burst through it.
    std::shared_ptr<QObject> uiThread = makeUiThreadReceiver();
  };
  static std::shared_ptr<QObject> makeUiThreadReceiver();
  std::shared_ptr<TipWrites> tipWrites_ = std::make_shared<TipWrites>();
  bool tipFilling_ = false;
  bool tipEdited_ = false;
  bool tipLoaded_ = false;
  bool rememberOn_ = false;
  bool deviceUnlockOn_ = false;
  bool deviceAuthAvailable_ = false;
  bool deviceStateLoaded_ = false;
  bool busy_ = false;
  bool printing_ = false;
};

}  // namespace ostrel
