#pragma once

// Standard base64 (RFC 4648 section 4, with padding), the form every text
// encoding of keys, nonces and sealed values uses.

#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/secure_bytes.h"

namespace ostrel {

std::string base64Encode(ByteView bytes);

// Strict decoding: standard alphabet, padding required, no white space, and
// unused trailing bits must be zero so every byte string has exactly one text
// form. Anything else gives nullopt.
std::optional<Bytes> base64Decode(std::string_view text);

// Base64url (RFC 4648 section 5) without "=" padding: vault ids and
// attachment names.
std::string base64UrlEncodeNoPadding(ByteView bytes);

}  // namespace ostrel
