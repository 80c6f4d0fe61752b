/*
 * Turns backup locations into JSON and back, edits the stored list of them, and files their
 * passwords and S3 keys in the key store. Reading goes from the preference text through a JSON
 * array to one value per element. Edits to the list go through a single update callback that
 * parses the current text, changes the array and returns the new text. List and secrets meet only
 * in the location id, so removing a location from the list leaves its secrets until they are
 * cleared separately.
 */
#include "core/backups/backup_location.h"

#include <uuid/uuid.h>

#include <algorithm>

#include "core/log.h"
#include "core/utils/json_text_form.h"
#include "core/utils/text.h"

namespace ostrel {
namespace {

// Stored values are read in their text form: a number 42 is the id "42".
std::optional<std::string> textOf(const json::object& object, std::string_view key) {
  // None means the key is absent; a key that is present goes through the text form whatever its
  // JSON type.
  const json::value* value = object.if_contains(key);
  if (!value) return std::nullopt;
  return jsonTextForm(*value);
}

// Elements that are not objects, or have no "id", yield an empty string, so the edits below can
// compare every stored element without throwing.
std::string idOf(const json::value& value) {
  if (!value.is_object()) return {};
  return textOf(value.as_object(), "id").value_or(std::string());
}

}  // namespace

BackupLocation BackupLocation::local(std::string id, std::string rootPath) {
  BackupLocation location;
  location.id = std::move(id);
  location.type = std::string(kBackupLocationTypeLocal);
  location.rootPath = std::move(rootPath);
  return location;
}

BackupLocation BackupLocation::s3(std::string id, std::string endpoint, std::string bucket, std::string prefix,
                                  std::optional<std::string> region) {
  BackupLocation location;
  location.id = std::move(id);
  location.type = std::string(kBackupLocationTypeS3);
  location.endpoint = std::move(endpoint);
  location.bucket = std::move(bucket);
  location.prefix = std::move(prefix);
  location.region = std::move(region);
  return location;
}

std::string BackupLocation::displayLabel() const {
  if (isLocal()) return rootPath;
  const std::string trimmed = utils::trimText(prefix);
  if (trimmed.empty()) return "s3://" + bucket + "/ostrel_backup";
  return "s3://" + bucket + "/" + trimmed + "/ostrel_backup";
}

json::object BackupLocation::toJson() const {
  json::object out;
  out["type"] = type;
  out["id"] = id;
  if (isLocal()) {
    out["rootPath"] = rootPath;
  } else {
    out["endpoint"] = endpoint;
    out["bucket"] = bucket;
    out["prefix"] = prefix;
    // An empty region is left out, so it reads back as none.
    if (region && !region->empty()) out["region"] = *region;
  }
  return out;
}

BackupLocation BackupLocation::fromJson(const json::object& object) {
  std::string id = textOf(object, "id").value_or(std::string());
  // Only a missing "id" gets a fresh one; an id stored as an empty string stays empty.
  if (!object.contains("id")) id = newBackupLocationId();
  const std::optional<std::string> type = textOf(object, "type");
  // A missing type compares unequal to both names, so it falls through to the throw.
  if (type == kBackupLocationTypeLocal) return local(std::move(id), textOf(object, "rootPath").value_or(""));
  if (type == kBackupLocationTypeS3) {
    return s3(std::move(id), textOf(object, "endpoint").value_or(""), textOf(object, "bucket").value_or(""),
              textOf(object, "prefix").value_or(""), textOf(object, "region"));
  }
  throw FormatError("unknown backup location type: " + type.value_or("null"));
}

std::string newBackupLocationId() {
  uuid_t bytes;
  uuid_generate_random(bytes);
  // 36 characters of UUID text plus the terminating NUL.
  char text[37];
  uuid_unparse_lower(bytes, text);
  return text;
}

// ---------------------------------------------------------------------------

json::array BackupLocationPrefs::arrayOf(const std::optional<std::string>& text) {
  if (!text || text->empty()) return {};
  // Unparsable text and JSON that is not an array both count as an empty list, so callers see no
  // parse error.
  try {
    json::value value = parseJson(*text);
    if (value.is_array()) return std::move(value.as_array());
  } catch (const FormatError&) {
  }
  return {};
}

std::optional<std::string> BackupLocationPrefs::storedTextOf(const json::array& array) {
  // No text stands for an empty list, which arrayOf reads back as empty.
  if (array.empty()) return std::nullopt;
  return toJsonText(array);
}

json::array BackupLocationPrefs::storedArray() const {
  return arrayOf(preferences_.getString(kBackupLocationsPrefKey));
}

void BackupLocationPrefs::change(const std::function<void(json::array&)>& edit) const {
  // Parsing happens inside the callback, so the edit works on the text the store holds at that
  // moment and not on an earlier snapshot.
  preferences_.update(kBackupLocationsPrefKey, [&](const std::optional<std::string>& stored) {
    json::array array = arrayOf(stored);
    edit(array);
    return storedTextOf(array);
  });
}

std::vector<BackupLocation> BackupLocationPrefs::getLocations() const {
  std::vector<BackupLocation> out;
  for (const json::value& element : storedArray()) {
    if (!element.is_object()) continue;
    try {
      out.push_back(BackupLocation::fromJson(element.as_object()));
    } catch (const FormatError& e) {
      // One unreadable element is logged and skipped; the rest still load, and reading changes
      // nothing in the store.
      log::warn("ostrel.backup", e.what());
    }
  }
  return out;
}

void BackupLocationPrefs::setLocations(const std::vector<BackupLocation>& locations) const {
  json::array array;
  for (const BackupLocation& location : locations) array.push_back(location.toJson());
  // Replaces the whole array, including elements that getLocations skipped; addLocation and
  // removeLocation touch matching ids only.
  change([&](json::array& stored) { stored = std::move(array); });
}

void BackupLocationPrefs::addLocation(const BackupLocation& location) const {
  change([&](json::array& array) {
    // Drops every element with this id before appending, so an id occurs once afterwards and a
    // re-added location moves to the end: a, b plus a gives b, a.
    array.erase(
        std::remove_if(array.begin(), array.end(), [&](const json::value& v) { return idOf(v) == location.id; }),
        array.end());
    array.push_back(location.toJson());
  });
}

void BackupLocationPrefs::removeLocation(std::string_view id) const {
  change([&](json::array& array) {
    // Ids compare in text form, so "42" also removes an element whose id is the number 42.
    array.erase(std::remove_if(array.begin(), array.end(), [&](const json::value& v) { return idOf(v) == id; }),
                array.end());
  });
}

// ---------------------------------------------------------------------------

std::string BackupLocationSecrets::passwordKey(std::string_view id) { return "backup_pw_" + std::string(id); }
std::string BackupLocationSecrets::s3AccessKey(std::string_view id) {
  return "backup_s3_" + std::string(id) + "_access";
}
std::string BackupLocationSecrets::s3SecretKey(std::string_view id) {
  return "backup_s3_" + std::string(id) + "_secret";
}

std::optional<SecureBytes> BackupLocationSecrets::readLocationPassword(std::string_view id) const {
  return keyStore_.read(passwordKey(id));
}

void BackupLocationSecrets::saveLocationPassword(std::string_view id, std::string_view password) const {
  keyStore_.write(passwordKey(id), password);
}

void BackupLocationSecrets::clearLocationPassword(std::string_view id) const { keyStore_.remove(passwordKey(id)); }

std::optional<S3BackupCredentials> BackupLocationSecrets::readS3Credentials(std::string_view id) const {
  std::optional<SecureBytes> access = keyStore_.read(s3AccessKey(id));
  std::optional<SecureBytes> secret = keyStore_.read(s3SecretKey(id));
  // Half a key pair cannot sign a request, so it counts as no credentials.
  if (!access || access->empty() || !secret || secret->empty()) return std::nullopt;
  // The access key is copied into an ordinary string, while the secret is moved and stays in its
  // SecureBytes.
  return S3BackupCredentials{std::string(secretText(*access)), std::move(*secret)};
}

void BackupLocationSecrets::saveS3Credentials(std::string_view id, const S3BackupCredentials& credentials) const {
  // Two separate writes: if the second throws on a first save, the read above finds no secret and
  // reports none.
  keyStore_.write(s3AccessKey(id), credentials.accessKey);
  keyStore_.write(s3SecretKey(id), secretText(credentials.secretKey));
}

void BackupLocationSecrets::clearS3Credentials(std::string_view id) const {
  keyStore_.remove(s3AccessKey(id));
  keyStore_.remove(s3SecretKey(id));
}

void BackupLocationSecrets::clearAllForLocation(std::string_view id) const {
  // Clears the entries of both kinds, so the caller needs the id but not the type.
  clearLocationPassword(id);
  clearS3Credentials(id);
}

}  // namespace ostrel
