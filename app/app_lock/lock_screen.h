#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/app_lock/app_lock_focus_auth.h"
#include "app/utils/periodic_timers.h"

class QLabel;
class QPushButton;
class QLineEdit;

namespace ostrel {

class AppServices;
class OstrelTextField;
class PasswordFieldPrefix;
class PassphraseDeriveFieldButton;
class PasswordQrScanFieldButton;
class ProgressRing;
class VirtualKeyboardFieldButton;

// What the lock screen asks of its surroundings; the defaults are the
// application's own (the event loop's timers, the application state, the
// host's answer on the front program).
struct LockScreenEnvironment {
  std::shared_ptr<PeriodicTimers> timers;
  std::function<AppLifecycleState()> lifecycleState;
  std::function<QCoro::Task<bool>()> isForeignAppForeground;
};

// The full-window screen over the whole application while it is locked: one
// lives from a lock to the next unlock, in the lock-screen layer. It unlocks
// with the application password or with device-owner authentication, which it
// also starts by itself when the window regains the focus.
class LockScreen : public QWidget {
  Q_OBJECT
 public:
  using Environment = LockScreenEnvironment;

  explicit LockScreen(QWidget* parent = nullptr);
  LockScreen(Environment environment, QWidget* parent);
  ~LockScreen() override;

  // The version line's text for an application version: the part before the
  // first "+", trimmed; empty shows no line.
  static QString versionTextOf(const QString& applicationVersion);

  QCoro::Task<> unlockWithPassword();
  QCoro::Task<> unlockWithLocalAuth();

  bool isBusy() const { return busy_; }
  QString errorText() const { return errorText_; }

 protected:
  void changeEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  enum class Error { none, empty, wrong };

  void build();
  void refresh();
  void retranslate();
  void setBusy(bool busy);
  void clearField();
  void loadAppVersion();
  QCoro::Task<bool> authenticateFromFocus();
  void syncFocusAuth();
  // Gives the password field the focus unless a dialog above holds it (or,
  // unless `fromItsOwnControls`, another control of this screen).
  void focusFieldUnlessTaken(bool fromItsOwnControls);
  void closeWhatItOpened();

  AppServices& services_;
  Environment environment_;
  bool obscured_ = true;
  bool busy_ = false;
  Error error_ = Error::none;
  QString errorText_;
  QString version_;
  QString prefixLanguage_;
  std::unique_ptr<AppLockFocusAuth> focusAuth_;
  std::unique_ptr<AppLockFocusDriver> focusDriver_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  QLabel* title_ = nullptr;
  QLabel* versionLabel_ = nullptr;
  QWidget* inviteBox_ = nullptr;
  QLabel* inviteLabel_ = nullptr;
  QPushButton* deviceButton_ = nullptr;
  QWidget* orSeparator_ = nullptr;
  QLabel* orLabel_ = nullptr;
  OstrelTextField* field_ = nullptr;
  PasswordFieldPrefix* prefix_ = nullptr;
  PassphraseDeriveFieldButton* deriveButton_ = nullptr;
  PasswordQrScanFieldButton* qrButton_ = nullptr;
  VirtualKeyboardFieldButton* keyboardButton_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QPushButton* unlockButton_ = nullptr;
  ProgressRing* unlockRing_ = nullptr;
};

}  // namespace ostrel
