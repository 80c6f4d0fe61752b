/*
 * Carries JSON text inside an ordinary JSON string, marked by a token at its front, so that
 * parsing can wait until the content is needed. Packing writes the token and then the text; the
 * readers test for the token first, and unpacking parses what follows it.
 */
#include "core/utils/packed_json.h"

#include <boost/json/basic_parser_impl.hpp>

#include <array>
#include <cstring>
#include <random>

#include "core/errors.h"

namespace ostrel::utils {
namespace {

constexpr std::size_t kTokenSize = 16;

// ASCII, so a packed string stays valid UTF-8 wherever it is looked at.
const std::array<char, kTokenSize>& token() {
  // Drawn once per process, on first use, so a packed string is recognised only by the process
  // that made it and should not be stored as it is.
  static const std::array<char, kTokenSize> value = [] {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::array<char, kTokenSize> out{};
    out[0] = '\x01';
    for (std::size_t i = 1; i < kTokenSize; ++i) out[i] = kChars[device() % (sizeof kChars - 1)];
    return out;
  }();
  return value;
}

}  // namespace

std::string_view packedJsonToken() noexcept { return std::string_view(token().data(), kTokenSize); }

bool isPackedJson(const json::value& value) noexcept {
  if (!value.is_string()) return false;
  const json::string& text = value.get_string();
  // The comparison is strict: a token with no text after it does not count as packed.
  return text.size() > kTokenSize && std::memcmp(text.data(), token().data(), kTokenSize) == 0;
}

std::string_view packedJsonText(const json::value& value) noexcept {
  if (!isPackedJson(value)) return {};
  const json::string& text = value.get_string();
  return std::string_view(text.data() + kTokenSize, text.size() - kTokenSize);
}

json::string packJsonText(std::string_view text, json::storage_ptr storage) {
  json::string packed = packedJsonWithRoom(text.size(), std::move(storage));
  std::memcpy(packed.data() + kTokenSize, text.data(), text.size());
  return packed;
}

json::string packedJsonWithRoom(std::size_t size, json::storage_ptr storage) {
  json::string packed(std::move(storage));
  packed.reserve(kTokenSize + size);
  packed.append(json::string_view(token().data(), kTokenSize));
  // The added characters are not initialised, so the caller has to fill them, as packJsonText
  // does.
  packed.grow(size);
  return packed;
}

void unpackJson(json::value& value) {
  if (!isPackedJson(value)) return;
  // Parsed into a separate value because the text lies inside value itself. If parsing raises,
  // value is unchanged. Using the same storage lets the move below take over the result without
  // copying.
  json::value parsed = parseJson(packedJsonText(value), value.storage());
  value = std::move(parsed);
}

json::value unpackedJson(const json::value& value, json::storage_ptr storage) {
  if (!isPackedJson(value)) return json::value(value, std::move(storage));
  return parseJson(packedJsonText(value), std::move(storage));
}

bool isValidJsonText(std::string_view text, std::size_t maxDepth) noexcept {
  json::parse_options options;
  options.max_depth = maxDepth;
  json::basic_parser<IgnoredJsonEvents> parser(options);
  json::error_code ec;
  // The false says that no more text follows. Characters left after a complete document, as in "{}
  // x", show up as a shorter count.
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  return !ec && used == text.size();
}

}  // namespace ostrel::utils
