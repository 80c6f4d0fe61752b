#pragma once

// Local notifications of the desktop: one notification per id, replaced when
// shown again, with a callback for the user's tap that gets the payload the
// notification was shown with. Called on the UI thread.

#include <functional>
#include <optional>
#include <string>

namespace ostrel::platform {

class LocalNotifications {
 public:
  using TapCallback = std::function<void(const std::string& payload)>;
  // None when shown, else what went wrong.
  using ShowDone = std::function<void(const std::optional<std::string>& failure)>;

  virtual ~LocalNotifications() = default;

  // Binds the tap callback (again after a failure); asks for no permission.
  virtual void initialize(TapCallback onTap) = 0;
  // Asks once to alert, sound and badge; nothing to ask for on some desktops.
  virtual void requestPermission() = 0;
  // Shows notification `id`, replacing an earlier one with that id. The body
  // is plain text.
  virtual void show(int id, const std::string& title, const std::string& body, const std::string& payload,
                    ShowDone done) = 0;
  // Withdraws notification `id`; failures are ignored.
  virtual void cancel(int id) = 0;
};

}  // namespace ostrel::platform
