/*
 * Declares the page that OstrelApp's default factory builds for the home gate. Both password
 * entries share one struct, so buildInput() and refreshInput() take the entry to work on by
 * reference. Work that may have to wait is declared as two tasks, finishSetup() and
 * checkLocalAuth().
 */
#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace ostrel {

class AppServices;
class OstrelSwitch;
class OstrelTextField;
class PasswordFieldPrefix;
class PasswordStrengthMeter;
class ProgressRing;
class VirtualKeyboardFieldButton;

// The first-run screen: creates the mandatory application password and, when
// the device can, turns on device-owner unlocking, then calls onComplete
// (once). A failed store leaves it as it was before the attempt, ready for
// another try.
class ApplicationSetupWizard : public QWidget {
  Q_OBJECT
 public:
  explicit ApplicationSetupWizard(std::function<void()> onComplete, QWidget* parent = nullptr);
  ~ApplicationSetupWizard() override;

  // The task can outlast the widget: at exit the root widget is deleted first and waiting flows
  // resume afterwards, so code after a co_await must not assume this object still exists.
  QCoro::Task<> finishSetup();

  bool isBusy() const { return busy_; }
  bool isDeviceUnlockAvailable() const { return deviceUnlockAvailable_; }
  QString errorText() const;

 private:
  enum class Error { none, empty, mismatch, saveFailed };

  struct PasswordInput {
    OstrelTextField* field = nullptr;
    PasswordFieldPrefix* prefix = nullptr;
    VirtualKeyboardFieldButton* keyboard = nullptr;
    bool shown = false;
  };

  void build();
  void buildInput(PasswordInput& input, const QString& objectName);
  void retranslate();
  void refresh();
  void refreshInput(PasswordInput& input);
  void setError(Error error);
  QCoro::Task<> checkLocalAuth();

  // Must outlive the wizard; at exit bootstrap() deletes the root widget before it resets the
  // services.
  AppServices& services_;
  std::function<void()> onComplete_;
  bool completed_ = false;
  bool useDeviceUnlock_ = false;
  bool deviceUnlockAvailable_ = false;
  bool busy_ = false;
  Error error_ = Error::none;
  QString textsLanguage_;

  PasswordInput password_;
  PasswordInput confirmation_;
  QLabel* heading_ = nullptr;
  QLabel* explanation_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  PasswordStrengthMeter* meter_ = nullptr;
  QWidget* deviceRow_ = nullptr;
  QLabel* deviceTitle_ = nullptr;
  QLabel* deviceSubtitle_ = nullptr;
  OstrelSwitch* deviceSwitch_ = nullptr;
  QPushButton* finishButton_ = nullptr;
  ProgressRing* finishRing_ = nullptr;
  // The class keyword also declares the type in namespace ostrel, so no forward declaration is
  // needed above.
  class AppLogoScreenTitle* title_ = nullptr;
  QWidget* titleHolder_ = nullptr;
};

}  // namespace ostrel
