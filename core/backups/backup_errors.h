#pragma once

// Failures of backup operations that screens tell apart: an unreachable
// location is never shown as a wrong password, a cancelled listing shows nothing.

#include <string>

#include "core/errors.h"

namespace ostrel {

class BackupError : public Error {
 public:
  enum class Code {
    passwordNotFound,       // no stored location password
    notReachable,           // the storage does not answer
    storedPasswordInvalid,  // the stored password no longer opens the flag
    wrongPassword,          // a typed password does not open the flag
    passwordRequired,       // an existing location needs its password
    vaultKeyMismatch,       // the location keeps another key for this vault
    vaultKeyUnreadable,     // the vault key file does not open with the password
    entryMissingVaultFile,
    localVaultNotFound,
    vaultNameTaken,
    invalidEntry,  // a version whose names or vault id the rules refuse
    missingKey,    // a read of a key that is not stored
    invalidKey,    // a key that leaves the location's root
    credentialsMissing,
    connection,       // the storage answered with an error
    storage,          // any other storage failure
    entryIncomplete,  // a version whose upload never finished, or that lacks a file its document names
    // The storage refused the location's keys (wrong, revoked).
    credentialsRefused,
  };
  BackupError(Code code, const std::string& message) : Error(message), code_(code) {}
  Code code() const noexcept { return code_; }

 private:
  Code code_;
};

// The caller's cancel test answered true during a listing.
class BackupListingCancelled : public CancelledError {};

}  // namespace ostrel
