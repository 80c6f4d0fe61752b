/*
 * Draws random attachment names and checks given ones with one shared rule, so a fresh name also
 * passes the later check.
 */
#include "core/vault/attachment_leaf_name.h"

#include <algorithm>

#include "core/crypto/base64.h"
#include "core/crypto/encryption.h"
#include "core/errors.h"
#include "core/utils/text.h"
#include "core/vault/vault_paths.h"

namespace ostrel {

std::string newVaultAttachmentLeafName() {
  for (;;) {
    // 128 bits at 6 a character fill 21 characters and leave 2 bits for the 22nd.
    std::string name = base64UrlEncodeNoPadding(generateRandomBytes(kAttachmentLeafNameRandomBytes));
    if (isGeneratedAttachmentLeafName(name)) return name;
  }
}

bool isGeneratedAttachmentLeafName(std::string_view name) noexcept {
  if (name.size() != kAttachmentLeafNameLength || name.starts_with(kPasswordKeyFilePrefix)) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string assertVaultAttachmentLeafName(std::string_view name) {
  // Callers should build paths from the returned text, since the argument may still carry outer
  // white space.
  std::string trimmed = utils::trimText(name);
  if (!isGeneratedAttachmentLeafName(trimmed)) throw FormatError(kInvalidAttachmentNameMessage);
  return trimmed;
}

}  // namespace ostrel
