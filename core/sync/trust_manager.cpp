/*
 * Makes, loads and renews this device's sync identity, and judges peers' certificates against the
 * trusted list on disk. The identity is shared state: getDeviceIdentity fills or replaces it under
 * identityMutex_, and readers get a shared pointer to a constant object. The list is not cached,
 * as each call opens it again through list(), and edits run one at a time under listMutex_.
 * validatePeerCertificate only gives a verdict, while trustDevice is the call that records a peer,
 * after its own checks of the certificate.
 */
#include "core/sync/trust_manager.h"

#include <fstream>

#include "core/errors.h"
#include "core/sync/app_logger.h"
#include "core/sync/p2p_storage_paths.h"
#include "core/utils/files.h"
#include "core/utils/text.h"

namespace ostrel {
namespace fs = std::filesystem;
namespace {

constexpr const char* kStorageUnavailableMessage = "Secure storage is unavailable";

// A file that cannot be opened gives an empty text, which systemDeviceName takes as "model not
// known".
std::string readFirstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  return utils::trimText(line);
}

// The bytes stay in the same folder under a hidden name, and the old path becomes free for a new
// identity. A failed move is only logged, so getDeviceIdentity goes on either way.
void setAside(const fs::path& file) noexcept {
  try {
    const fs::path aside =
        file.parent_path() / ("." + file.filename().string() + ".unreadable-" + std::to_string(utils::randomInt()));
    fs::rename(file, aside);
    // The rename lives in the directory entry, so the directory is synced for it to outlast a
    // power loss.
    utils::fsyncDirectory(file.parent_path());
  } catch (const std::exception& e) {
    AppLogger::error("Could not move the unreadable device identity aside", e.what());
  }
}

}  // namespace

std::string systemDeviceName() {
  try {
    const std::string model = readFirstLine("/sys/class/dmi/id/product_name");
    const std::string computer = utils::hostName();
    std::string name;
    // Model "M1" on computer "desk" gives "M1 (desk)"; with only one of them known, that one
    // stands alone, without brackets.
    if (!model.empty() && !computer.empty())
      name = model + " (" + computer + ")";
    else
      name = model.empty() ? computer : model;
    name = utils::trimText(name);
    return name.empty() ? kUnknownDeviceName : name;
  } catch (...) {
    return kUnknownDeviceName;
  }
}

// A null clock or an empty function falls back to the system's, so the other methods call these
// members without testing them.
TrustManager::TrustManager(Dependencies dependencies)
    : keyStore_(std::move(dependencies.keyStore)),
      clock_(dependencies.clock ? dependencies.clock : &Clock::system()),
      storageDir_(dependencies.storageDir ? std::move(dependencies.storageDir)
                                          : std::function<fs::path()>(&P2PStoragePaths::getStorageDir)),
      systemDeviceName_(dependencies.systemDeviceName ? std::move(dependencies.systemDeviceName)
                                                      : std::function<std::string()>(&systemDeviceName)) {}

void TrustManager::store(const DeviceIdentity& identity) { identity.save(storageDir_(), keyStore_); }

