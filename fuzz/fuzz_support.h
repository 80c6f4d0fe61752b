#pragma once

// Shared by the fuzz targets: the input as text, and the rule that a reader
// of outside bytes may only fail with the core's own errors. Anything else
// (a library exception, a crash) escapes and libFuzzer reports it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/crypto/secure_bytes.h"
#include "core/errors.h"

namespace ostrel::fuzz {

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

template <typename Read>
void expectCoreOutcome(Read&& read) {
  try {
    read();
  } catch (const Error&) {
  }
}

// The input split at its first byte's value: two independent parts.
inline std::pair<ByteView, ByteView> splitInput(ByteView input) {
  if (input.empty()) return {input, input};
  const std::size_t at = std::min<std::size_t>(input[0], input.size() - 1);
  return {input.subspan(1, at), input.subspan(1 + at)};
}

}  // namespace ostrel::fuzz
