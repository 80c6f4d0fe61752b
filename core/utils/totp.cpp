/*
 * Turns one-time password setup text, either an otpauth URI or a bare Base32 secret, into a
 * configuration and computes time-based codes from it. TotpConfig::parse splits a URI, reads its
 * query and label and hands the secret to decodeTotpBase32; a bare secret skips those steps and is
 * stored inside a URI built around it. A code is an HMAC over the number of periods since the Unix
 * epoch, so codeAt needs nothing but the parsed fields and a time. Refused input leaves through
 * fail with a reason. Buffers that carry the secret are mostly sized up front, because growing one
 * would free an unwiped copy.
 */
#include "core/utils/totp.h"

#include "core/utils/text.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <charconv>
#include <chrono>
#include <initializer_list>
#include <map>
#include <span>
#include <vector>

namespace ostrel {
namespace {

// A character's position is its 5-bit value: A is 0, Z is 25, 2 is 26 and 7 is 31. The table has
// capitals only, so letters must be raised before the lookup.
constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
// Nothing stands between the slash and the query, so a stored bare secret parses back with neither
// issuer nor account.
constexpr std::string_view kBareSecretUriPrefix = "otpauth://totp/?secret=";

[[noreturn]] void fail(TotpParseReason reason, std::string message) {
  throw TotpParseError(reason, std::move(message));
}

// Joined by appending: "literal" + std::string trips a false -Wstringop-overflow in g++ 12 at -O3.
std::string concat(std::initializer_list<std::string_view> parts) {
  // The views may point at temporaries such as std::to_string(i). Those live until the caller's
  // full expression ends, and by then the joined text owns its characters.
  std::string text;
  for (std::string_view part : parts) text.append(part);
  return text;
}

std::string quotedText(std::string_view text) { return concat({"\"", text, "\""}); }

// One UTF-8 code point from the front of text; a malformed byte counts as one
// character of its own.
struct CodePoint {
  // U+FFFD together with size 1 marks a malformed byte. A real U+FFFD in the text has size 3, and
  // formDecode tells the two apart by that.
  char32_t value;
  std::size_t size;
};

// The text must not be empty, as its first byte is read unchecked. The size returned is at least
// 1, so a caller's loop that removes it from the front comes to an end.
CodePoint nextCodePoint(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1};
  // The lead byte tells the length. 0x80 to 0xBF are continuation bytes, which cannot start a
  // character, and get 0.
  std::size_t size = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (size == 0 || b0 > 0xF4 || text.size() < size) return {0xFFFD, 1};
  // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
  // 0x07 for four.
  char32_t cp = b0 & (0x7F >> size);
  for (std::size_t i = 1; i < size; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  // The smallest code point that needs each length, indexed by length. 0xC0 0x80 decodes to 0,
  // below the 0x80 for two bytes, and is refused as overlong.
  static constexpr char32_t kMinForSize[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinForSize[size] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, size};
}

// Malformed bytes are not white space and stay in, so decodeTotpBase32 still sees and refuses
// them.
std::string removeWhiteSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());  // a grown buffer would leave a copy behind
  while (!text.empty()) {
    const CodePoint cp = nextCodePoint(text);
    if (!utils::isUnicodeWhiteSpace(cp.value)) out.append(text.substr(0, cp.size));
    text.remove_prefix(cp.size);
  }
  return out;
}

// Touches only the bytes of a to z, so the locale has no say and the bytes of multi-byte UTF-8
// characters stay intact.
std::string asciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return out;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// -1 for anything that is not a hex digit, so callers can test the sign before they combine two
// values.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; nullopt for a malformed escape or bytes that are not UTF-8.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%4" at the end is refused, while "%41" just fits
      // and gives "A".
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += char(hi * 16 + lo);
      i += 2;
    } else {
      out += (plusIsSpace && c == '+') ? ' ' : c;
    }
  }
  // Checked on the decoded bytes, since one character may be spread over several escapes.
  if (!utils::isValidUtf8(out)) return std::nullopt;
  return out;
}

