/*
 * Turns a user into its JSON form and back, and draws the uid for a new one. Reading demands a
 * text uid, lets the other members be absent, and refuses the whole entry when one of the plain
 * fields has the wrong kind. Only the custom fields are read leniently.
 */
#include "core/rights/rights_user.h"

#include <uuid/uuid.h>

#include "core/rights/rights_json.h"
#include "core/utils/json_text_form.h"

namespace ostrel {
namespace {

// A text, or absent or null (""); any other kind makes the entry unreadable.
bool readText(const json::object& object, std::string_view key, std::string& out) {
  // An absent member leaves `out` as it was, so the empty text comes from the fresh RightsUser
  // that fromJson fills.
  const json::value* value = findMember(object, key);
  if (!value) return true;
  if (!value->is_string()) return false;
  out = std::string(value->get_string());
  return true;
}

}  // namespace

json::object RightsUser::toJson() const {
  json::object out;
  out["uid"] = uid;
  out["name"] = name;
  out["description"] = description;
  out["last_update"] = lastUpdate;
  out["updated_on_device"] = updatedOnDevice;
  json::array known;
  for (const auto& id : knownUids) known.emplace_back(id);
  out["known_uids"] = std::move(known);
  // Leaving out an empty map loses nothing, since fromJson then leaves customFields empty as well.
  if (!customFields.empty()) {
    json::object fields;
    for (const auto& [key, value] : customFields) fields[key] = value;
    out["custom_fields"] = std::move(fields);
  }
  return out;
}

std::optional<RightsUser> RightsUser::fromJson(const json::value& value) {
  if (!value.is_object()) return std::nullopt;
  const json::object& object = value.get_object();
  RightsUser user;
  const json::value* uid = object.if_contains("uid");
  if (!uid || !uid->is_string()) return std::nullopt;
  user.uid = std::string(uid->get_string());
  if (!readText(object, "name", user.name) || !readText(object, "description", user.description) ||
      !readText(object, "updated_on_device", user.updatedOnDevice))
    return std::nullopt;
  // Absent keeps 0, but a value that is no integer refuses the user instead of passing for 0.
  if (const json::value* last = findMember(object, "last_update")) {
    auto millis = strictJsonInteger(*last);
    if (!millis) return std::nullopt;
    user.lastUpdate = *millis;
  }
  if (const json::value* known = findMember(object, "known_uids")) {
    if (!known->is_array()) return std::nullopt;
    // An id that is not a text is kept in its text form and does not refuse the user.
    for (const json::value& id : known->get_array()) user.knownUids.push_back(jsonTextForm(id));
  }
  // Written by no operation of ours, so a wrong shape costs only the fields.
  if (const json::value* fields = object.if_contains("custom_fields"); fields && fields->is_object()) {
    for (const auto& member : fields->get_object())
      user.customFields[std::string(member.key())] = jsonTextForm(member.value());
  }
  return user;
}

RightsUser RightsUser::copyWith(std::string newName, std::string newDescription, std::int64_t newLastUpdate,
                                std::string newUpdatedOnDevice) const {
  // Copying the whole object first means that a field added to RightsUser later is carried over
  // without a change here.
  RightsUser copy = *this;
  copy.name = std::move(newName);
  copy.description = std::move(newDescription);
  copy.lastUpdate = newLastUpdate;
  copy.updatedOnDevice = std::move(newUpdatedOnDevice);
  return copy;
}

std::string newRightsUserUid() {
  uuid_t bytes;
  // Asks for the random form outright, because uuid_generate may fall back to one built from the
  // time and the network address.
  uuid_generate_random(bytes);
  // 36 characters and the terminating zero that uuid_unparse_lower writes.
  char text[37];
  uuid_unparse_lower(bytes, text);
  return text;
}

}  // namespace ostrel
