#include "core/utils/passphrase_password_derivation.h"

#include <cstdint>

#include "core/crypto/base64.h"
#include "core/crypto/encryption.h"
#include "core/errors.h"

namespace ostrel {
namespace {

bool isWhiteSpace(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000 || cp == 0xFEFF;
}

// Length in bytes of the UTF-8 sequence that starts with this byte, or 0.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

std::uint32_t decodeAt(std::string_view text, std::size_t pos, std::size_t len) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  switch (len) {
    case 1:
      return byte(0);
    case 2:
      return (byte(0) & 0x1Fu) << 6 | (byte(1) & 0x3Fu);
    case 3:
      return (byte(0) & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
    default:
      return (byte(0) & 0x07u) << 18 | (byte(1) & 0x3Fu) << 12 | (byte(2) & 0x3Fu) << 6 | (byte(3) & 0x3Fu);
  }
}

}  // namespace

std::string_view trimUnicodeWhiteSpace(std::string_view text) {
  // From the front: step over whole code points while they are white space.
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t len = sequenceLength(static_cast<unsigned char>(text[begin]));
    if (len == 0 || begin + len > text.size() || !isWhiteSpace(decodeAt(text, begin, len))) break;
    begin += len;
  }
  // From the back: find the start of the last code point, test it, repeat.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::size_t len = sequenceLength(static_cast<unsigned char>(text[start]));
    if (len != end - start || !isWhiteSpace(decodeAt(text, start, len))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string derivePasswordFromPassphrase(std::string_view passphrase, std::string_view saltText) {
  if (passphrase.empty()) throw ArgumentError("passphrase", "must not be empty");
  std::string salt(kPassphraseDerivationSaltPrefix);
  salt += trimUnicodeWhiteSpace(saltText);
  const SecureBytes key = pbkdf2Sha256DerivedKey(passphrase, asBytes(salt), kPassphraseDerivationIterations);
  return base64Encode(key);
}

std::string derivePasswordFromPassphraseCompute(const std::map<std::string, std::string>& args) {
  const auto p = args.find("p");
  if (p == args.end() || p->second.empty()) throw ArgumentError("", "missing passphrase");
  const auto s = args.find("s");
  return derivePasswordFromPassphrase(p->second, s == args.end() ? std::string_view() : std::string_view(s->second));
}

}  // namespace ostrel
