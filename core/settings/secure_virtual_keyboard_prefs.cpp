/*
 * Maps the keyboard layout mode to its stored text and back, and loads or saves it through a
 * preferences handle. Storage errors end here as warnings, so the keyboard can still be shown, in
 * the fixed order if need be.
 */
#include "core/settings/secure_virtual_keyboard_prefs.h"

#include <string>

#include "core/log.h"

namespace ostrel {

SecureVirtualKeyboardLayoutMode SecureVirtualKeyboardPrefs::parse(std::string_view stored) {
  if (stored == "randomSession") return SecureVirtualKeyboardLayoutMode::randomSession;
  if (stored == "randomPerPress" || stored == "randomPress") return SecureVirtualKeyboardLayoutMode::randomPerPress;
  return SecureVirtualKeyboardLayoutMode::fixed;
}

std::string_view SecureVirtualKeyboardPrefs::storedName(SecureVirtualKeyboardLayoutMode mode) {
  // There is no default label, so a compiler can warn when a new mode is not handled; parse needs
  // the same addition, or the new name would read back as fixed.
  switch (mode) {
    case SecureVirtualKeyboardLayoutMode::randomSession:
      return "randomSession";
    case SecureVirtualKeyboardLayoutMode::randomPerPress:
      return "randomPerPress";
    case SecureVirtualKeyboardLayoutMode::fixed:
      break;
  }
  return "fixed";
}

SecureVirtualKeyboardLayoutMode SecureVirtualKeyboardPrefs::read(const Preferences& preferences) {
  try {
    // Asked first because getString raises on a handle without a store, which would log a warning
    // for a plain fallback.
    if (!preferences.isBound()) return SecureVirtualKeyboardLayoutMode::fixed;
    const auto stored = preferences.getString(kKey);
    return stored ? parse(*stored) : SecureVirtualKeyboardLayoutMode::fixed;
  } catch (const Error& e) {
    log::warn("keyboard", std::string("could not read the keyboard layout mode: ") + e.what());
    return SecureVirtualKeyboardLayoutMode::fixed;
  }
}

void SecureVirtualKeyboardPrefs::write(SecureVirtualKeyboardLayoutMode mode, const Preferences& preferences) {
  try {
    preferences.setString(kKey, storedName(mode));
  } catch (const Error& e) {
    log::warn("keyboard", std::string("could not store the keyboard layout mode: ") + e.what());
  }
}

}  // namespace ostrel
