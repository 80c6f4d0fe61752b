/*
 * Builds, reads and applies the JSON messages with which two devices match up their rights users.
 * initialUserMapping proposes a row for each user, a direction on each row says whose data wins,
 * and buildUserSyncApply sends the rows with the records the peer will need.
 * applyUserSyncDecisions works from the view of the device it runs on, so
 * applyReceivedUserSyncApply first turns the sender's rows around. Parsing checks the sizes and
 * uids and raises FormatError, and for a received message it ends before storage is touched.
 */
#include "core/sync/user_sync_protocol.h"

#include <algorithm>
#include <set>

#include "core/errors.h"

namespace ostrel {
namespace {

// Absent and null both mean that the row has no user on that side. An empty text is not a way to
// say so: it fails the uid test.
std::optional<std::string> optionalUid(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) throw FormatError(std::string(key) + " must be a text or null");
  std::string uid(value->get_string());
  if (!isWellFormedUid(uid)) throw FormatError(std::string(key) + " is not a uid");
  return uid;
}

json::value uidValue(const std::optional<std::string>& uid) { return uid ? json::value(*uid) : json::value(nullptr); }

// The list under the key; absent or null: empty.
const json::array* listOf(const json::object& message, std::string_view key) {
  const json::value* value = message.if_contains(key);
  if (!value || value->is_null()) return nullptr;
  const json::array& list = requireArray(*value, key);
  // Checked before the entries are parsed, so an oversized list costs no further work. A list of
  // exactly kMaxSyncedUsers passes.
  if (list.size() > kMaxSyncedUsers) throw FormatError(std::string(key) + " holds too many entries");
  return &list;
}

std::vector<RightsUser> readUsers(const json::array* list) {
  std::vector<RightsUser> users;
  if (!list) return users;
  // One bad user refuses the whole list, so callers never work with part of a message.
  for (const json::value& element : *list) {
    if (!element.is_object()) throw FormatError("a user must be an object");
    std::optional<RightsUser> user = RightsUser::fromJson(element);
    if (!user) throw FormatError("a user does not read");
    if (!isWellFormedUid(user->uid)) throw FormatError("a user's uid is not a uid");
    // The known uids get the same tests as the uid itself, since initialUserMapping pairs users by
    // them.
    if (user->knownUids.size() > kMaxSyncedUsers ||
        !std::ranges::all_of(user->knownUids, [](const std::string& uid) { return isWellFormedUid(uid); }))
      throw FormatError("a user's known uids are not uids");
    users.push_back(std::move(*user));
  }
  return users;
}

// The pointer leads into the list, so it is valid only until the list grows.
// applyUserSyncDecisions therefore looks it up anew for each row.
template <class T>
T* firstWithUid(std::vector<T>& list, const std::optional<std::string>& uid) {
  if (!uid) return nullptr;
  auto it = std::ranges::find(list, *uid, &RightsUser::uid);
  return it == list.end() ? nullptr : &*it;
}

}  // namespace

std::string_view toString(UserSyncDirection direction) {
  switch (direction) {
    case UserSyncDirection::localToRemote:
      return "localToRemote";
    case UserSyncDirection::remoteToLocal:
      return "remoteToLocal";
    case UserSyncDirection::unchanged:
      break;
  }
  return "unchanged";
}

// Missing or unknown text becomes unchanged, which applyUserSyncDecisions skips, so a direction
// this device does not know changes nothing.
UserSyncDirection userSyncDirectionFromText(std::optional<std::string_view> text) {
  if (text == "localToRemote") return UserSyncDirection::localToRemote;
  if (text == "remoteToLocal") return UserSyncDirection::remoteToLocal;
  return UserSyncDirection::unchanged;
}

