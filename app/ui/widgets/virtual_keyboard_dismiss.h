#pragma once

#include <functional>
#include <vector>

namespace ostrel {

// The process-wide stack of close callbacks of the on-screen keyboards that
// are showing, most recently opened last. Esc closes the newest keyboard
// before any dialog or screen reacts to it.
class VirtualKeyboardDismiss {
 public:
  using Closer = std::function<void()>;
  // Callbacks are told apart by a key (the keyboard button that owns them).
  using Key = const void*;

  // Closes the keyboard opened last. True when one was closed, and for every
  // further call while the same key event is being handled, so one press
  // closes exactly one keyboard; false when none is showing.
  static bool dismiss();
  // Puts the closer on top, moving it there when it is already on the stack.
  static void registerCloser(Key key, Closer closer);
  static void unregisterCloser(Key key);
  static bool isRegistered(Key key);
  static int count();

 private:
  struct Item {
    Key key;
    Closer closer;
  };
  static std::vector<Item>& stack();
  static bool& reentered();
};

}  // namespace ostrel
