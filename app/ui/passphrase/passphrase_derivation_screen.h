#pragma once

// The passphrase-derivation screen: a memorable phrase plus an optional site
// become a strong password (the same inputs always give the same password;
// nothing is stored). In copy mode the result can be copied; in pick mode an
// Apply button hands it back to the password field that asked.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/ui/generic/screen_nav_trail.h"

class QLabel;
class QPushButton;
class QTimer;

namespace ostrel {

class AppLogoScreenTitle;
class OstrelTextField;
class PasswordFieldPrefix;
class VirtualKeyboardFieldButton;

// Opens the screen in copy mode above `context`: as a page of its navigator,
// else as an overlay entry; nothing without either.
void showPassphraseDerivation(QWidget* context);

// Opens the screen in pick mode: the password applied there, or none when the
// user went back. From inside a dialog or the lock screen the screen shows
// above it in the same layer, since a page pushed below would stay hidden.
QCoro::Task<std::optional<QString>> pickPassphraseDerivedPassword(QWidget* context);

// The content: the phrase, the site and the derived password.
class PassphraseDerivationBody : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDebounceMs = 400;

  // onApply present only in pick mode.
  explicit PassphraseDerivationBody(std::function<void(const QString&)> onApply, QWidget* parent = nullptr);
  ~PassphraseDerivationBody() override;

  bool isBusy() const { return busy_; }
  std::optional<QString> result() const { return result_; }
  bool applyEnabled() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void scheduleGenerate();
  QCoro::Task<> generate(std::uint64_t generation);
  void runNow();
  void onEnter();
  void apply();
  void copy();
  void refresh();

  std::function<void(const QString&)> onApply_;
  OstrelTextField* passphrase_;
  OstrelTextField* site_;
  PasswordFieldPrefix* prefix_;
  VirtualKeyboardFieldButton* keyboard_;
  QWidget* resultSection_;
  QWidget* busyIndicator_;
  QLabel* resultLabel_;
  QPushButton* action_;
  QTimer* debounce_;
  bool obscured_ = true;
  bool busy_ = false;
  bool focused_ = false;
  std::optional<QString> result_;
  std::optional<QString> resultPassphrase_;
  std::optional<QString> resultSite_;
  std::uint64_t generation_ = 0;
};

// The frame: the secondary-screen scaffold titled "Passphrase derivation".
class PassphraseDerivationScaffold : public QWidget {
  Q_OBJECT
 public:
  PassphraseDerivationScaffold(std::function<void()> onBack, std::function<void(const QString&)> onApply,
                               ScreenNavTrail trail, QWidget* parent = nullptr);
  PassphraseDerivationBody* body() const { return body_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();

  PassphraseDerivationBody* body_;
  AppLogoScreenTitle* title_;
};

// The page of a navigator route; its result is the applied password (pick mode).
class PassphraseDerivationScreen : public QWidget {
  Q_OBJECT
 public:
  PassphraseDerivationScreen(bool pickMode, ScreenNavTrail trail, QWidget* parent = nullptr);
  PassphraseDerivationScaffold* scaffold() const { return scaffold_; }

 private:
  PassphraseDerivationScaffold* scaffold_;
};

}  // namespace ostrel