// The steps run in this order: load, move inline keys, replace an old identity, make a first one,
// improve an unknown name. Replacing and making both call store before they set identity_, so a
// failed write throws and leaves the cached pointer as it was.
std::shared_ptr<const DeviceIdentity> TrustManager::getDeviceIdentity() {
  std::lock_guard lock(identityMutex_);
  // The flag speaks of the latest call only. Read it before calling again, and note that
  // getIdentityForSharing counts as such a call.
  identityWasReset_ = false;
  // Tested before the cache is looked at, so an identity already in memory is not handed out
  // either.
  if (!keyStore_.keepsEntriesAfterExit()) throw KeyStoreError(kStorageUnavailableMessage);
  const fs::path dir = storageDir_();
  if (!identity_) {
    bool inlineKeys = false;
    try {
      if (auto loaded = DeviceIdentity::load(dir, keyStore_, &inlineKeys))
        identity_ = std::make_shared<const DeviceIdentity>(std::move(*loaded));
    } catch (const FormatError&) {
      // Only a FormatError leads here; other errors leave the method, so a key store that fails to
      // answer does not cause a new identity. identity_ is still null at this point, and the
      // creation step below takes over.
      setAside(dir / kDeviceIdentityFileName);
    }
    // Skipped for an identity that needs migration, since the next step replaces it and stores the
    // fresh one anyway.
    if (identity_ && inlineKeys && !identity_->needsV2Migration(nowMs())) {
      try {
        store(*identity_);  // moves the keys into the key store
      } catch (const std::exception&) {
        // Logged; the keys stay in the old file until the next run tries again.
      }
    }
  }
  // Outside the load branch on purpose of order: an identity that initialize cached without this
  // test is still checked here.
  if (identity_ && identity_->needsV2Migration(nowMs())) {
    // The name is all that carries over from the old identity; the rest comes from generate.
    const std::string name = isUnknownDeviceName(identity_->deviceName) ? systemDeviceName_() : identity_->deviceName;
    DeviceIdentity fresh = DeviceIdentity::generate(name, nowMs());
    store(fresh);
    identity_ = std::make_shared<const DeviceIdentity>(std::move(fresh));
    identityWasReset_ = true;
  }
  if (!identity_) {
    DeviceIdentity fresh = DeviceIdentity::generate(systemDeviceName_(), nowMs());
    store(fresh);
    identity_ = std::make_shared<const DeviceIdentity>(std::move(fresh));
  }
  if (isUnknownDeviceName(identity_->deviceName)) {
    const std::string name = systemDeviceName_();
    if (!isUnknownDeviceName(name)) {
      // Holders of the earlier pointer keep an unchanged object, because the rename makes a copy
      // instead of editing in place.
      auto renamed = std::make_shared<const DeviceIdentity>(identity_->withName(name));
      try {
        store(*renamed);
      } catch (const std::exception&) {
        // Logged; the new name holds for this run.
      }
      identity_ = std::move(renamed);
    }
  }
  return identity_;
}

bool TrustManager::identityWasReset() const {
  std::lock_guard lock(identityMutex_);
  return identityWasReset_;
}

std::shared_ptr<const DeviceIdentity> TrustManager::cachedIdentity() const {
  std::lock_guard lock(identityMutex_);
  return identity_;
}

// Unlike getDeviceIdentity, this makes, replaces and moves nothing: a file that does not read is
// logged and left where it is.
void TrustManager::initialize() {
  std::lock_guard lock(identityMutex_);
  if (identity_ || !keyStore_.keepsEntriesAfterExit()) return;
  try {
    if (auto loaded = DeviceIdentity::load(storageDir_(), keyStore_))
      identity_ = std::make_shared<const DeviceIdentity>(std::move(*loaded));
  } catch (const std::exception& e) {
    AppLogger::error("Error loading device identity", e.what());
  }
}

// The name from the settings goes only into the result; the stored identity keeps its own. The
// call can create an identity and can throw, as getDeviceIdentity does.
SharedIdentity TrustManager::getIdentityForSharing(const Settings& settings) {
  const std::shared_ptr<const DeviceIdentity> identity = getDeviceIdentity();
  const std::string configured = utils::trimText(settings.deviceName.value_or(""));
  return {identity->deviceId, configured.empty() ? identity->deviceName : configured, identity->certificate,
          identity->fingerprint};
}

std::string TrustManager::deviceNameForSignalingDisplay(const Settings& settings) const noexcept {
  try {
    const std::string configured = utils::trimText(settings.deviceName.value_or(""));
    if (!configured.empty()) return configured;
    if (const auto identity = cachedIdentity()) return identity->deviceName;
    return systemDeviceName_();
  } catch (...) {
    return kUnknownDeviceName;
  }
}

void TrustManager::trustDevice(std::string_view deviceId, std::string_view deviceName, std::string_view certificate,
                               std::string_view fingerprint) {
  // The three tests tie the id, the certificate and the fingerprint together before the list is
  // touched. A certificate that gives no id compares unequal to any deviceId and is refused too.
  if (!DeviceIdentity::isCertificateValid(certificate, nowMs()) || certificateDeviceId(certificate) != deviceId ||
      DeviceIdentity::shortFingerprint(certificate) != fingerprint)
    throw ArgumentError("certificate", "is not a valid certificate of that device");
  // Milliseconds to microseconds: 2 becomes 2000. Both dates get this value, so trusting a known
  // device again restarts its firstSeen.
  const LocalDateTime now = LocalDateTime::fromEpochMicros(nowMs() * 1000);
  // Stored as this device shows it: the peer's claim is its own text.
  TrustedDevice device{std::string(deviceId),
                       peerDeviceName(deviceName),
                       std::string(certificate),
                       std::string(fingerprint),
                       now,
                       now,
                       true};
  // Held over the whole read, edit and write. Without it two threads could start from the same
  // list, and the later write would drop the other's change.
  std::lock_guard lock(listMutex_);
  list().addTrustedDevice(device);
}

