#pragma once

#include <boost/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/signaling_server.h"

namespace ostrel {

// The global per-installation preferences, kept as one JSON object whose keys
// are the field names, in this order. Build one with designated initialisers;
// the fields left out take the defaults below.
struct Settings {
  std::string locale = "en";  // "en", "fr" or "default" (the system's language)
  std::optional<std::string> defaultLogin;
  std::vector<std::string> newItemBlockTypes = {"web_site", "generic"};
  bool prefillLoginAndPassword = true;
  std::optional<std::string> deviceName;
  int passwordLength = 12;
  bool passwordLowercase = true;
  bool passwordUppercase = true;
  bool passwordNumbers = true;
  bool passwordPunctuation = true;
  int passwordMinSpecialChars = 1;
  bool passwordAvoidAmbiguous = true;
  int passphraseWordCount = 6;
  std::string passphraseSeparator = " ";  // " ", "-", "_" or empty
  bool passphraseCapitalize = false;
  bool passphraseIncludeNumber = false;
  int pinLength = 6;  // 1..12
  bool pinAvoidAmbiguousDigits = false;
  std::vector<SignalingServer> signalingServers = defaultSignalingServers();
  bool itemsLayoutVertical = true;
  double itemsLayoutVerticalRatio = 0.5;
  double itemsLayoutHorizontalRatio = 0.4;
  bool appLockLocalAuthEnabled = false;
  int appLockAutoLockMinutes = 5;  // 0 = never
  bool reopenLastSessionVaults = true;
  bool useLowMemoryArgon2 = false;
  int clipboardAutoClearAfterSeconds = 30;  // -1 = never; else 10, 30 or 60

  // Reads leniently: a missing or null key takes its stored-value default (the
  // auto-lock delay then reads 0, not 5); a value of the wrong type takes the
  // field's default and is logged. Never throws.
  static Settings fromJson(const boost::json::object& object);
  // The stored "app_settings" text; text that is not a JSON object gives the defaults (logged).
  static Settings fromJsonText(std::string_view text);
  boost::json::object toJson() const;
  std::string toJsonText() const;
  // "Settings{locale: en, ...}", for diagnostics.
  std::string toString() const;

  friend bool operator==(const Settings&, const Settings&) = default;
};

inline constexpr int kDefaultClipboardAutoClearSeconds = 30;

}  // namespace ostrel
