#pragma once

// The ostrel://<kind>?… URIs of the join QR codes: a reader that splits one
// into its decoded query and a query-component encoder for building one.
// Every join payload (peer-to-peer, local network) reads through here.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

struct OstrelJoinUri {
  std::map<std::string, std::string> query;  // the first value of each name

  // The value of the name, empty when missing.
  std::string param(const std::string& name) const;
};

// The scheme of an RFC 3986 URI (lower-cased), or none when the text does
// not start with one or holds characters a URI never does.
std::optional<std::string> uriScheme(std::string_view text);

// An "ostrel://<host>" URI (scheme and host compared case-insensitively, no
// path) with its decoded query; none for anything else. The text is trimmed.
std::optional<OstrelJoinUri> readOstrelJoinUri(std::string_view text, std::string_view host);

// Query-component encoding: unreserved characters stay, a space is "+".
std::string encodeUriQueryComponent(std::string_view text);

}  // namespace ostrel
