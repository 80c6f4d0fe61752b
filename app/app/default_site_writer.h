#pragma once

#include <QObject>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace ostrel {

class SettingsService;

// Stores the default passphrase-derivation site from a worker, so that a slow
// or prompting key store never holds up the window while the user types. One
// write runs at a time, in order; while it runs only the newest value waits,
// so a burst of keystrokes ends with the last text stored. The value in memory
// follows each write the store took. UI thread only.
class DefaultSiteWriter : public QObject {
  Q_OBJECT

 public:
  // Runs on the UI thread with the store's error when the last write of a
  // burst is refused; the value in memory is then what the store last took.
  using Refused = std::function<void(std::exception_ptr)>;

  explicit DefaultSiteWriter(SettingsService& settings, QObject* parent = nullptr);

  // Blank or none deletes the stored site. The newest call's onRefused is the
  // one that runs.
  void write(std::optional<std::string> site, Refused onRefused);
  bool isIdle() const noexcept { return !running_; }

 signals:
  // The last write of a burst has ended, taken or refused.
  void idle();

 private:
  void start(std::optional<std::string> site);
  void finished(const std::optional<std::string>& site, std::exception_ptr failure);

  SettingsService& settings_;
  bool running_ = false;
  std::optional<std::optional<std::string>> waiting_;
  Refused onRefused_;
};

}  // namespace ostrel
