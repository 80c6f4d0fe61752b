/*
 * Reduces page origins and stored URLs to comparable hosts and decides whether the two belong
 * together. extractHost gives a lower-case host, registrableDomainForHost shortens that to its
 * registrable domain, and the match functions compare the results. The domain functions depend on
 * the shared public suffix rules, so loadPublicSuffixRules has to run first; until then they find
 * no domain and report no match.
 */
#include "core/bridge/extension_origin_match.h"

#include "core/utils/text.h"

#include <libpsl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace ostrel::bridge {
namespace {

std::once_flag loadOnce;
psl_ctx_t* rules = nullptr;

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The length of "scheme://" at the start, or 0.
std::size_t schemePrefixLength(std::string_view text) {
  if (text.empty() || !isAsciiAlpha(text[0])) return 0;
  std::size_t i = 1;
  while (i < text.size() &&
         (isAsciiAlpha(text[i]) || isDigit(text[i]) || text[i] == '+' || text[i] == '.' || text[i] == '-'))
    ++i;
  return text.substr(i).starts_with("://") ? i + 3 : 0;
}

// An integer as a port: decimal digits with an optional sign, or 0x and hex digits.
bool isInteger(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return std::all_of(text.begin() + 2, text.end(), isHexDigit);
  return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

bool isIpv4(std::string_view host) {
  int groups = 0;
  std::size_t digits = 0;
  for (char c : host) {
    if (isDigit(c)) {
      // Checks only the form: four groups of one to three digits, with no upper limit of 255.
      if (++digits > 3) return false;
    } else if (c == '.') {
      if (digits == 0) return false;
      ++groups;
      digits = 0;
    } else {
      return false;
    }
  }
  return groups == 3 && digits > 0;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because tolower is undefined for negative char values
  // other than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool loadPublicSuffixRules() {
  // A load that returns null is not tried again, since call_once counts it as done; later calls
  // return false too.
  std::call_once(loadOnce, [] { rules = psl_latest(nullptr); });
  return rules != nullptr;
}

bool publicSuffixRulesLoaded() { return rules != nullptr; }

std::size_t firstPathOrQueryIndex(std::string_view text) {
  std::size_t index = text.size();
  // find returns npos for an absent character, which is larger than any size, so min ignores it.
  for (char c : {'/', '?', '#'}) index = std::min(index, text.find(c));
  return index;
}

std::optional<std::string> schemeOf(std::string_view origin) {
  origin = utils::trimAsciiSpace(origin);
  const std::size_t length = schemePrefixLength(origin);
  if (length == 0) return std::nullopt;
  return lower(origin.substr(0, length - 3));
}

std::optional<std::string> extractHost(std::string_view origin) {
  std::string_view text = utils::trimAsciiSpace(origin);
  if (text.empty()) return std::nullopt;
  text.remove_prefix(schemePrefixLength(text));
  const std::size_t at = text.find('@');
  // An '@' counts as the end of user info only before the path: in "a.com/@me" it belongs to the
  // path and the host stays a.com.
  if (at != std::string_view::npos && at < firstPathOrQueryIndex(text)) text.remove_prefix(at + 1);
  text = text.substr(0, firstPathOrQueryIndex(text));
  const std::size_t colon = text.rfind(':');
  // "Shop.example.com:8443" loses its port here. A colon not followed by an integer stays in the
  // text, and the character check below then refuses the host.
  if (colon != std::string_view::npos && colon >= 1 && colon + 1 < text.size() && isInteger(text.substr(colon + 1)))
    text = text.substr(0, colon);
  std::string host = lower(utils::trimAsciiSpace(text));
  if (host.empty()) return std::nullopt;
  const bool allowed = std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || isDigit(c) || c == '.' || c == '_' || c == '-';
  });
  // A single word such as "intranet" is refused; localhost is the one name accepted without a dot.
  if (!allowed || (host.find('.') == std::string::npos && host != "localhost")) return std::nullopt;
  return host;
}

std::optional<std::string> registrableDomainForHost(std::string_view host) {
  if (!rules) return std::nullopt;
  const std::string name = lower(utils::trimAsciiSpace(host));
  if (name.empty() || isIpv4(name)) return std::nullopt;
  // The result points into name, so it is copied before name goes. "shop.example.co.uk" gives
  // "example.co.uk", while "co.uk" alone is a public suffix and gives null.
  const char* domain = psl_registrable_domain(rules, name.c_str());
  if (!domain || *domain == '\0') return std::nullopt;
  return lower(domain);
}

bool hostMatches(std::string_view pageHost, std::string_view entryHost) {
  if (pageHost == entryHost) return true;
  // Subdomains match in one direction only: page login.example.com fits entry example.com, not the
  // reverse. The dot check reads index 17 - 11 - 1 = 5 there; for badexample.com it finds 'd' and
  // refuses.
  return pageHost.size() > entryHost.size() && pageHost.ends_with(entryHost) &&
         pageHost[pageHost.size() - entryHost.size() - 1] == '.';
}

bool registrableDomainMatches(std::string_view pageHost, std::string_view entryHost) {
  const std::optional<std::string> page = registrableDomainForHost(pageHost);
  // Two hosts without a registrable domain, such as IP addresses, must not count as equal here.
  if (!page) return false;
  const std::optional<std::string> entry = registrableDomainForHost(entryHost);
  return entry && *entry == *page;
}

bool schemeAllows(std::string_view pageOrigin, std::string_view entryUrl) {
  // An https entry requires an https page; an entry with another scheme or none accepts any page.
  if (schemeOf(entryUrl) != "https") return true;
  return schemeOf(pageOrigin) == "https";
}

}  // namespace ostrel::bridge
