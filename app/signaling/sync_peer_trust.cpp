/*
 * Answers three questions about peers through functions that each start a coroutine. For a trust
 * manager, the arguments are copied into a job, runOnWorker() runs it, and the awaited result goes
 * back to the caller. The other set of answers refuses at once.
 */
#include "app/signaling/sync_peer_trust.h"

#include <algorithm>

#include "app/utils/worker_task.h"
#include "core/crypto/secure_bytes.h"
#include "core/log.h"
#include "core/sync/trust_manager.h"

namespace ostrel {
namespace {

QCoro::Task<std::optional<std::string>> noIdentity() { co_return std::nullopt; }
QCoro::Task<bool> notTrusted(std::string) { co_return false; }
QCoro::Task<std::optional<std::string>> noDevice(std::string, std::string) { co_return std::nullopt; }

// The size test comes first, so constantTimeEquals() only sees texts of equal length. The match is
// byte for byte: "AB" and "ab" differ.
bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && constantTimeEquals(asBytes(a), asBytes(b));
}

QCoro::Task<std::optional<std::string>> identityOf(TrustManager* trust) {
  auto job = [trust]() -> std::optional<std::string> {
    try {
      return trust->getDeviceIdentity()->deviceId;
    } catch (const std::exception& e) {
      log::warn("p2p", std::string("no device identity: ") + e.what());
      return std::nullopt;
    }
  };
  std::optional<std::string> id = co_await runOnWorker(std::move(job));
  co_return id;
}

QCoro::Task<bool> fingerprintTrusted(TrustManager* trust, std::string fingerprint) {
  auto job = [trust, fingerprint] {
    const auto devices = trust->getTrustedDevices();
    return std::any_of(devices.begin(), devices.end(), [&](const TrustedDevice& device) {
      return device.isTrusted && sameText(device.fingerprint, fingerprint);
    });
  };
  const bool trusted = co_await runOnWorker(std::move(job));
  co_return trusted;
}

QCoro::Task<std::optional<std::string>> trustedName(TrustManager* trust, std::string fingerprint,
                                                    std::string deviceId) {
  auto job = [trust, fingerprint, deviceId]() -> std::optional<std::string> {
    const std::optional<TrustedDevice> device = trust->getTrustedDevice(deviceId);
    // The record is found by id, then held to the fingerprint: trusted device A's fingerprint sent
    // with device B's id gives none, although fingerprintTrusted() would accept it.
    if (!device || !device->isTrusted || !sameText(device->fingerprint, fingerprint)) return std::nullopt;
    return device->deviceName;
  };
  std::optional<std::string> name = co_await runOnWorker(std::move(job));
  co_return name;
}

}  // namespace

SyncPeerTrust SyncPeerTrust::nobody() { return {&noIdentity, &notTrusted, &noDevice}; }

SyncPeerTrust SyncPeerTrust::from(TrustManager& trustManager) {
  TrustManager* trust = &trustManager;
  // The lambdas are plain functions that call a coroutine, so pointer and texts live in its frame
  // and the lambda need not outlast the wait.
  return {[trust] { return identityOf(trust); },
          [trust](std::string fingerprint) { return fingerprintTrusted(trust, std::move(fingerprint)); },
          [trust](std::string fingerprint, std::string deviceId) {
            return trustedName(trust, std::move(fingerprint), std::move(deviceId));
          }};
}

}  // namespace ostrel