// Form decoding of one query component. A stray "%" stays as it is and bytes
// that are not UTF-8 become U+FFFD, so a sloppy issuer never sinks a usable setup.
std::string formDecode(std::string_view text) {
  // Reserved for the longest result: the secret's value comes through here,
  // and a grown buffer would leave an unwiped copy behind.
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A percent sign counts as an escape only with two hex digits behind it: "100%" stays as it
    // is, "%41" becomes "A".
    if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      bytes += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      bytes += c == '+' ? ' ' : c;
    }
  }
  std::string out;
  // A malformed byte grows into the three bytes of U+FFFD, so three times the input is the most
  // the result can need and it never reallocates.
  out.reserve(bytes.size() * 3);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const CodePoint cp = nextCodePoint(rest);
    if (cp.value == 0xFFFD && cp.size == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(rest.substr(0, cp.size));
    }
    rest.remove_prefix(cp.size);
  }
  secureWipe(bytes.data(), bytes.capacity());
  return out;
}

// Name to value, the last of a repeated name winning; "=value" without a name is skipped.
// The setup text holds the secret: one buffer that copies of a configuration
// share, wiped when the last of them goes.
std::shared_ptr<const std::string> wipedText(std::string text) {
  // The deleter may cast const away because the string itself was created non-const. It wipes the
  // whole capacity before freeing it.
  std::shared_ptr<const std::string> held(new std::string(std::move(text)), [](const std::string* shared) {
    auto* owned = const_cast<std::string*>(shared);
    secureWipe(owned->data(), owned->capacity());
    delete owned;
  });
  secureWipe(text.data(), text.capacity());  // what a short text kept in place
  return held;
}

// The query's values, wiped on release: one of them is the secret.
struct QueryParameters {
  QueryParameters() = default;
  QueryParameters(const QueryParameters&) = delete;
  QueryParameters& operator=(const QueryParameters&) = delete;
  ~QueryParameters() {
    for (auto& [name, value] : values) secureWipe(value.data(), value.capacity());
  }
  // std::less<> lets parse look names up by string_view without building a string for each lookup.
  std::map<std::string, std::string, std::less<>> values;
};

