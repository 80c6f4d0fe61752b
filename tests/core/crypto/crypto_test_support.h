/*
 * Converts between byte buffers and hex or plain text, so that tests can list inputs as literals
 * and compare results as readable strings.
 */
#pragma once

// Small helpers shared by the crypto tests.

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/crypto/secure_bytes.h"

namespace ostrel::crypto_test {

inline Bytes fromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length");
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex digit");
  };
  Bytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The first digit is the high half: "af" gives 10 << 4 | 15, which is 0xaf.
    out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return out;
}

// Writes lower-case digits, so expected strings must be lower case too.
inline std::string toHex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

// Copies the bytes, so the result may outlive the text.
inline Bytes bytesOf(std::string_view text) {
  const ByteView view = asBytes(text);
  return Bytes(view.begin(), view.end());
}

}  // namespace ostrel::crypto_test
