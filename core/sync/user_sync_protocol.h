#pragma once

// Two devices in a peer-to-peer session align their lists of users: the
// initiator asks for the responder's users, its owner pairs them with the
// local ones, and each pair is applied on both sides. The messages travel in
// sealed, signed envelopes (peer_envelope.h); these are their inner objects.
//
// Everything received is checked before use: uids must have the shape of a
// uid, lists are capped, and a message that does not read raises FormatError
// with nothing applied. The initiator's users of its localToRemote rows
// travel in "user_sync_apply" ("users"), so that the responder can take them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/rights/rights_app_storage.h"
#include "core/rights/rights_user.h"
#include "core/utils/json_access.h"

namespace ostrel {

inline constexpr std::string_view kUserSyncRequestType = "user_sync_request";
inline constexpr std::string_view kUserSyncResponseType = "user_sync_response";
inline constexpr std::string_view kUserListPayloadType = "user_list_payload";
inline constexpr std::string_view kUserSyncApplyType = "user_sync_apply";
inline constexpr std::size_t kMaxSyncedUsers = 10'000;
inline constexpr std::size_t kMaxUidLength = 64;

enum class UserSyncDirection { unchanged, localToRemote, remoteToLocal };

std::string_view toString(UserSyncDirection direction);
// "localToRemote" and "remoteToLocal"; any other text, or none, is unchanged.
UserSyncDirection userSyncDirectionFromText(std::optional<std::string_view> text);

// One row of the mapping, seen from the device that made it.
struct UserMappingDecision {
  std::optional<std::string> localUid;
  std::optional<std::string> remoteUid;
  UserSyncDirection direction = UserSyncDirection::unchanged;

  // {"localUid", "remoteUid", "direction"}, nulls written.
  json::object toJson() const;
  // FormatError for a uid that is neither a text, null nor absent, a
  // "direction" that is neither a text nor null, or a uid of the wrong shape.
  static UserMappingDecision fromJson(const json::value& value);
  // The same row seen from the other device: uids and directions exchanged.
  UserMappingDecision turned() const;

  friend bool operator==(const UserMappingDecision&, const UserMappingDecision&) = default;
};

// 1 to 64 characters of letters, digits, "-" and "_".
bool isWellFormedUid(std::string_view uid) noexcept;

json::object buildUserSyncRequest();
// A device that cannot read its own users declines rather than leave the
// initiator waiting.
json::object buildUserSyncResponse(bool accepted = true);
json::object buildUserListPayload(const std::vector<RightsUser>& users);
// The decisions, and the local users named by its localToRemote rows.
json::object buildUserSyncApply(const std::vector<UserMappingDecision>& decisions,
                                const std::vector<RightsUser>& localUsers);

// True for a response whose "accepted" is true.
bool isUserSyncAccepted(const json::object& response);
// An absent or null "users" gives no user; one element that does not read
// fails the whole message.
std::vector<RightsUser> parseUserListPayload(const json::object& message);
std::vector<UserMappingDecision> parseUserSyncApply(const json::object& message);
// The users an apply message carries (an older peer sends none).
std::vector<RightsUser> parseUserSyncApplyUsers(const json::object& message);

// The rows a mapping starts from, every one unchanged: one per local user,
// paired with the first remote user that has its uid, is known to it or
// knows it, then one per remote user no local user was paired with.
std::vector<UserMappingDecision> initialUserMapping(const std::vector<RightsUser>& localUsers,
                                                    const std::vector<RightsUser>& remoteUsers);

// Changes this device's users by the decisions (seen from this device), the
// other device's users given. Store failures pass; decisions handled before
// stay applied.
void applyUserSyncDecisions(const RightsAppStorage& storage, const std::vector<UserMappingDecision>& decisions,
                            const std::vector<RightsUser>& remoteUsers, const std::string& deviceDisplayName,
                            std::int64_t nowMs);

// The responder's side of a received "user_sync_apply": the rows turned to
// this device, applied with the users the message carries.
void applyReceivedUserSyncApply(const RightsAppStorage& storage, const json::object& message,
                                const std::string& deviceDisplayName, std::int64_t nowMs);

}  // namespace ostrel
