#include "core/sync/p2p_join_qr_payload.h"

#include <map>

#include "core/crypto/os_random.h"
#include "core/errors.h"
#include "core/utils/text.h"

namespace ostrel {
using utils::toUpperText;
using utils::trimText;
namespace {

constexpr std::string_view kScheme = "ostrel";
constexpr std::string_view kHost = "p2p-join";

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// The scheme of an RFC 3986 URI (lower-cased), or none when the text does
// not start with one or holds characters a URI never does.
std::optional<std::string> uriScheme(std::string_view text) {
  if (text.empty() || !isAlpha(text.front())) return std::nullopt;
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' ||
        c == '|' || c == '}')
      return std::nullopt;
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return lowerAscii(text.substr(0, colon));
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Query-component decoding ("+" is a space); none for a broken escape.
std::optional<std::string> decodeComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string encodeComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

struct JoinUri {
  std::map<std::string, std::string> query;  // the first value of each name
};

// An ostrel://p2p-join URI (scheme and host compared case-insensitively),
// with its decoded query; none for anything else.
std::optional<JoinUri> readJoinUri(std::string_view raw) {
  const std::string text = trimText(raw);
  const auto scheme = uriScheme(text);
  if (!scheme || *scheme != kScheme) return std::nullopt;
  std::string_view rest = std::string_view(text).substr(kScheme.size() + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  const std::size_t authorityEnd = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, authorityEnd);
  if (lowerAscii(authority) != kHost) return std::nullopt;
  JoinUri uri;
  if (authorityEnd == std::string_view::npos) return uri;
  std::string_view after = rest.substr(authorityEnd);
  if (after.front() == '/') {
    const std::size_t question = after.find('?');
    if (after.substr(0, question) != "/") return std::nullopt;  // no path
    if (question == std::string_view::npos) return uri;
    after = after.substr(question);
  }
  std::string_view query = after.substr(1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const auto name = decodeComponent(pair.substr(0, eq));
    const auto value = decodeComponent(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    uri.query.emplace(*name, *value);
  }
  return uri;
}

std::string param(const JoinUri& uri, const std::string& name) {
  const auto it = uri.query.find(name);
  return it == uri.query.end() ? std::string() : it->second;
}

}  // namespace

std::string generateP2pSessionCode() {
  OsRandom random;
  std::string code;
  for (std::size_t i = 0; i < kP2pSessionCodeLength; ++i)
    code.push_back(kP2pSessionCodeAlphabet[random.below(static_cast<std::uint32_t>(kP2pSessionCodeAlphabet.size()))]);
  return code;
}

bool isP2pSessionCode(std::string_view code) noexcept {
  if (code.size() != kP2pSessionCodeLength) return false;
  for (char c : code)
    if (kP2pSessionCodeAlphabet.find(c) == std::string_view::npos) return false;
  return true;
}

bool isValidSignalingUrl(std::string_view url) noexcept {
  try {
    const auto scheme = uriScheme(url);
    return scheme && (*scheme == "ws" || *scheme == "wss");
  } catch (...) {
    return false;
  }
}

std::string buildP2pSyncJoinQrPayload(std::string_view code, std::string_view serverUrl) {
  const std::string upperCode = toUpperText(trimText(code));
  const std::string url = trimText(serverUrl);
  if (url.empty() || !isValidSignalingUrl(url) || !isP2pSessionCode(upperCode))
    throw ArgumentError("inputs", "Invalid P2P sync join QR inputs");
  return std::string(kScheme) + "://" + std::string(kHost) + "?v=1&server=" + encodeComponent(url) +
         "&code=" + encodeComponent(upperCode);
}

bool isP2pSyncJoinQrPayload(std::string_view text) noexcept {
  try {
    const auto uri = readJoinUri(text);
    return uri && param(*uri, "v") == "1" && uri->query.contains("v");
  } catch (...) {
    return false;
  }
}

std::optional<P2pSyncJoinQrPayload> parseP2pSyncJoinQrPayload(std::string_view text) noexcept {
  try {
    const auto uri = readJoinUri(text);
    if (!uri || param(*uri, "v") != "1") return std::nullopt;
    P2pSyncJoinQrPayload payload{trimText(param(*uri, "server")), toUpperText(trimText(param(*uri, "code")))};
    if (!isValidSignalingUrl(payload.serverUrl) || !isP2pSessionCode(payload.code)) return std::nullopt;
    return payload;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace ostrel
