/*
 * Records notification calls in public fields that a test reads and sets directly, and plays the
 * user's taps through the callback given to initialize. Nothing is queued: show calls done before
 * it returns, and a tap runs the callback at once. Only the latest successful show counts as on
 * screen.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/api/local_notifications.h"

namespace ostrel::platform {

// Notifications for tests: what was shown and withdrawn, failures on demand,
// and taps the test makes.
class RecordingNotifications : public LocalNotifications {
 public:
  struct Shown {
    int id;
    std::string title;
    std::string body;
    std::string payload;
  };

  void initialize(TapCallback onTap) override {
    onTap_ = std::move(onTap);
    ++initializations;
  }
  void requestPermission() override { ++permissionRequests; }
  void show(int id, const std::string& title, const std::string& body, const std::string& payload,
            ShowDone done) override {
    // With failingShows at 2, the next two shows fail and the third succeeds; a failed one leaves
    // shown and visible untouched.
    if (failingShows > 0) {
      --failingShows;
      ++failedShows;
      done(std::string("notification service gone"));
      return;
    }
    shown.push_back({id, title, body, payload});
    visible = shown.back();
    done(std::nullopt);
  }
  void cancel(int id) override {
    // Recorded even when the id is not on screen: after showing 1 and then 2, cancel(1) leaves 2
    // visible.
    cancelled.push_back(id);
    if (visible && visible->id == id) visible.reset();
  }

  // The user taps the notification on screen.
  void tap() {
    if (visible && onTap_) onTap_(visible->payload);
  }
  void tapWith(const std::string& payload) {
    if (onTap_) onTap_(payload);
  }

  std::vector<Shown> shown;
  std::vector<int> cancelled;
  std::optional<Shown> visible;
  int failingShows = 0;
  int failedShows = 0;
  int initializations = 0;
  int permissionRequests = 0;

 private:
  TapCallback onTap_;
};

}  // namespace ostrel::platform
