#pragma once

#include <string_view>

#include "core/settings/preferences.h"

namespace ostrel {

// How the on-screen keyboard orders its keys: the standard order, a random
// order drawn when shown and on page changes, or redrawn after every edit.
enum class SecureVirtualKeyboardLayoutMode { fixed, randomSession, randomPerPress };

// The layout mode the user last picked, kept under "secure_kb_layout_mode".
class SecureVirtualKeyboardPrefs {
 public:
  static constexpr std::string_view kKey = "secure_kb_layout_mode";

  // Unknown, missing or unreadable values give fixed; never throws.
  static SecureVirtualKeyboardLayoutMode read(const Preferences& preferences);
  // Failures are logged, never raised: the choice then lasts for this showing.
  static void write(SecureVirtualKeyboardLayoutMode mode, const Preferences& preferences);

  // "randomPress" is an older spelling of randomPerPress, read but never written.
  static SecureVirtualKeyboardLayoutMode parse(std::string_view stored);
  static std::string_view storedName(SecureVirtualKeyboardLayoutMode mode);
};

}  // namespace ostrel
