/*
 * Keeps the close callbacks of open keyboards in one process-wide list and runs the newest on
 * dismiss(). A flag set there makes repeated calls answer true without closing more, until the
 * event loop reaches a zero timer. Nothing here is locked, so the calls belong on one thread.
 */
#include "app/ui/widgets/virtual_keyboard_dismiss.h"

#include <QTimer>
#include <algorithm>

namespace ostrel {

std::vector<VirtualKeyboardDismiss::Item>& VirtualKeyboardDismiss::stack() {
  static std::vector<Item> items;
  return items;
}

bool& VirtualKeyboardDismiss::reentered() {
  static bool flag = false;
  return flag;
}

bool VirtualKeyboardDismiss::dismiss() {
  // Asked before the stack: closing the last keyboard empties it, and the same key press must
  // still count as handled.
  if (reentered()) return true;
  if (stack().empty()) return false;
  reentered() = true;
  // Cleared once the current key event has reached every handler.
  QTimer::singleShot(0, [] { reentered() = false; });
  // Copy: the closer unregisters itself while it runs.
  Closer closer = stack().back().closer;
  if (closer) closer();
  return true;
}

void VirtualKeyboardDismiss::registerCloser(Key key, Closer closer) {
  unregisterCloser(key);
  stack().push_back(Item{key, std::move(closer)});
}

void VirtualKeyboardDismiss::unregisterCloser(Key key) {
  auto& items = stack();
  items.erase(std::remove_if(items.begin(), items.end(), [key](const Item& i) { return i.key == key; }), items.end());
}

bool VirtualKeyboardDismiss::isRegistered(Key key) {
  const auto& items = stack();
  return std::any_of(items.begin(), items.end(), [key](const Item& i) { return i.key == key; });
}

int VirtualKeyboardDismiss::count() { return static_cast<int>(stack().size()); }

}  // namespace ostrel
