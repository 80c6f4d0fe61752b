/*
 * Sorts a QR text into a kind by its prefix and makes a shortened preview of it. classifyInboundQr
 * trims the text, tries the two join hosts through isOstrelJoinUri, then compares the other
 * prefixes in turn; the first match wins and no match gives unknown. The functions keep no state,
 * and a malformed text leads to a plain result, not an error.
 */
#include "core/sharing/inbound_qr.h"

#include <optional>

#include "core/utils/text.h"

namespace ostrel {

namespace {

constexpr std::size_t kPreviewUnits = 500;

// Changes ASCII letters only, independent of the locale, and keeps the length.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query-component decoding ("+" is a space); none for a broken escape.
std::optional<std::string> decodeComponent(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      // Both digits must be present: "%41" decodes to 4 * 16 + 1 = 65, "A", while "%4" at the end
      // is broken.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// Only the text's own host part is lowered before the comparison, so `host` must be given in lower
// case, as classifyInboundQr does.
bool isOstrelJoinUri(std::string_view text, std::string_view host) {
  const std::string trimmed = utils::trimText(text);
  std::string_view rest = trimmed;
  constexpr std::string_view kScheme = "ostrel://";
  if (rest.size() < kScheme.size() || lower(rest.substr(0, kScheme.size())) != kScheme) return false;
  rest.remove_prefix(kScheme.size());
  // The fragment goes first, so a "?" or "v=1" inside it cannot count as the query.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const std::size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  // No user info or port belongs in a join code's host part.
  if (lower(authority) != host) return false;
  const std::size_t question = rest.find('?');
  if (question == std::string_view::npos) return false;
  std::string_view query = rest.substr(question + 1);
  std::optional<std::string> version;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    const std::optional<std::string> key = decodeComponent(pair.substr(0, equals));
    // Each key is decoded, so "%76=1" counts as "v=1" and a broken escape in a key refuses the
    // whole text. Values of other keys are not decoded here.
    if (!key) return false;
    // The first "v" decides: "v=1&v=2" passes and "v=2&v=1" does not. A bare "v" reads as empty
    // and fails the final comparison.
    if (*key == "v" && !version) {
      version = equals == std::string_view::npos ? std::string() : decodeComponent(pair.substr(equals + 1));
      if (!version) return false;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return version == "1";
}

InboundQrKind classifyInboundQr(std::string_view text) {
  const std::string trimmed = utils::trimText(text);
  if (trimmed.empty()) return InboundQrKind::unknown;
  if (isOstrelJoinUri(trimmed, "p2p-join")) return InboundQrKind::p2pSync;
  if (isOstrelJoinUri(trimmed, "lan-join")) return InboundQrKind::lanSync;
  const std::string lowered = lower(trimmed);
  if (lowered.starts_with("otpauth://")) return InboundQrKind::totp;
  if (lowered.starts_with("wifi:")) return InboundQrKind::wifi;
  for (std::string_view coin : {"bitcoin:", "litecoin:", "ethereum:"}) {
    if (lowered.starts_with(coin)) return InboundQrKind::crypto;
  }
  if (lowered.starts_with("http://") || lowered.starts_with("https://")) return InboundQrKind::url;
  // Compared in the original case, unlike the prefixes above: "SSH-" gives unknown.
  if (trimmed.starts_with("ssh-")) return InboundQrKind::ssh;
  return InboundQrKind::unknown;
}

std::string inboundQrPreviewText(std::string_view trimmed) {
  const std::u16string units = utils::toUtf16(trimmed);
  // The limit counts UTF-16 units, so a character outside the basic plane uses two of the 500.
  if (units.size() <= kPreviewUnits) return std::string(trimmed);
  // Back to UTF-8 through the code points of the first 500 units; a
  // surrogate pair cut in two loses its first half, as a cut string would show it.
  std::u32string points;
  for (std::size_t i = 0; i < kPreviewUnits; ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 < kPreviewUnits && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        // For example 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        points += static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
        ++i;
      }
      continue;
    }
    // A low half reached here has no high half before it, so it is dropped.
    if (unit >= 0xDC00 && unit <= 0xDFFF) continue;
    points += unit;
  }
  return utils::toUtf8(points) + "…";
}

}  // namespace ostrel
