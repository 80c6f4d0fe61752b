#pragma once

// The key that seals the rights side files of every vault on this device. It
// lives only in this device's key store, so the files read nowhere else.

#include <optional>
#include <string_view>

#include "core/crypto/secure_bytes.h"
#include "core/settings/secure_key_store.h"

namespace ostrel {

// Base64 text (standard, padded) of 32 random bytes.
inline constexpr std::string_view kRightsSidecarKeyEntry = "ostrel_rights_sidecar_key_v1";
inline constexpr std::size_t kRightsSidecarKeySize = 32;

class RightsSidecarKey {
 public:
  // The key; none only on a definite "no entry" (or an empty one).
  // KeyStoreError when the store cannot answer, and also for a store that
  // forgets its entries at exit: a key made there would leave files that the
  // next run cannot read. RightsUnreadableError when the entry holds no key.
  static std::optional<SecureBytes> read(const SecureKeyStore& store);
  // The key, or a new one stored first when there is definitely none. A
  // damaged entry is never replaced: every file sealed under it would be lost.
  static SecureBytes readOrCreate(const SecureKeyStore& store);
};

}  // namespace ostrel
