/*
 * Converts signalling server entries to and from JSON, edits lists of them with the url as the
 * key, and supplies the built-in default list. The default url comes from the build configuration
 * unless an override is set; the override is process-wide state, read and written under one mutex.
 * Entries are matched by exact url text, so two spellings of one address count as two servers.
 */
#include "core/settings/signaling_server.h"

#include <mutex>
#include <string_view>
#include <unordered_map>

#include "core/errors.h"
#include "core/log.h"
#include "ostrel/build_config.h"

namespace ostrel {
namespace {

// A function-local static is built on first use, so code running during static initialisation can
// call this too.
std::mutex& defaultUrlMutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<std::string>& defaultUrlOverride() {
  static std::optional<std::string> url;
  return url;
}

// A wrong type falls back to false, the stricter value for both flags, so a damaged entry is still
// loaded.
bool readFlag(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr || value->is_null()) return false;
  if (value->is_bool()) return value->get_bool();
  log::warn("settings", "signalling server flag " + std::string(key) + " is not a boolean; using false");
  return false;
}

}  // namespace

SignalingServer SignalingServer::fromJson(const boost::json::object& object) {
  const auto* url = object.if_contains("url");
  if (url == nullptr || !url->is_string()) throw FormatError("signalling server url must be text");
  SignalingServer server{std::string(url->get_string()),
                         readFlag(object, "connectAtStart"),
                         readFlag(object, "allowUntrustedCertificate"),
                         {}};
  // A pin that is not 64 hex digits is dropped: the next connection pins anew.
  if (const auto* pin = object.if_contains("pinnedCertificateSha256"); pin && pin->is_string()) {
    const std::string text(pin->get_string());
    // Upper-case digits are refused as well, so a stored pin has a single spelling.
    if (text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos)
      server.pinnedCertificateSha256 = text;
  }
  return server;
}

boost::json::object SignalingServer::toJson() const {
  boost::json::object json{
      {"url", url}, {"connectAtStart", connectAtStart}, {"allowUntrustedCertificate", allowUntrustedCertificate}};
  if (!pinnedCertificateSha256.empty()) json["pinnedCertificateSha256"] = pinnedCertificateSha256;
  return json;
}

std::string SignalingServer::toString() const {
  return "SignalingServer(" + url + ", connectAtStart: " + (connectAtStart ? "true" : "false") +
         ", allowUntrustedCertificate: " + (allowUntrustedCertificate ? "true" : "false") + ")";
}

std::vector<SignalingServer> SignalingServer::withUniqueUrls(const std::vector<SignalingServer>& servers) {
  std::vector<SignalingServer> unique;
  std::unordered_map<std::string, std::size_t> positions;
  for (const auto& server : servers) {
    // Maps each url to its index in `unique`; a repeat overwrites that slot. For example A(1), B,
    // A(2) gives A(2), B.
    auto [it, inserted] = positions.try_emplace(server.url, unique.size());
    if (inserted)
      unique.push_back(server);
    else
      unique[it->second] = server;
  }
  return unique;
}

// `server` must not be an element of `servers`: erasing shifts the elements under the reference.
void SignalingServer::upsertInList(std::vector<SignalingServer>& servers, const SignalingServer& server,
                                   std::optional<std::ptrdiff_t> editIndex) {
  if (!editIndex) {
    std::erase_if(servers, [&](const SignalingServer& s) { return s.url == server.url; });
    servers.push_back(server);
    return;
  }
  std::ptrdiff_t index = *editIndex;
  if (index < 0 || index >= static_cast<std::ptrdiff_t>(servers.size())) return;
  // Walks from the back so that an erase does not move entries still to be visited. Removing one
  // before the edited entry shifts that entry down by one. For example, with urls A, B, C, index 2
  // and a new url A: A at 0 is erased, index becomes 1, and C is replaced, giving B, A.
  for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(servers.size()) - 1; i >= 0; --i) {
    if (i == index || servers[static_cast<std::size_t>(i)].url != server.url) continue;
    servers.erase(servers.begin() + i);
    if (i < index) --index;
  }
  servers[static_cast<std::size_t>(index)] = server;
}

std::string defaultSignalingUrl() {
  const std::lock_guard lock(defaultUrlMutex());
  // Returned by value, so the caller's copy does not depend on the lock. An override holding an
  // empty string still wins over the build's url; only an absent one falls back.
  return defaultUrlOverride().value_or(build::kDefaultSignalingUrl);
}

void overrideDefaultSignalingUrl(std::optional<std::string> url) {
  const std::lock_guard lock(defaultUrlMutex());
  defaultUrlOverride() = std::move(url);
}

std::vector<SignalingServer> defaultSignalingServers() {
  // A build without a server of its own lists none: never a placeholder host.
  std::string url = defaultSignalingUrl();
  if (url.empty()) return {};
  return {SignalingServer{std::move(url), false, false, {}}};
}

}  // namespace ostrel
