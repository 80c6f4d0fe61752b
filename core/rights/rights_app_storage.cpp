/*
 * Keeps the users and the device map as two JSON texts in the key store and turns each change into
 * a read, an edit and a write of a whole record. Public methods that write take the shared mutex
 * first and then use the private read and write helpers, which do not lock; the loading methods
 * take no lock. The reads come before any write, so an unreadable record raises while the store is
 * still as it was. Entries that cannot be parsed are counted in a warning on loading and carried
 * over by the save methods.
 */
#include "core/rights/rights_app_storage.h"

#include <mutex>

#include "core/log.h"
#include "core/rights/rights_errors.h"
#include "core/rights/rights_json.h"

namespace ostrel {
namespace {

// Every change is a read, a change in memory and a write of the whole record;
// one at a time, so no change is lost between two workers.
std::mutex& recordsMutex() {
  // One mutex for all instances, since they use the same two keys. It is not recursive: a method
  // that holds it must not call another that takes it, such as updateUser from saveUsers, or the
  // thread blocks on itself.
  static std::mutex m;
  return m;
}

// None for a missing or empty entry; RightsUnreadableError for text that is
// not JSON.
std::optional<json::value> readJsonRecord(const SecureKeyStore& store, std::string_view key, const char* unreadable) {
  const auto text = store.readText(key);
  if (!text || text->empty()) return std::nullopt;
  try {
    return parseJson(*text);
  } catch (const FormatError&) {
    log::warn("rights", std::string(key) + " is not JSON");
    throw RightsUnreadableError(unreadable);
  }
}

// Looks at the raw JSON, so it also matches an entry that RightsUser::fromJson refuses.
bool isUserWithUid(const json::value& entry, std::string_view uid) {
  if (!entry.is_object()) return false;
  const json::value* stored = entry.get_object().if_contains("uid");
  return stored && stored->is_string() && stored->get_string() == uid;
}

}  // namespace

RightsAppStorage::RightsAppStorage(SecureKeyStore keyStore) : keyStore_(std::move(keyStore)) {}

json::array RightsAppStorage::readUsersRecord() const {
  auto record = readJsonRecord(keyStore_, kRightsUsersKey, kUsersRecordUnreadableMessage);
  if (!record) return {};
  if (!record->is_array()) {
    log::warn("rights", "the users record is not a list");
    throw RightsUnreadableError(kUsersRecordUnreadableMessage);
  }
  return std::move(record->get_array());
}

json::object RightsAppStorage::readDeviceMapRecord() const {
  auto record = readJsonRecord(keyStore_, kRightsDeviceUserMapKey, kDeviceMapUnreadableMessage);
  if (!record) return {};
  if (!record->is_object()) {
    log::warn("rights", "the device-to-user map is not an object");
    throw RightsUnreadableError(kDeviceMapUnreadableMessage);
  }
  return std::move(record->get_object());
}

void RightsAppStorage::writeRecord(std::string_view key, const json::value& value) const {
  keyStore_.write(key, toJsonText(value));
}

std::vector<RightsUser> RightsAppStorage::loadUsers() const {
  std::vector<RightsUser> users;
  std::size_t skipped = 0;
  for (const json::value& entry : readUsersRecord()) {
    if (auto user = RightsUser::fromJson(entry))
      users.push_back(std::move(*user));
    else
      ++skipped;
  }
  if (skipped > 0) log::warn("rights", std::to_string(skipped) + " stored users cannot be read");
  return users;
}

// Puts the given users first and the unreadable entries after them: with A, bad, B stored, saving
// B, A writes B, A, bad. A readable stored user missing from the argument is dropped.
void RightsAppStorage::saveUsers(const std::vector<RightsUser>& users) const {
  std::lock_guard lock(recordsMutex());
  json::array record;
  for (const auto& user : users) record.push_back(user.toJson());
  for (json::value& entry : readUsersRecord()) {
    if (!RightsUser::fromJson(entry)) record.push_back(std::move(entry));
  }
  writeRecord(kRightsUsersKey, record);
}

std::optional<RightsUser> RightsAppStorage::userById(std::string_view uid) const {
  for (auto& user : loadUsers()) {
    if (user.uid == uid) return std::move(user);
  }
  return std::nullopt;
}

RightsUser RightsAppStorage::createUser(std::string description, std::int64_t lastUpdate, std::string name,
                                        std::string updatedOnDevice) const {
  std::lock_guard lock(recordsMutex());
  json::array record = readUsersRecord();
  RightsUser user;
  user.uid = newRightsUserUid();
  user.name = std::move(name);
  user.description = std::move(description);
  user.lastUpdate = lastUpdate;
  user.updatedOnDevice = std::move(updatedOnDevice);
  record.push_back(user.toJson());
  writeRecord(kRightsUsersKey, record);
  return user;
}

bool RightsAppStorage::updateUser(const RightsUser& user) const {
  std::lock_guard lock(recordsMutex());
  json::array record = readUsersRecord();
  for (json::value& entry : record) {
    auto stored = RightsUser::fromJson(entry);
    // An unreadable entry is passed over even if its uid matches, so it is not replaced here.
    if (!stored || stored->uid != user.uid) continue;
    entry = user.toJson();
    writeRecord(kRightsUsersKey, record);
    return true;
  }
  return false;
}

void RightsAppStorage::deleteUser(std::string_view uid) const {
  std::lock_guard lock(recordsMutex());
  json::array users = readUsersRecord();
  json::object map = readDeviceMapRecord();
  // Unreadable entries with that uid go too: nothing of a deleted user stays.
  eraseJsonElements(users, [&](const json::value& entry) { return isUserWithUid(entry, uid); });
  writeRecord(kRightsUsersKey, users);
  // Collects what stays instead of erasing during the loop. For uid u1, a map of d1: "u1", d2:
  // null, d3: 7 becomes d2: null, d3: 7, because a value that is not a string cannot name the
  // user.
  json::object kept;
  for (const auto& member : map) {
    if (member.value().is_string() && member.value().get_string() == uid) continue;
    kept[member.key()] = member.value();
  }
  writeRecord(kRightsDeviceUserMapKey, kept);
}

DeviceUserMap RightsAppStorage::loadDeviceUserMap() const {
  DeviceUserMap result;
  // Each device lands in one of the two containers: "u1" gives a user, null an empty optional, 7
  // an unreadable device.
  for (const auto& member : readDeviceMapRecord()) {
    std::string device(member.key());
    if (member.value().is_string())
      result.users[device] = std::string(member.value().get_string());
    else if (member.value().is_null())
      result.users[device] = std::nullopt;
    else
      result.unreadableDevices.insert(std::move(device));
  }
  if (!result.unreadableDevices.empty())
    log::warn("rights", std::to_string(result.unreadableDevices.size()) + " device mappings cannot be read");
  return result;
}

void RightsAppStorage::saveDeviceUserMap(const std::map<std::string, std::optional<std::string>>& users) const {
  std::lock_guard lock(recordsMutex());
  json::object record;
  for (const auto& [device, user] : users) {
    if (user)
      record[device] = *user;
    else
      record[device] = nullptr;
  }
  for (const auto& member : readDeviceMapRecord()) {
    // Carries over what loadDeviceUserMap could not return as a user, so loading, editing and
    // saving does not lose it. With d1: "u1" and d2: 7 stored, saving d3: "u2" writes d3 and d2;
    // d1 was readable and goes.
    const bool unreadable = !member.value().is_string() && !member.value().is_null();
    if (unreadable && !record.contains(member.key())) record[member.key()] = member.value();
  }
  writeRecord(kRightsDeviceUserMapKey, record);
}

void RightsAppStorage::assignDeviceToUser(std::string_view deviceId, std::optional<std::string_view> userId) const {
  std::lock_guard lock(recordsMutex());
  json::object record = readDeviceMapRecord();
  // Removal erases the key, while saveDeviceUserMap stores null for a device without a user;
  // userIdForDevice answers none for both.
  if (userId && !userId->empty())
    record[deviceId] = *userId;
  else
    eraseKey(record, deviceId);
  writeRecord(kRightsDeviceUserMapKey, record);
}

std::optional<std::string> RightsAppStorage::userIdForDevice(std::string_view deviceId) const {
  DeviceUserMap map = loadDeviceUserMap();
  // Checked before the lookup: such a device is absent from users, and the search below would
  // report it as having no user.
  if (map.unreadableDevices.contains(std::string(deviceId)))
    throw RightsUnreadableError(kDeviceMappingUnreadableMessage);
  auto it = map.users.find(std::string(deviceId));
  if (it == map.users.end()) return std::nullopt;
  return it->second;
}

}  // namespace ostrel
