#pragma once

// Deterministic passwords from a remembered passphrase and a salt text (the
// site or service name): the same inputs give the same 44-character password
// on every device, with nothing stored.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace ostrel {

inline constexpr std::string_view kPassphraseDerivationSaltPrefix = "umber.lanternkeys-qtx/z7|";
inline constexpr std::uint32_t kPassphraseDerivationIterations = 100000;

// The passphrase is used exactly as typed; the salt text is trimmed of
// surrounding white space. ArgumentError("passphrase", "must not be empty").
std::string derivePasswordFromPassphrase(std::string_view passphrase, std::string_view saltText);

// Background-worker entry: "p" = passphrase, "s" = salt text (absent = "").
// ArgumentError "missing passphrase" when "p" is missing or empty.
std::string derivePasswordFromPassphraseCompute(const std::map<std::string, std::string>& args);

}  // namespace ostrel
