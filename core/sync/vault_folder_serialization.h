#pragma once

// A whole vault folder as one JSON text, for moving it between devices: for
// each file of the folder's top level, in listing order, "<name>": [bytes...]
// followed by "<name>_crc": lower-case hexadecimal SHA-256 of those bytes.
// The reader writes files whose names and contents a remote device chose, so
// it checks every name, keeps every file inside the target folder and checks
// every hash before writing.

#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel {

inline constexpr std::string_view kVaultTransferHashSuffix = "_crc";
// More entries than any vault folder holds; a text with more is refused.
inline constexpr std::size_t kMaxVaultTransferEntries = 100'000;

// The folder's files (no recursion). Raises IoError when the folder cannot be
// listed or an entry is not a regular file or cannot be read; dot-names
// (temporaries, retired and deletion names) are left out.
std::string serializeVaultFolder(const std::filesystem::path& folder);
// The same without the device-unlock key files ("key_la_…"), which open only
// on the device that made them: a vault sent as it is on disk. The password
// key files stay, so the copy opens with the vault's password.
std::string serializeVaultFolderFiltered(const std::filesystem::path& folder);

// Writes the entries of the text into the folder (created 0700 with its
// parents when missing), replacing files of the same names (files 0600).
// The text is streamed, never held as a document: it is checked whole first
// (valid JSON, an object, at most 2 * kMaxVaultTransferEntries members, no
// name twice), and nothing is written, nor the folder made, when it fails.
// Then, in text order, false (logged) at the first entry with an unsafe name,
// a path that leaves the folder, a value that is not a list of integers, a
// wrong or missing hash, or a failed write; entries written before it stay.
// Only the names a vault folder holds ("id", "vault", key files, attachment
// names) are installed; any other safe name is skipped with a warning. Never
// raises.
bool deserializeVaultFolder(std::string_view text, const std::filesystem::path& folder);

// Not empty, not "." or "..", and none of "..", "/", "\" or NUL.
bool isSafeVaultTransferEntryName(std::string_view name) noexcept;

}  // namespace ostrel
