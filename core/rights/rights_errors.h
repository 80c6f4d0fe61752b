#pragma once

#include "core/errors.h"

namespace ostrel {

// A rights record or side file is there but cannot be read. It is never taken
// for "no rights": callers refuse the exchange or the change and say so, and
// nothing overwrites the record until it reads again.
class RightsUnreadableError : public Error {
 public:
  using Error::Error;
};

inline constexpr const char* kUsersRecordUnreadableMessage = "The users record cannot be read";
inline constexpr const char* kDeviceMapUnreadableMessage = "The device-to-user map cannot be read";
inline constexpr const char* kDeviceMappingUnreadableMessage = "The user of this device cannot be read";
inline constexpr const char* kRightsKeyUnreadableMessage = "The rights key in secure storage cannot be read";
inline constexpr const char* kRightsFileUnreadableMessage = "The access rights of this vault cannot be read";
inline constexpr const char* kPolicyFileUnreadableMessage = "The sync policy of this vault cannot be read";
inline constexpr const char* kAuditFileUnreadableMessage = "The sync history of this vault cannot be read";

}  // namespace ostrel