// Splits first and decodes afterwards, so an escaped "&" or "=" stays part of its value.
// "issuer=A%26B&digits=8&&=x&flag" gives issuer "A&B", digits "8" and an empty flag; the empty
// element and the nameless value leave nothing.
void readQueryParameters(std::string_view query, QueryParameters& into) {
  auto& params = into.values;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view element = query.substr(0, amp);
    // The first "=" ends the name, so Base32 padding at the end of a secret stays in the value.
    const std::size_t eq = element.find('=');
    if (eq == std::string_view::npos) {
      if (!element.empty()) params[formDecode(element)] = "";
    } else if (eq != 0) {
      params[formDecode(element.substr(0, eq))] = formDecode(element.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
}

// std::from_chars takes a minus but no plus, so one leading plus is removed here: "+30" gives 30,
// while "+-30" is refused.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "30s" is refused, and so is a number that does not fit 64
  // bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool isSchemeChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// path and query are views into the text given to splitUri and must not outlive it; scheme and
// host are lowered copies.
struct UriParts {
  std::string scheme;  // lower case; empty when there is none
  bool hasAuthority = false;
  std::string host;  // lower case
  std::string_view path;
  std::string_view query;
};

// The generic syntax of RFC 3986, read leniently: only a broken scheme, port or
// IP literal is refused; other characters are taken as they are.
UriParts splitUri(std::string_view text) {
  UriParts parts;
  // A colon ends a scheme only when it comes before any slash, question mark or hash; otherwise
  // the text has no scheme.
  const std::size_t schemeEnd = text.find_first_of(":/?#");
  if (schemeEnd != std::string_view::npos && text[schemeEnd] == ':') {
    if (schemeEnd == 0) fail(TotpParseReason::invalidUri, "Invalid empty scheme at position 0");
    for (std::size_t i = 0; i < schemeEnd; ++i) {
      if (!isSchemeChar(text[i], i == 0)) {
        fail(TotpParseReason::invalidUri, concat({"Invalid character in scheme at position ", std::to_string(i)}));
      }
    }
    parts.scheme = asciiLower(text.substr(0, schemeEnd));
    text.remove_prefix(schemeEnd + 1);
  }
  if (text.substr(0, 2) == "//") {
    parts.hasAuthority = true;
    text.remove_prefix(2);
    const std::size_t end = text.find_first_of("/?#");
    std::string_view authority = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end);
    // Drops user information; the last "@" counts, so one inside that part does no harm.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    // A bracketed IP literal contains colons itself, so it is cut at "]" before a port is looked
    // for.
    if (!host.empty() && host.front() == '[') {
      const std::size_t close = host.find(']');
      if (close == std::string_view::npos) fail(TotpParseReason::invalidUri, "Missing \"]\" to end the IP literal");
      authority.remove_prefix(close + 1);
      host = host.substr(0, close + 1);
      if (!authority.empty() && authority.front() != ':') {
        fail(TotpParseReason::invalidUri, "Unexpected character after the IP literal");
      }
    } else {
      const std::size_t colon = host.find(':');
      authority = colon == std::string_view::npos ? std::string_view{} : host.substr(colon);
      host = host.substr(0, colon);
    }
    if (!authority.empty()) {
      // Skips the colon. The port is checked for digits and then dropped; an empty one passes.
      for (char c : authority.substr(1)) {
        if (c < '0' || c > '9') fail(TotpParseReason::invalidUri, "Invalid port");
      }
    }
    parts.host = asciiLower(percentDecode(host, false).value_or(std::string(host)));
  }
  // The fragment goes first, so a question mark inside it cannot start a query.
  const std::size_t fragment = text.find('#');
  text = text.substr(0, fragment);
  const std::size_t question = text.find('?');
  parts.path = text.substr(0, question);
  parts.query = question == std::string_view::npos ? std::string_view{} : text.substr(question + 1);
  return parts;
}

// A label with a broken escape is kept undecoded instead of being refused. The outer std::string
// copies the trimmed view before the temporary it points into is gone.
std::string decodeLabelPart(std::string_view part) {
  return std::string(utils::trimTextView(percentDecode(part, false).value_or(std::string(part))));
}

// SHA-1 stands for every other name; parse lets only SHA1, SHA256 and SHA512 through.
const EVP_MD* digestFor(const std::string& algorithm) {
  if (algorithm == "SHA256") return EVP_sha256();
  if (algorithm == "SHA512") return EVP_sha512();
  return EVP_sha1();
}

// C++ division rounds towards zero, which would fold times just before 1970 into period 0. With -1
// and 30 the quotient 0 is lowered to -1. b must not be 0.
std::int64_t floorDivide(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

std::string_view totpParseReasonName(TotpParseReason reason) noexcept {
  // Has no default label, so a compiler can warn when a new reason lacks its name here.
  switch (reason) {
    case TotpParseReason::empty:
      return "empty";
    case TotpParseReason::invalidUri:
      return "invalidUri";
    case TotpParseReason::unsupportedScheme:
      return "unsupportedScheme";
    case TotpParseReason::hotpUnsupported:
      return "hotpUnsupported";
    case TotpParseReason::missingSecret:
      return "missingSecret";
    case TotpParseReason::invalidSecret:
      return "invalidSecret";
    case TotpParseReason::invalidAlgorithm:
      return "invalidAlgorithm";
    case TotpParseReason::invalidDigits:
      return "invalidDigits";
    case TotpParseReason::invalidPeriod:
      return "invalidPeriod";
  }
  return "unknown";
}

// The base class is built first and reads message there; only afterwards is it moved into
// message_. Moving it earlier would empty what().
TotpParseError::TotpParseError(TotpParseReason reason, std::string message)
    : Error(concat({"TotpParseError(", totpParseReasonName(reason), "): ", message})),
      reason_(reason),
      message_(std::move(message)) {}

// Gathers 5 bits per character and emits a byte whenever 8 are pending. "ME" is 12 and 4, so bits
// becomes 388 with 10 pending; 388 >> 2 is 97, one byte, and 2 bits are dropped. A lone character
// yields no byte and is refused.
SecureBytes decodeTotpBase32(std::string_view text) {
  std::string cleaned;
  cleaned.reserve(text.size());  // never grown, so no copy is left behind
  while (!text.empty()) {
    const CodePoint cp = nextCodePoint(text);
    if (!utils::isUnicodeWhiteSpace(cp.value) && cp.value != '=') cleaned.append(text.substr(0, cp.size));
    text.remove_prefix(cp.size);
  }
  if (cleaned.empty()) fail(TotpParseReason::invalidSecret, "Empty base32 secret");
  for (char& c : cleaned)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');

  // Whole bytes only: n characters produce exactly n * 5 / 8 rounded down, so the writes below
  // stay inside the buffer.
  SecureBytes buffer(cleaned.size() * 5 / 8);
  std::size_t produced = 0;
  std::uint32_t bits = 0;
  int pending = 0;
  std::string_view rest = cleaned;
  while (!rest.empty()) {
    const CodePoint cp = nextCodePoint(rest);
    // A longer character can't be in the alphabet, and a malformed byte of size 1 isn't found
    // there either.
    const std::size_t index = cp.size == 1 ? kBase32Alphabet.find(rest[0]) : std::string_view::npos;
    if (index == std::string_view::npos) {
      // The character is part of the secret, so the text does not name it.
      secureWipe(cleaned.data(), cleaned.size());
      fail(TotpParseReason::invalidSecret, "Invalid base32 character");
    }
    bits = (bits << 5) | std::uint32_t(index);
    pending += 5;
    if (pending >= 8) {
      pending -= 8;
      buffer[produced++] = std::uint8_t(bits >> pending);
      // Keeps only the bits not yet written, at most 7, so the next shift by 5 cannot overflow.
      bits &= (1U << pending) - 1;
    }
    rest.remove_prefix(cp.size);
  }
  secureWipe(cleaned.data(), cleaned.size());
  if (produced == 0) fail(TotpParseReason::invalidSecret, "Decoded base32 secret is empty");
  return SecureBytes(ByteView(buffer.data(), produced));
}

// Throws TotpParseError for input it refuses. Optional parameters that are absent or blank keep
// the defaults of SHA1, 6 digits and 30 seconds; present but unsupported ones are refused, because
// a guess would yield wrong codes.
TotpConfig TotpConfig::parse(std::string_view text) {
  const std::string_view trimmed = utils::trimTextView(text);
  if (trimmed.empty()) fail(TotpParseReason::empty, "Empty input");

  TotpConfig config;
  // Only the scheme is looked at: a lowered copy of the whole text would hold the secret.
  const std::string scheme = asciiLower(trimmed.substr(0, 8));
  // Text with "://" but another scheme still takes the URI path, so it is reported as an
  // unsupported scheme and not as a bad secret.
  if (scheme != "otpauth:" && trimmed.find("://") == std::string_view::npos) {
    std::string secret = removeWhiteSpace(trimmed);
    if (secret.empty()) fail(TotpParseReason::empty, "Empty input");
    try {
      // Decoding comes before the URI is built: what passes holds only Base32 characters and "=",
      // which need no escaping in a query.
      config.secret_ = std::make_shared<const SecureBytes>(decodeTotpBase32(secret));
    } catch (...) {
      secureWipe(secret.data(), secret.capacity());
      throw;
    }
    std::string uri;
    // Reserved for the full length, so appending the secret does not move the buffer and leave a
    // copy.
    uri.reserve(kBareSecretUriPrefix.size() + secret.size());
    uri.append(kBareSecretUriPrefix).append(secret);
    secureWipe(secret.data(), secret.capacity());
    for (char& c : std::span(uri).subspan(kBareSecretUriPrefix.size()))
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    config.uri_ = wipedText(std::move(uri));
    return config;
  }

  // The parts point into trimmed, and so into the caller's text, which stays alive throughout
  // parse.
  const UriParts uri = splitUri(trimmed);
  if (uri.scheme != "otpauth")
    fail(TotpParseReason::unsupportedScheme, concat({"Expected otpauth:// scheme, got ", quotedText(uri.scheme)}));
  if (uri.host == "hotp") fail(TotpParseReason::hotpUnsupported, "HOTP (counter-based) URIs are not supported");
  if (uri.host != "totp") {
    fail(TotpParseReason::unsupportedScheme, concat({"Expected otpauth://totp/, got otpauth://", uri.host, "/"}));
  }

  QueryParameters params;
  readQueryParameters(uri.query, params);
  // Returns views into params, valid while it lives and is not changed.
  const auto param = [&](std::string_view name) -> std::optional<std::string_view> {
    const auto it = params.values.find(name);
    if (it == params.values.end()) return std::nullopt;
    return std::string_view(it->second);
  };

  const auto secret = param("secret");
  if (!secret || utils::trimTextView(*secret).empty())
    fail(TotpParseReason::missingSecret, concat({"Missing ", quotedText("secret"), " parameter"}));
  config.secret_ = std::make_shared<const SecureBytes>(decodeTotpBase32(*secret));

  if (const auto algorithm = param("algorithm"); algorithm && !utils::trimTextView(*algorithm).empty()) {
    // Letter case does not matter: "sha256" is stored as "SHA256", the spelling digestFor compares
    // with.
    const std::string name = asciiUpper(utils::trimTextView(*algorithm));
    if (name != "SHA1" && name != "SHA256" && name != "SHA512") {
      fail(TotpParseReason::invalidAlgorithm, concat({"Unsupported algorithm ", quotedText(*algorithm)}));
    }
    config.algorithm_ = name;
  }
  if (const auto digits = param("digits"); digits && !utils::trimTextView(*digits).empty()) {
    const auto value = parseInteger(utils::trimTextView(*digits));
    if (!value || *value < 6 || *value > 8) {
      fail(TotpParseReason::invalidDigits,
           concat({"Unsupported digits ", quotedText(*digits), " (must be 6, 7 or 8)"}));
    }
    config.digits_ = int(*value);
  }
  if (const auto period = param("period"); period && !utils::trimTextView(*period).empty()) {
    const auto value = parseInteger(utils::trimTextView(*period));
    // At least 1, because codeAt and secondsRemainingAt divide by the period.
    if (!value || *value < 1) fail(TotpParseReason::invalidPeriod, concat({"Invalid period ", quotedText(*period)}));
    config.period_ = *value;
  }

  std::string_view label = uri.path;
  if (label.starts_with('/')) label.remove_prefix(1);
  std::optional<std::string> labelIssuer;
  std::string account;
  // The first colon parts issuer from account: "Acme:ann" gives both, "ann" only an account. Blank
  // parts count as absent.
  if (const std::size_t colon = label.find(':'); colon == std::string_view::npos) {
    account = decodeLabelPart(label);
  } else {
    std::string issuer = decodeLabelPart(label.substr(0, colon));
    if (!issuer.empty()) labelIssuer = std::move(issuer);
    account = decodeLabelPart(label.substr(colon + 1));
  }
  // The issuer parameter wins over the one in the label.
  if (const auto issuer = param("issuer"); issuer && !utils::trimTextView(*issuer).empty()) {
    config.issuer_ = std::string(utils::trimTextView(*issuer));
  } else {
    config.issuer_ = labelIssuer;
  }
  if (!account.empty()) config.account_ = std::move(account);
  config.uri_ = wipedText(std::string(trimmed));
  return config;
}

// With a period of 30, 59000 ms is second 59 and counter 1; 60000 ms starts counter 2. The same
// counter gives the same code.
std::string TotpConfig::codeAt(std::int64_t unixMillis) const {
  // floor(ms / (period * 1000)) without the product, which could overflow for a huge period.
  const std::int64_t counter = floorDivide(floorDivide(unixMillis, 1000), period_);
  std::array<std::uint8_t, 8> message{};
  // The counter goes in as 8 bytes, highest first: the shift runs from 56 down to 0.
  for (int i = 0; i < 8; ++i) message[std::size_t(i)] = std::uint8_t(std::uint64_t(counter) >> (56 - 8 * i));

  std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
  unsigned int macLength = 0;
  if (HMAC(digestFor(algorithm_), secret_->data(), int(secret_->size()), message.data(), message.size(), mac.data(),
           &macLength) == nullptr) {
    throw Error("HMAC failed");
  }
  // The low 4 bits of the last byte choose where to read, 0 to 15. Four bytes from there end at
  // index 18 at most, inside even the 20 bytes of SHA-1.
  const std::size_t offset = mac[macLength - 1] & 0x0F;
  // The top bit is masked off, so the value stays below 2^31 and has no sign to dispute.
  const std::uint32_t value = (std::uint32_t(mac[offset] & 0x7F) << 24) | (std::uint32_t(mac[offset + 1]) << 16) |
                              (std::uint32_t(mac[offset + 2]) << 8) | std::uint32_t(mac[offset + 3]);
  secureWipe(mac.data(), mac.size());
  std::uint32_t modulus = 1;
  for (int i = 0; i < digits_; ++i) modulus *= 10;
  std::string code = std::to_string(value % modulus);
  // Puts back leading zeros the number lost: 5000042 with 6 digits leaves 42, shown as "000042".
  return std::string(std::size_t(digits_) - code.size(), '0') + code;
}

// At second 59 with a period of 30, 29 seconds have passed and 1 remains; at second 60 the full 30
// remain. Rounding down keeps this true before 1970.
std::int64_t TotpConfig::secondsRemainingAt(std::int64_t unixMillis) const {
  const std::int64_t seconds = floorDivide(unixMillis, 1000);
  const std::int64_t into = seconds - floorDivide(seconds, period_) * period_;
  return period_ - into;
}

// Reads the clock on its own. For a code and a remaining time that belong together, read it once
// and pass that value to codeAt and secondsRemainingAt.
std::string TotpConfig::currentCode(const Clock& clock) const { return codeAt(clock.nowMs()); }

std::int64_t TotpConfig::secondsRemaining(const Clock& clock) const { return secondsRemainingAt(clock.nowMs()); }

}  // namespace ostrel
