#pragma once
// Whether a hidden or password-protected field value is on screen, and for
// how long: a revealed value is masked again 30 seconds after it was shown.
// While the plaintext of a protected value is shown it also sits in the
// controller's session cache, from which whole-item copies and the browser
// bridge read it; it leaves the cache as soon as no view shows it any more
// (the same field may be revealed in the item pane and the item screen).

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <optional>

namespace ostrel {

class Clock;
class Controller;

inline constexpr std::int64_t kAutoHideMs = 30000;

class FieldRevealState : public QObject {
  Q_OBJECT
 public:
  struct Inputs {
    QString value;  // the stored value; the sealed text of a protected field
    bool hidden = false;
    bool passwordProtected = false;
    std::int64_t vaultIdHash = 0;
    std::int64_t itemId = 0;
    std::int64_t fieldId = 0;
  };
  // The controller and clock must outlive this state.
  FieldRevealState(Controller& controller, const Clock& clock, Inputs inputs, QObject* parent = nullptr);
  ~FieldRevealState() override;

  // New inputs from the row: a changed value or protection seals a revealed
  // plaintext again; a changed hidden flag sets obscured to it.
  void setInputs(Inputs inputs);
  const Inputs& inputs() const { return inputs_; }

  bool obscured() const { return obscured_; }
  const std::optional<QString>& revealedPlaintext() const { return plaintext_; }
  bool isValueRevealed() const;

  void revealHiddenValue();
  void concealHiddenValue();
  // The field password opened the value: show it and keep it in the cache.
  void revealPlaintext(const QString& plaintext);
  void hideRevealedPlaintext();

  bool countdownRunning() const { return running_; }
  // 0 right after a reveal, 1 when the 30 seconds are over.
  double progress() const;
  // Whole seconds left, rounded up; 0 when none remain.
  int secondsLeft() const;
  // Reads the clock; at the end of the 30 seconds the value is masked.
  // Runs on its own timer while the countdown runs; tests call it after
  // moving their clock.
  void tick();

 signals:
  // A reveal or a hide: what the row shows changed.
  void changed();
  // The countdown moved on; only the bar and its tooltip change.
  void ticked();

 private:
  void startCountdown();
  void stopCountdown();
  void autoHide();
  void setSessionPlain(const QString& plaintext);
  void clearSessionPlain();
  void dropPlaintext();

  Controller& controller_;
  const Clock& clock_;
  Inputs inputs_;
  bool obscured_;
  std::optional<QString> plaintext_;
  bool running_ = false;
  std::int64_t startedAt_ = 0;
  double progress_ = 0;
  QTimer ticker_;
};

}  // namespace ostrel