void TrustManager::updateLastSeen(std::string_view deviceId) {
  std::lock_guard lock(listMutex_);
  // An unknown id ends here without a write. An unreadable file also gives no record, so it is not
  // moved aside by a mere update.
  if (!list().getTrustedDevice(deviceId)) return;
  const LocalDateTime now = LocalDateTime::fromEpochMicros(nowMs() * 1000);
  list().modify([&](std::vector<TrustedDevice>& devices) {
    for (TrustedDevice& device : devices)
      if (device.deviceId == deviceId) {
        device.lastSeen = now;
        break;
      }
  });
}

void TrustManager::updateDeviceName(std::string_view deviceId, std::string_view newName) {
  std::lock_guard lock(listMutex_);
  if (!list().getTrustedDevice(deviceId)) return;
  // The owner's rename, or a name a peer reports: one short line either way.
  const std::string trimmed = utils::oneShortLine(utils::trimText(newName));
  list().modify([&](std::vector<TrustedDevice>& devices) {
    for (TrustedDevice& device : devices)
      if (device.deviceId == deviceId) {
        if (!trimmed.empty()) device.deviceName = trimmed;
        break;
      }
  });
}

// The record is erased, not flagged, so the peer's next validation asks for approval again.
void TrustManager::untrustDevice(std::string_view deviceId) {
  std::lock_guard lock(listMutex_);
  list().modify([&](std::vector<TrustedDevice>& devices) {
    std::erase_if(devices, [&](const TrustedDevice& d) { return d.deviceId == deviceId; });
  });
}

void TrustManager::untrustAllDevices() {
  std::lock_guard lock(listMutex_);
  list().modify([](std::vector<TrustedDevice>& devices) { devices.clear(); });
}

TrustValidationResult TrustManager::validatePeerCertificate(std::string_view certificate, std::string_view deviceId,
                                                            std::string_view fingerprint) const {
  // Comes first so that an old peer gets the advice to update, not the message about a changed
  // certificate.
  if (DeviceIdentity::isLegacyV1Certificate(certificate)) {
    AppLogger::error("TrustManager: peer uses legacy v1.0 certificate");
    return TrustValidationResult::outdatedPeerIdentity();
  }
  if (!DeviceIdentity::isCertificateValid(certificate, nowMs())) {
    AppLogger::error("TrustManager: invalid certificate signature");
    return TrustValidationResult::certificateChanged();
  }
  const std::optional<std::string> certifiedId = certificateDeviceId(certificate);
  if (!certifiedId) return TrustValidationResult::certificateChanged();
  if (*certifiedId != deviceId) {
    AppLogger::error("TrustManager: certificate deviceId mismatch");
    return TrustValidationResult::certificateChanged();
  }
  if (DeviceIdentity::shortFingerprint(certificate) != fingerprint) return TrustValidationResult::certificateChanged();
  const std::optional<TrustedDevice> stored = list().getTrustedDevice(deviceId);
  // An unknown peer, a record kept as not trusted and a list that does not read all end here,
  // asking for approval.
  if (!stored || !stored->isTrusted) return TrustValidationResult::needsApproval();
  // The whole certificate decides, not the 16-character fingerprint.
  const std::string presented = DeviceIdentity::fullCertificateFingerprintHex(certificate);
  const std::string known = DeviceIdentity::fullCertificateFingerprintHex(stored->certificate);
  // Without the test for empty, two certificates that both give no fingerprint would compare as
  // equal.
  if (!known.empty() && constantTimeEquals(asBytes(presented), asBytes(known))) return TrustValidationResult::trusted();
  return TrustValidationResult::certificateChanged();
}

}  // namespace ostrel
