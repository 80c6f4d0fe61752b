#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace ostrel {

// Set on a copied secret so that clipboard managers keep it out of their history.
inline constexpr const char* kPasswordManagerHintMime = "x-kde-passwordManagerHint";

enum class ClipboardContent { secret, plain };

// Puts the text on the clipboard as plain text (a secret with the password
// manager hint), then schedules its clearing (the App's clearer is
// AppServices::clipboardAutoClear()).
class ClipboardAutoClear;
void copyToClipboard(ClipboardAutoClear& autoClear, const QString& text,
                     ClipboardContent content = ClipboardContent::secret);

// For copies made elsewhere (rich text): after the delay of the settings the
// clipboard is emptied, but only while it still holds exactly this text, so a
// later copy by the user or another program is never destroyed. Empty text
// and the delay "never" (-1) schedule nothing. Returns at once.
void scheduleClipboardAutoClearIfNeeded(ClipboardAutoClear& autoClear, const QString& text);

// The pending clearings. Each copy has its own; none is ever cancelled. A
// clearing keeps only a digest of its text, not the text.
class ClipboardAutoClear {
 public:
  using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;
  using DelaySeconds = std::function<int()>;

  // delaySeconds gives the settings' delay at each copy; without a scheduler
  // the clearings run on the event loop's timers.
  explicit ClipboardAutoClear(DelaySeconds delaySeconds, Scheduler scheduler = {});

  void schedule(const QString& text);
  int pendingCount() const { return pending_; }

 private:
  void clearIfStillHolding(const QByteArray& digest);

  Scheduler scheduler_;
  DelaySeconds delay_;
  int pending_ = 0;
  // A clearing scheduled on the event loop may fire after this is gone (the
  // services of a closed window): it checks this first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostrel
