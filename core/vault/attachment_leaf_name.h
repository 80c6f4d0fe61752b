#pragma once

// Names of attached files inside a vault folder. A document names its
// attachments, so every name read from a document passes this rule before a
// path is built from it: only the generated form is accepted, which can never
// name the vault file, the id file, a key file, a side file or anything
// outside the folder.

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

inline constexpr std::size_t kAttachmentLeafNameRandomBytes = 16;
inline constexpr std::size_t kAttachmentLeafNameLength = 22;  // unpadded base64url of 16 bytes
inline constexpr const char* kInvalidAttachmentNameMessage = "invalid vault attachment name";

// 16 random bytes as unpadded base64url, redrawn in the rare case the text
// begins with "key_".
std::string newVaultAttachmentLeafName();

// The generated form: 22 characters of A-Z, a-z, 0-9, "-", "_", not beginning
// with "key_". No trimming.
bool isGeneratedAttachmentLeafName(std::string_view name) noexcept;

// The name trimmed of white space when it then has the generated form;
// FormatError("invalid vault attachment name") otherwise.
std::string assertVaultAttachmentLeafName(std::string_view name);

}  // namespace ostrel
