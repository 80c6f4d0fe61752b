/*
 * Builds the text for a receive QR code from an address, amount, label and network, all given as
 * free text. buildCryptoQrPayload maps the network to a URI scheme, gathers the parameters for
 * that scheme and joins them into one URI, with the parameters percent-encoded. Ethereum amounts
 * first go through a conversion to wei that works on decimal digits as text, so no floating-point
 * rounding can change them.
 */
#include "core/vault/blocks/crypto_receive_uri.h"

#include "core/utils/text.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace ostrel {

namespace {

// 2^256 - 1 as text, since no built-in integer type holds it; tryParseEthToWei compares digit
// strings against it.
constexpr std::string_view kUint256Max =
    "115792089237316195423570985008687907853269984665640564039457584007913129639935";
// Far beyond any valid amount, small enough that shifting never builds a
// huge text.
constexpr long kMaxScale = 200;
constexpr long kExponentCap = 1'000'000'000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Form-style query component: unreserved kept, space as "+", the rest as
// upper-case percent-encoded UTF-8 bytes.
std::string encodeQueryComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // The bound limits this to ASCII: in some locales isalnum accepts bytes from 0x80 up, which
    // must be escaped, so "é" gives %C3%A9.
    if (std::isalnum(c) && c < 0x80) {
      out += static_cast<char>(c);
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string composeSchemeAddress(std::string_view scheme, std::string_view address,
                                 const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out = std::string(scheme) + ":" + std::string(address);
  for (std::size_t i = 0; i < params.size(); ++i) {
    out += i == 0 ? '?' : '&';
    out += encodeQueryComponent(params[i].first) + "=" + encodeQueryComponent(params[i].second);
  }
  return out;
}

}  // namespace

// Keeps the number as digits and a power of ten: "1.5" becomes "15" with scale -1, then 17 after
// adding kEthDecimals, so 17 zeros follow and the result is 1500000000000000000.
std::optional<std::string> tryParseEthToWei(std::string_view amount) {
  std::string text = utils::trimText(amount);
  if (text.empty()) return std::nullopt;
  std::replace(text.begin(), text.end(), ',', '.');

  // [sign] digits [. digits] [e [sign] digits], at least one mantissa digit.
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string digits;
  long scale = 0;  // value = digits * 10^scale
  bool any = false;
  while (i < text.size() && isDigit(text[i])) {
    digits += text[i++];
    any = true;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) {
      digits += text[i++];
      --scale;
      any = true;
    }
  }
  if (!any) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) expNegative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    long exponent = 0;
    while (i < text.size() && isDigit(text[i])) {
      exponent = std::min(exponent * 10 + (text[i++] - '0'), kExponentCap);
    }
    scale += expNegative ? -exponent : exponent;
  }
  // Anything left unread makes the text invalid, such as the second mark in "1,000.5", which reads
  // "1.000.5" by now.
  if (i != text.size()) return std::nullopt;

  // For all zeros the search gives npos, and the min turns that into erasing everything, so empty
  // digits mean zero. The length comparison below also needs the leading zeros gone.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.empty() || negative) return std::nullopt;  // zero or below
  // Moving trailing zeros into the scale lets "1." followed by 19 zeros pass despite its 19
  // decimals; only nonzero digits below a wei are refused.
  while (digits.back() == '0') {
    digits.pop_back();
    ++scale;
  }
  scale += kEthDecimals;
  if (scale < 0) return std::nullopt;  // a fraction of a wei
  if (scale > kMaxScale) return std::nullopt;
  digits.append(static_cast<std::size_t>(scale), '0');
  // With equal length and no leading zeros, text order is numeric order.
  if (digits.size() > kUint256Max.size() || (digits.size() == kUint256Max.size() && digits > kUint256Max)) {
    return std::nullopt;
  }
  return digits;
}

std::optional<std::string> cryptoUriSchemeForNetworkLabel(std::string_view network) {
  const std::string n = utils::toLowerText(utils::trimText(network));
  if (n == "bitcoin" || n == "btc") return "bitcoin";
  if (n == "ethereum" || n == "eth") return "ethereum";
  if (n == "litecoin" || n == "ltc") return "litecoin";
  return std::nullopt;
}

std::string buildCryptoQrPayload(std::string_view address, std::string_view amount, std::string_view label,
                                 std::string_view network) {
  const std::string addr = utils::trimText(address);
  if (addr.empty()) return {};
  const auto scheme = cryptoUriSchemeForNetworkLabel(network);
  if (!scheme) return addr;

  const std::string amountText = utils::trimText(amount);
  const std::string labelText = utils::trimText(label);
  std::vector<std::pair<std::string, std::string>> params;
  if (*scheme == "ethereum") {
    if (!labelText.empty()) params.emplace_back("label", labelText);
    // An amount that does not convert only drops the value parameter; address and label stay.
    if (auto wei = tryParseEthToWei(amountText)) params.emplace_back("value", *wei);
  } else {
    if (!amountText.empty()) params.emplace_back("amount", amountText);
    if (!labelText.empty()) params.emplace_back("label", labelText);
  }
  return composeSchemeAddress(*scheme, addr, params);
}

}  // namespace ostrel
