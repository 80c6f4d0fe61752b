#pragma once

// Which saved logins belong to the page an extension is on: page origins and
// stored URLs reduced to lower-case hosts, matched by host (the entry's host
// is the page's host or one of its parents) or by registrable domain (the
// public suffix plus one label, by the Public Suffix List through libpsl).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::bridge {

// Loads the newer of libpsl's built-in list and the system's publicsuffix
// data, once per process; false when neither could be had (registrable-domain
// matching is then off).
bool loadPublicSuffixRules();
bool publicSuffixRulesLoaded();

// The host of an origin or stored URL: scheme, user information, port, path,
// query and fragment dropped, lower-cased; none unless it is made of
// [a-z0-9._-] and holds a "." or is "localhost".
std::optional<std::string> extractHost(std::string_view origin);
// The index of the first "/", "?" or "#", else the text's length.
std::size_t firstPathOrQueryIndex(std::string_view text);
// The lower-cased scheme before "://", none without one.
std::optional<std::string> schemeOf(std::string_view origin);

// None for a single label, a public suffix itself, an IPv4 address, or while
// the rules are not loaded.
std::optional<std::string> registrableDomainForHost(std::string_view host);

bool hostMatches(std::string_view pageHost, std::string_view entryHost);
bool registrableDomainMatches(std::string_view pageHost, std::string_view entryHost);

// A login saved for an https address is never offered to a page that is not
// https: its password would go out in the clear.
bool schemeAllows(std::string_view pageOrigin, std::string_view entryUrl);

}  // namespace ostrel::bridge