// Plain ASCII ranges keep the result independent of the locale. "ab-1_" passes; "a b" and an empty
// text do not.
bool isWellFormedUid(std::string_view uid) noexcept {
  if (uid.empty() || uid.size() > kMaxUidLength) return false;
  return std::ranges::all_of(uid, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

json::object UserMappingDecision::toJson() const {
  json::object out;
  out["localUid"] = uidValue(localUid);
  out["remoteUid"] = uidValue(remoteUid);
  out["direction"] = toString(direction);
  return out;
}

UserMappingDecision UserMappingDecision::fromJson(const json::value& value) {
  const json::object& object = requireObject(value, "decision");
  UserMappingDecision decision;
  decision.localUid = optionalUid(object, "localUid");
  decision.remoteUid = optionalUid(object, "remoteUid");
  const json::value* direction = object.if_contains("direction");
  // A wrong type is refused here, whereas an unknown text is let through and read as unchanged.
  if (direction && !direction->is_null() && !direction->is_string())
    throw FormatError("direction must be a text or null");
  decision.direction = userSyncDirectionFromText(
      direction && direction->is_string() ? std::optional<std::string_view>(direction->get_string()) : std::nullopt);
  return decision;
}

UserMappingDecision UserMappingDecision::turned() const {
  UserSyncDirection other = direction;
  // Both tests look at direction, not at other, so the second cannot undo the first. Local "a",
  // remote "b", localToRemote turns into local "b", remote "a", remoteToLocal.
  if (direction == UserSyncDirection::localToRemote) other = UserSyncDirection::remoteToLocal;
  if (direction == UserSyncDirection::remoteToLocal) other = UserSyncDirection::localToRemote;
  return {remoteUid, localUid, other};
}

json::object buildUserSyncRequest() { return {{"type", kUserSyncRequestType}}; }

json::object buildUserSyncResponse(bool accepted) { return {{"type", kUserSyncResponseType}, {"accepted", accepted}}; }

json::object buildUserListPayload(const std::vector<RightsUser>& users) {
  json::array list;
  for (const RightsUser& user : users) list.emplace_back(user.toJson());
  return {{"type", kUserListPayloadType}, {"users", std::move(list)}};
}

json::object buildUserSyncApply(const std::vector<UserMappingDecision>& decisions,
                                const std::vector<RightsUser>& localUsers) {
  json::array rows;
  std::set<std::string> sent;
  json::array users;
  for (const UserMappingDecision& decision : decisions) {
    rows.emplace_back(decision.toJson());
    // Only these rows make the receiver copy a record, so other users' data is not sent along.
    if (decision.direction != UserSyncDirection::localToRemote || !decision.localUid) continue;
    auto it = std::ranges::find(localUsers, *decision.localUid, &RightsUser::uid);
    // A user named in two rows is sent once. A uid that is not in localUsers still has its row
    // sent, but no record with it.
    if (it != localUsers.end() && sent.insert(it->uid).second) users.emplace_back(it->toJson());
  }
  json::object out{{"type", kUserSyncApplyType}, {"decisions", std::move(rows)}};
  // The key is left out when there is nothing to send; the reader takes an absent list as empty.
  if (!users.empty()) out["users"] = std::move(users);
  return out;
}

// Only a real boolean true is a yes; a missing key, the number 1 or the text "true" is a no.
bool isUserSyncAccepted(const json::object& response) {
  const json::value* accepted = response.if_contains("accepted");
  return accepted && accepted->is_bool() && accepted->get_bool();
}

std::vector<RightsUser> parseUserListPayload(const json::object& message) {
  return readUsers(listOf(message, "users"));
}

std::vector<UserMappingDecision> parseUserSyncApply(const json::object& message) {
  std::vector<UserMappingDecision> decisions;
  if (const json::array* rows = listOf(message, "decisions"))
    for (const json::value& row : *rows) {
      if (!row.is_object()) throw FormatError("a decision must be an object");
      decisions.push_back(UserMappingDecision::fromJson(row));
    }
  return decisions;
}

std::vector<RightsUser> parseUserSyncApplyUsers(const json::object& message) {
  return readUsers(listOf(message, "users"));
}

// The chosen direction decides alone; the lastUpdate times are not compared. Rows are stored one
// by one, so an error partway leaves the earlier rows applied.
void applyUserSyncDecisions(const RightsAppStorage& storage, const std::vector<UserMappingDecision>& decisions,
                            const std::vector<RightsUser>& remoteUsers, const std::string& deviceDisplayName,
                            std::int64_t nowMs) {
  // A working copy that takes each row's edits, so a later row sees users that an earlier one
  // changed or created.
  std::vector<RightsUser> local = storage.loadUsers();
  // Copied because firstWithUid takes a list it may hand out mutable pointers into.
  std::vector<RightsUser> remote = remoteUsers;
  for (const UserMappingDecision& decision : decisions) {
    if (decision.direction == UserSyncDirection::unchanged) continue;
    RightsUser* localUser = firstWithUid(local, decision.localUid);
    const RightsUser* remoteUser = firstWithUid(remote, decision.remoteUid);
    if (decision.direction == UserSyncDirection::localToRemote) {
      // For this direction the local record keeps its content and only learns the peer's uid, so
      // the next mapping finds the pair. A row whose local user is gone is skipped.
      if (!localUser) continue;
      if (decision.remoteUid &&
          std::ranges::find(localUser->knownUids, *decision.remoteUid) == localUser->knownUids.end())
        localUser->knownUids.push_back(*decision.remoteUid);
      storage.updateUser(*localUser);
      continue;
    }
    if (!remoteUser) continue;
    // No local partner means a new user. It gets a uid of its own, and the peer's uid goes into
    // knownUids, which is what links the two from then on.
    if (!decision.localUid) {
      RightsUser created;
      created.uid = newRightsUserUid();
      created.name = remoteUser->name;
      created.description = remoteUser->description;
      created.lastUpdate = nowMs;
      created.updatedOnDevice = deviceDisplayName;
      created.knownUids = {remoteUser->uid};
      local.push_back(std::move(created));
      storage.saveUsers(local);
      continue;
    }
    // A uid that was given but is no longer in the list is skipped; it does not create a user.
    if (!localUser) continue;
    localUser->name = remoteUser->name;
    localUser->description = remoteUser->description;
    // The time and device come from the peer along with the content, while a user created above is
    // stamped with this device's name and nowMs.
    localUser->lastUpdate = remoteUser->lastUpdate;
    localUser->updatedOnDevice = remoteUser->updatedOnDevice;
    if (std::ranges::find(localUser->knownUids, remoteUser->uid) == localUser->knownUids.end())
      localUser->knownUids.push_back(remoteUser->uid);
    storage.updateUser(*localUser);
  }
}

void applyReceivedUserSyncApply(const RightsAppStorage& storage, const json::object& message,
                                const std::string& deviceDisplayName, std::int64_t nowMs) {
  // Both read in full before anything changes.
  std::vector<UserMappingDecision> decisions = parseUserSyncApply(message);
  const std::vector<RightsUser> senders = parseUserSyncApplyUsers(message);
  // The sender's "local" is this device's "remote". A row with local "a", no remote and
  // localToRemote becomes no local, remote "a", remoteToLocal, so "a" is looked up among the
  // senders and created here.
  for (UserMappingDecision& decision : decisions) decision = decision.turned();
  applyUserSyncDecisions(storage, decisions, senders, deviceDisplayName, nowMs);
}

// Proposes pairs only: every row starts as unchanged, so applying the result as it stands does
// nothing. Local a, b and remote b, c give the rows a with none, b with b, and none with c.
std::vector<UserMappingDecision> initialUserMapping(const std::vector<RightsUser>& localUsers,
                                                    const std::vector<RightsUser>& remoteUsers) {
  const auto contains = [](const std::vector<std::string>& uids, const std::string& uid) {
    return std::find(uids.begin(), uids.end(), uid) != uids.end();
  };
  std::vector<UserMappingDecision> rows;
  std::vector<std::string> matched;
  for (const RightsUser& local : localUsers) {
    std::optional<std::string> paired;
    for (const RightsUser& remote : remoteUsers) {
      // Both sides' known uids are searched, because a pairing may be recorded on one device only.
      // The first match in the remote order wins.
      if (remote.uid == local.uid || contains(local.knownUids, remote.uid) || contains(remote.knownUids, local.uid)) {
        paired = remote.uid;
        break;
      }
    }
    // Two local users may pair with the same remote one; each gets its row, and the remote uid is
    // noted once.
    if (paired && !contains(matched, *paired)) matched.push_back(*paired);
    rows.push_back({local.uid, paired, UserSyncDirection::unchanged});
  }
  // What is left are remote users that no local user matched, each in a row without a local side.
  for (const RightsUser& remote : remoteUsers)
    if (!contains(matched, remote.uid)) rows.push_back({std::nullopt, remote.uid, UserSyncDirection::unchanged});
  return rows;
}

}  // namespace ostrel
