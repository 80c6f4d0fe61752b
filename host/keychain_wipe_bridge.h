#pragma once

#include <functional>
#include <string>

#include "channels/binary_messenger.h"

namespace ostrel::host {

inline constexpr const char* kKeychainWipeChannel = "ostrel/keychain_wipe";

// What a wipe of the key store's entries left behind; empty when nothing.
struct KeychainWipeOutcome {
  bool complete = true;
  std::string failure;
};

// The host end of "ostrel/keychain_wipe". "deleteServiceItems" runs the
// wipe on a thread of its own (a D-Bus round trip: never on the UI thread,
// nor on the pool Qt paints with) and
// answers null once it is done. A wipe that leaves entries behind answers
// the error "keychain_wipe_incomplete", so the secure erase reports what
// stayed instead of claiming success.
void installKeychainWipeChannel(channels::BinaryMessenger& messenger, std::function<KeychainWipeOutcome()> wipe);

// The program's wipe: every Secret Service entry of its service, searched
// for again afterwards. With no Secret Service at all nothing was kept.
KeychainWipeOutcome wipeSecretServiceEntries();

}  // namespace ostrel::host
