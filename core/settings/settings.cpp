/*
 * Reads the program's settings from JSON, writes them back and prints them as text. Reading is
 * lenient field by field: a missing, null or badly typed member falls back by its own rule and
 * leaves the others alone, and only a text that is no JSON object gives up the whole record for
 * the defaults. The small readers handle plain types, and the parse functions handle fields with a
 * limited set or range of values. The keys in fromJson and toJson must stay the same.
 */
#include "core/settings/settings.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/errors.h"
#include "core/log.h"
#include "core/utils/json_access.h"
#include "core/utils/json_text_form.h"
#include "core/utils/password_generator.h"

namespace ostrel {
namespace {

namespace json = boost::json;

// Logs the kind of the value, never the value itself, so what a damaged field holds does not end
// up in the log.
void logBadField(std::string_view key, const json::value& value) {
  log::warn("settings", "\"" + std::string(key) + "\" holds a " + jsonKindName(value) + "; using its default");
}

// The member, or nullptr when missing or null.
const json::value* member(const json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  // Folding null into missing makes a null field take its default without a warning.
  return value == nullptr || value->is_null() ? nullptr : value;
}

// Nothing is converted: a 1 or the text "true" is logged and gives the fallback.
bool readBool(const json::object& object, std::string_view key, bool fallback) {
  const auto* value = member(object, key);
  if (value == nullptr) return fallback;
  if (value->is_bool()) return value->get_bool();
  logBadField(key, *value);
  return fallback;
}

// The range is checked before narrowing: 3000000000 fits 64 bits but exceeds INT_MAX, so it gives
// nothing instead of a wrapped negative number.
std::optional<int> asInt(const json::value& value) {
  auto integer = jsonToInt64(value);
  if (!integer || *integer < INT_MIN || *integer > INT_MAX) return std::nullopt;
  return static_cast<int>(*integer);
}

// Takes two fallbacks because a missing field and a damaged one may need different values, as
// appLockAutoLockMinutes does; the other callers pass the same one twice.
int readInt(const json::object& object, std::string_view key, int whenMissing, int whenBad) {
  const auto* value = member(object, key);
  if (value == nullptr) return whenMissing;
  if (auto integer = asInt(*value)) return *integer;
  logBadField(key, *value);
  return whenBad;
}

double readReal(const json::object& object, std::string_view key, double fallback) {
  const auto* value = member(object, key);
  if (value == nullptr) return fallback;
  // A number too large for a double reads as infinity, which no layout can use
  // and no settings text can carry back.
  if (value->is_double() && std::isfinite(value->get_double())) return value->get_double();
  // A whole number such as 1 is parsed as an integer, not a double, so a ratio written that way
  // must be accepted here.
  if (value->is_int64()) return static_cast<double>(value->get_int64());
  if (value->is_uint64()) return static_cast<double>(value->get_uint64());
  logBadField(key, *value);
  return fallback;
}

std::string readText(const json::object& object, std::string_view key, const std::string& fallback) {
  const auto* value = member(object, key);
  if (value == nullptr) return fallback;
  if (value->is_string()) return std::string(value->get_string());
  logBadField(key, *value);
  return fallback;
}

// A bad type and a missing member both give no value; only the bad type is logged.
std::optional<std::string> readOptionalText(const json::object& object, std::string_view key) {
  const auto* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return std::string(value->get_string());
  logBadField(key, *value);
  return std::nullopt;
}

// Elements of any kind are kept by their text form, and empty ones are dropped. When nothing is
// left, or the value is no list, the default types are used, so this never returns an empty list
// unless the default itself is empty.
std::vector<std::string> parseNewItemBlockTypes(const json::value* value) {
  if (value != nullptr && value->is_array()) {
    std::vector<std::string> types;
    for (const auto& element : value->get_array()) {
      std::string text = jsonTextForm(element);
      if (!text.empty()) types.push_back(std::move(text));
    }
    if (!types.empty()) return types;
  }
  return Settings{}.newItemBlockTypes;
}

std::string parsePassphraseSeparator(const json::value* value) {
  if (value != nullptr && value->is_string()) {
    std::string_view text = value->get_string();
    // Only a space, a hyphen, an underscore or the empty text is kept. Empty is a real choice
    // here, words joined without a gap, and differs from a missing value, which gives a space. A
    // text such as "+" also becomes a space, without a warning.
    if (text == " " || text == "-" || text == "_" || text.empty()) return std::string(text);
  }
  return " ";
}

// An integer as is, else the decimal integer that the value's text form holds.
std::optional<long long> integerOrParsed(const json::value& value) {
  if (value.is_int64()) return value.get_int64();
  // Capped instead of cast: 18446744073709551615 cast to a signed type would become -1, which the
  // clipboard setting accepts as a valid value and the PIN length would clamp to its minimum.
  if (value.is_uint64()) return value.get_uint64() > LLONG_MAX ? LLONG_MAX : static_cast<long long>(value.get_uint64());
  if (auto integral = jsonToInt64(value)) return *integral;
  return parseDecimalInteger(jsonTextForm(value));
}

int clampPinLength(const json::value* value) {
  // A missing value and one that holds no integer both start from 6; the clamp then applies to
  // every case. It runs on the wide type before the cast to int, so 5000000000 ends at the maximum
  // and does not wrap.
  long long length = 6;
  if (value != nullptr) length = integerOrParsed(*value).value_or(6);
  return static_cast<int>(std::clamp<long long>(length, kMinPinLength, kMaxPinLength));
}

int parseClipboardAutoClearAfterSeconds(const json::value* value) {
  if (value == nullptr) return kDefaultClipboardAutoClearSeconds;
  auto seconds = integerOrParsed(*value);
  // Only these four values count, and others are not rounded to the nearest: 20 gives the default,
  // not 10 or 30. The check also makes the cast to int lossless.
  if (seconds && (*seconds == -1 || *seconds == 10 || *seconds == 30 || *seconds == 60))
    return static_cast<int>(*seconds);
  return kDefaultClipboardAutoClearSeconds;
}

std::vector<SignalingServer> parseSignalingServers(const json::object& object) {
  // Looks the key up directly, because member() would turn null into missing, and the two differ
  // here: missing gives the default servers, null gives none.
  const auto* value = object.if_contains("signalingServers");
  if (value == nullptr) return defaultSignalingServers();
  // Present but null or not a list: the user has no servers at all.
  if (!value->is_array()) return {};
  std::vector<SignalingServer> servers;
  for (const auto& element : value->get_array()) {
    // An element that is no object, such as a bare text, becomes a server made from its text form
    // with both flags off.
    if (!element.is_object()) {
      servers.push_back({jsonTextForm(element), false, false});
      continue;
    }
    try {
      servers.push_back(SignalingServer::fromJson(element.get_object()));
    } catch (const FormatError& e) {
      // One broken entry must not cost the user the others.
      log::warn("settings", std::string("skipping a signalling server: ") + e.what());
    }
  }
  // Runs after both kinds of entry are collected, so a bare text and an object that name the same
  // server are compared too.
  return SignalingServer::withUniqueUrls(servers);
}

std::string flag(bool value) { return value ? "true" : "false"; }

// For display only: a missing value and the text "null" look the same here, while optionalJson
// keeps them apart.
std::string optionalText(const std::optional<std::string>& value) { return value ? *value : "null"; }

// A missing text is written as null, which member() reads back as missing, so the round trip keeps
// it unset.
json::value optionalJson(const std::optional<std::string>& value) {
  return value ? json::value(*value) : json::value(nullptr);
}

}  // namespace

// Keys not named here are ignored, and since toJson writes only the known fields, they are gone
// after the next save.
Settings Settings::fromJson(const json::object& o) {
  // `d` only supplies the fallbacks, so the defaults stay defined in one place, the Settings type.
  const Settings d;
  Settings s;
  s.locale = readText(o, "locale", d.locale);
  s.defaultLogin = readOptionalText(o, "defaultLogin");
  s.newItemBlockTypes = parseNewItemBlockTypes(member(o, "newItemBlockTypes"));
  s.prefillLoginAndPassword = readBool(o, "prefillLoginAndPassword", d.prefillLoginAndPassword);
  s.deviceName = readOptionalText(o, "deviceName");
  s.passwordLength = readInt(o, "passwordLength", d.passwordLength, d.passwordLength);
  s.passwordLowercase = readBool(o, "passwordLowercase", d.passwordLowercase);
  s.passwordUppercase = readBool(o, "passwordUppercase", d.passwordUppercase);
  s.passwordNumbers = readBool(o, "passwordNumbers", d.passwordNumbers);
  s.passwordPunctuation = readBool(o, "passwordPunctuation", d.passwordPunctuation);
  s.passwordMinSpecialChars =
      readInt(o, "passwordMinSpecialChars", d.passwordMinSpecialChars, d.passwordMinSpecialChars);
  s.passwordAvoidAmbiguous = readBool(o, "passwordAvoidAmbiguous", d.passwordAvoidAmbiguous);
  s.passphraseWordCount = readInt(o, "passphraseWordCount", d.passphraseWordCount, d.passphraseWordCount);
  // Fields with rules beyond their type get the raw member, a null pointer when it is missing, and
  // choose their own fallback.
  s.passphraseSeparator = parsePassphraseSeparator(member(o, "passphraseSeparator"));
  s.passphraseCapitalize = readBool(o, "passphraseCapitalize", d.passphraseCapitalize);
  s.passphraseIncludeNumber = readBool(o, "passphraseIncludeNumber", d.passphraseIncludeNumber);
  s.pinLength = clampPinLength(member(o, "pinLength"));
  s.pinAvoidAmbiguousDigits = readBool(o, "pinAvoidAmbiguousDigits", d.pinAvoidAmbiguousDigits);
  s.signalingServers = parseSignalingServers(o);
  s.itemsLayoutVertical = readBool(o, "itemsLayoutVertical", d.itemsLayoutVertical);
  s.itemsLayoutVerticalRatio = readReal(o, "itemsLayoutVerticalRatio", d.itemsLayoutVerticalRatio);
  s.itemsLayoutHorizontalRatio = readReal(o, "itemsLayoutHorizontalRatio", d.itemsLayoutHorizontalRatio);
  s.appLockLocalAuthEnabled = readBool(o, "appLockLocalAuthEnabled", d.appLockLocalAuthEnabled);
  // A stored record without the key predates the setting: never lock. A value of
  // the wrong type is damage, and takes the safer default of a new record.
  s.appLockAutoLockMinutes = readInt(o, "appLockAutoLockMinutes", 0, d.appLockAutoLockMinutes);
  s.reopenLastSessionVaults = readBool(o, "reopenLastSessionVaults", d.reopenLastSessionVaults);
  s.useLowMemoryArgon2 = readBool(o, "useLowMemoryArgon2", d.useLowMemoryArgon2);
  s.clipboardAutoClearAfterSeconds = parseClipboardAutoClearAfterSeconds(member(o, "clipboardAutoClearAfterSeconds"));
  return s;
}

// Text that does not parse and JSON that is no object both give a new record's defaults. That
// differs from reading an empty object: "{}" goes through fromJson and gets 0 for
// appLockAutoLockMinutes, while damaged text gets the default of a new record.
Settings Settings::fromJsonText(std::string_view text) {
  try {
    json::value value = parseJson(text);
    if (value.is_object()) return fromJson(value.get_object());
    log::warn("settings", std::string("stored settings are a JSON ") + jsonKindName(value) + "; using the defaults");
  } catch (const FormatError& e) {
    log::warn("settings", std::string("stored settings cannot be read (") + e.what() + "); using the defaults");
  }
  return Settings{};
}

// Every field is written, also when it equals its default. The auto-lock key is therefore present
// after the first save, and the rule for records without it no longer applies. An empty server
// list is written as an empty array and reads back as no servers, whereas an empty list of block
// types reads back as the default types.
json::object Settings::toJson() const {
  json::array blockTypes;
  for (const auto& type : newItemBlockTypes) blockTypes.emplace_back(type);
  json::array servers;
  for (const auto& server : signalingServers) servers.emplace_back(server.toJson());
  json::object o;
  o["locale"] = locale;
  o["defaultLogin"] = optionalJson(defaultLogin);
  o["newItemBlockTypes"] = std::move(blockTypes);
  o["prefillLoginAndPassword"] = prefillLoginAndPassword;
  o["deviceName"] = optionalJson(deviceName);
  o["passwordLength"] = static_cast<std::int64_t>(passwordLength);
  o["passwordLowercase"] = passwordLowercase;
  o["passwordUppercase"] = passwordUppercase;
  o["passwordNumbers"] = passwordNumbers;
  o["passwordPunctuation"] = passwordPunctuation;
  o["passwordMinSpecialChars"] = static_cast<std::int64_t>(passwordMinSpecialChars);
  o["passwordAvoidAmbiguous"] = passwordAvoidAmbiguous;
  o["passphraseWordCount"] = static_cast<std::int64_t>(passphraseWordCount);
  o["passphraseSeparator"] = passphraseSeparator;
  o["passphraseCapitalize"] = passphraseCapitalize;
  o["passphraseIncludeNumber"] = passphraseIncludeNumber;
  o["pinLength"] = static_cast<std::int64_t>(pinLength);
  o["pinAvoidAmbiguousDigits"] = pinAvoidAmbiguousDigits;
  o["signalingServers"] = std::move(servers);
  o["itemsLayoutVertical"] = itemsLayoutVertical;
  o["itemsLayoutVerticalRatio"] = itemsLayoutVerticalRatio;
  o["itemsLayoutHorizontalRatio"] = itemsLayoutHorizontalRatio;
  o["appLockLocalAuthEnabled"] = appLockLocalAuthEnabled;
  o["appLockAutoLockMinutes"] = static_cast<std::int64_t>(appLockAutoLockMinutes);
  o["reopenLastSessionVaults"] = reopenLastSessionVaults;
  o["useLowMemoryArgon2"] = useLowMemoryArgon2;
  o["clipboardAutoClearAfterSeconds"] = static_cast<std::int64_t>(clipboardAutoClearAfterSeconds);
  return o;
}

std::string Settings::toJsonText() const { return json::serialize(toJson()); }

// Builds a one-line text for people to read; the values are not escaped, so it cannot be parsed
// back reliably. Use toJsonText for storage.
std::string Settings::toString() const {
  std::string blockTypes;
  for (const auto& type : newItemBlockTypes) blockTypes += (blockTypes.empty() ? "" : ", ") + type;
  std::string servers;
  for (const auto& server : signalingServers) servers += (servers.empty() ? "" : ", ") + server.toString();
  // The passphrase separator is put in quotes because a space or an empty text would otherwise be
  // invisible. A new field has to be added here by hand, as in fromJson and toJson.
  return "Settings{locale: " + locale + ", defaultLogin: " + optionalText(defaultLogin) + ", newItemBlockTypes: [" +
         blockTypes + "], prefillLoginAndPassword: " + flag(prefillLoginAndPassword) +
         ", deviceName: " + optionalText(deviceName) + ", passwordLength: " + std::to_string(passwordLength) +
         ", passwordLowercase: " + flag(passwordLowercase) + ", passwordUppercase: " + flag(passwordUppercase) +
         ", passwordNumbers: " + flag(passwordNumbers) + ", passwordPunctuation: " + flag(passwordPunctuation) +
         ", passwordMinSpecialChars: " + std::to_string(passwordMinSpecialChars) +
         ", passwordAvoidAmbiguous: " + flag(passwordAvoidAmbiguous) +
         ", passphraseWordCount: " + std::to_string(passphraseWordCount) + ", passphraseSeparator: \"" +
         passphraseSeparator + "\", passphraseCapitalize: " + flag(passphraseCapitalize) +
         ", passphraseIncludeNumber: " + flag(passphraseIncludeNumber) + ", pinLength: " + std::to_string(pinLength) +
         ", pinAvoidAmbiguousDigits: " + flag(pinAvoidAmbiguousDigits) + ", signalingServers: [" + servers +
         "], itemsLayoutVertical: " + flag(itemsLayoutVertical) +
         ", itemsLayoutVerticalRatio: " + realText(itemsLayoutVerticalRatio) +
         ", itemsLayoutHorizontalRatio: " + realText(itemsLayoutHorizontalRatio) +
         ", appLockLocalAuthEnabled: " + flag(appLockLocalAuthEnabled) +
         ", appLockAutoLockMinutes: " + std::to_string(appLockAutoLockMinutes) +
         ", reopenLastSessionVaults: " + flag(reopenLastSessionVaults) +
         ", useLowMemoryArgon2: " + flag(useLowMemoryArgon2) +
         ", clipboardAutoClearAfterSeconds: " + std::to_string(clipboardAutoClearAfterSeconds) + "}";
}

}  // namespace ostrel
