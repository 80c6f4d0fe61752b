#pragma once

// The requests a paired extension sends inside its sealed session: "ping",
// "status", "search", "fill" and "unlock_request". Reads the open vaults and
// never changes them. While the app lock is on, the vaults count as closed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/bridge/extension_activity.h"
#include "core/bridge/extension_host_index.h"
#include "core/bridge/extension_pairing.h"
#include "core/bridge/extension_protocol.h"
#include "core/crypto/secure_bytes.h"
#include "core/utils/clock.h"
#include "core/utils/json_access.h"

namespace ostrel {
class OpenVaultList;
}

namespace ostrel::bridge {

inline constexpr std::int64_t kFillIntervalMs = 2000;

// What the handler reads of the program around it.
struct RequestHandlerContext {
  OpenVaultList* vaults = nullptr;
  const Clock* clock = &Clock::system();
  std::function<bool()> appLocked;
  // The plaintext the user revealed in this run of a protected field.
  std::function<std::optional<SecureBytes>(std::int64_t vaultIdHash, std::int64_t itemId, std::int64_t fieldId)>
      revealedPassword;
  std::function<void(ExtensionActivityEntry)> record;
};

// At most one fill per pairing and item every two seconds.
class FillRateLimiter {
 public:
  bool allow(std::string_view pairingId, const ParsedEntryId& entry, std::int64_t nowMs);

 private:
  std::unordered_map<std::string, std::int64_t> lastFill_;
};

class ExtensionRequestHandler {
 public:
  explicit ExtensionRequestHandler(RequestHandlerContext context) : context_(std::move(context)) {}

  // FormatError when "op" or "origin" is there but not a text, or "args" not
  // an object (the session answers its own internal error). Failures inside
  // an operation become the "internal" response.
  // "unlock_request" is answered with whether the program came to the front
  // with its lock screen: the caller does that first (a round trip to the
  // window) and hands the outcome in as unlockPrompted.
  ExtensionResponse handle(const PairedExtension& pairing, const json::object& request, bool unlockPrompted = false);
  // The request asks to show the lock screen (an "op" that is not a text is not).
  static bool asksToUnlock(const json::object& request) noexcept;

 private:
  ExtensionResponse status();
  ExtensionResponse search(const PairedExtension& pairing, const std::string& origin);
  ExtensionResponse fill(const PairedExtension& pairing, const std::string& origin, const json::object& args);
  ExtensionResponse unlockRequest(const PairedExtension& pairing, const std::string& origin, bool prompted);
  bool locked() const;
  void record(const PairedExtension& pairing, ExtensionActivityKind kind, std::optional<std::string> origin,
              std::optional<std::string> entryTitle, std::optional<std::string> detail);

  RequestHandlerContext context_;
  FillRateLimiter limiter_;
  BridgeHostIndexes indexes_;
};

}  // namespace ostrel::bridge
