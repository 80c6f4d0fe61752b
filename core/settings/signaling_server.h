#pragma once

#include <boost/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// One configured signalling server of peer-to-peer sync.
struct SignalingServer {
  std::string url;
  bool connectAtStart = false;
  // Applies to this server's connections only.
  bool allowUntrustedCertificate = false;
  // With allowUntrustedCertificate: the SHA-256 (lower-case hex) of the
  // certificate accepted on first use; a server presenting another is refused.
  // Stored as "pinnedCertificateSha256" only when set.
  std::string pinnedCertificateSha256;

  // "url" must be text (FormatError otherwise); a flag that is absent, null or
  // not a boolean reads as false.
  static SignalingServer fromJson(const boost::json::object& object);
  boost::json::object toJson() const;
  // "SignalingServer(<url>, connectAtStart: <flag>, allowUntrustedCertificate: <flag>)", for diagnostics.
  std::string toString() const;

  // One entry per url, at the position of its first occurrence, with the flags of its last.
  static std::vector<SignalingServer> withUniqueUrls(const std::vector<SignalingServer>& servers);
  // Without editIndex: drops every entry with the server's url and appends the
  // server. With one: does nothing when it is out of range; else drops the other
  // entries with that url and puts the server at the (shifted) index.
  static void upsertInList(std::vector<SignalingServer>& servers, const SignalingServer& server,
                           std::optional<std::ptrdiff_t> editIndex = std::nullopt);

  friend bool operator==(const SignalingServer&, const SignalingServer&) = default;
};

// The address of the server the build names as its own; empty when it names none.
std::string defaultSignalingUrl();
// Until called again with none, defaultSignalingUrl() gives `url` (empty for
// none), as a build configured so would: tests see both kinds of build.
void overrideDefaultSignalingUrl(std::optional<std::string> url);

// The built-in list: the build's default server, not connected at start;
// empty when the build names none.
std::vector<SignalingServer> defaultSignalingServers();

}  // namespace ostrel
