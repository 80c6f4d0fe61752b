/*
 * Builds a trust object whose three lookups answer at once with no identity, not trusted and no
 * device, whatever is asked.
 */
#include "app/sync/sync_peer_trust.h"

namespace ostrel {
namespace {

QCoro::Task<std::optional<std::string>> noIdentity() { co_return std::nullopt; }
QCoro::Task<bool> notTrusted(std::string) { co_return false; }
QCoro::Task<std::optional<std::string>> noDevice(std::string, std::string) { co_return std::nullopt; }

}  // namespace

SyncPeerTrust SyncPeerTrust::nobody() { return {&noIdentity, &notTrusted, &noDevice}; }

}  // namespace ostrel
