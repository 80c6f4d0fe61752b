/*
 * Turns trusted peer records into JSON and back, and edits the file that holds them. The list
 * object keeps only its folder, so each lookup reads the file anew. read tells a missing file (an
 * empty list) from an unreadable one (none); lookups treat both as no records, while modify moves
 * the unreadable file away before saving. Nothing here locks, so callers that edit from several
 * threads must take turns, as TrustManager does with its listMutex_.
 */
#include "core/sync/trusted_device.h"

#include <algorithm>

#include "core/crypto/secure_bytes.h"
#include "core/errors.h"
#include "core/sync/app_logger.h"
#include "core/sync/device_identity.h"
#include "core/utils/files.h"
#include "core/utils/text.h"

namespace ostrel {
namespace fs = std::filesystem;
namespace {

// A missing key, a null and a wrong type all raise the same FormatError, but an empty text passes.
std::string requireText(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (!value || !value->is_string()) throw FormatError(std::string(key) + " must be a text");
  return std::string(value->get_string());
}

LocalDateTime requireDate(const json::object& object, std::string_view key) {
  const std::optional<LocalDateTime> date = LocalDateTime::parseIso(requireText(object, key));
  if (!date) throw FormatError(std::string(key) + " is not a date");
  return *date;
}

// Testing one side for empty is enough: if only the other is empty, the comparison fails by
// itself.
bool sameCertificate(std::string_view a, std::string_view b) {
  const std::string fa = DeviceIdentity::fullCertificateFingerprintHex(a);
  const std::string fb = DeviceIdentity::fullCertificateFingerprintHex(b);
  return !fa.empty() && constantTimeEquals(asBytes(fa), asBytes(fb));
}

}  // namespace

json::object TrustedDevice::toJson() const {
  json::object out;
  out["deviceId"] = deviceId;
  out["deviceName"] = deviceName;
  out["certificate"] = certificate;
  out["fingerprint"] = fingerprint;
  out["firstSeen"] = firstSeen.toIsoText();
  out["lastSeen"] = lastSeen.toIsoText();
  out["isTrusted"] = isTrusted;
  return out;
}

TrustedDevice TrustedDevice::fromJson(const json::value& value) {
  const json::object& object = requireObject(value, "trusted device");
  TrustedDevice device;
  device.deviceId = requireText(object, "deviceId");
  // Cleaned on reading too: a file written before names were, or by hand.
  device.deviceName = peerDeviceName(requireText(object, "deviceName"));
  device.certificate = requireText(object, "certificate");
  device.fingerprint = requireText(object, "fingerprint");
  device.firstSeen = requireDate(object, "firstSeen");
  device.lastSeen = requireDate(object, "lastSeen");
  // The flag has to be present. The struct's default is true, so a record without the flag would
  // otherwise count as trusted.
  const json::value* trusted = object.if_contains("isTrusted");
  if (!trusted || !trusted->is_bool()) throw FormatError("isTrusted must be a boolean");
  device.isTrusted = trusted->get_bool();
  return device;
}

std::optional<std::vector<TrustedDevice>> TrustedDeviceList::read() const {
  const fs::path path = filePath();
  std::error_code ec;
  // No file yet is the normal first state, so it gives an empty list. With none instead, modify
  // would try to move a file that does not exist.
  if (!fs::exists(path, ec)) return std::vector<TrustedDevice>{};
  try {
    const Bytes bytes = utils::readFile(path);
    const json::value parsed = parseJson({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    std::vector<TrustedDevice> devices;
    // One bad record makes the whole file unreadable. Skipping it would let the next save erase it
    // for good.
    for (const json::value& element : requireArray(parsed, "trusted devices"))
      devices.push_back(TrustedDevice::fromJson(element));
    return devices;
  } catch (const std::exception& e) {
    AppLogger::error("Error loading trusted devices", e.what());
    return std::nullopt;
  }
}

std::vector<TrustedDevice> TrustedDeviceList::loadTrustedDevices() const {
  return read().value_or(std::vector<TrustedDevice>{});
}

// Errors are logged and then thrown on, so whoever asked for the change learns that it was not
// kept.
void TrustedDeviceList::saveTrustedDevices(const std::vector<TrustedDevice>& devices) const {
  json::array list;
  for (const TrustedDevice& device : devices) list.emplace_back(device.toJson());
  try {
    utils::createPrivateDirectories(dir_);
    utils::writeFile(filePath(), asBytes(toJsonText(list)));
  } catch (const std::exception& e) {
    AppLogger::error("Error saving trusted devices", e.what());
    throw;
  }
}

// The one path by which addTrustedDevice and TrustManager change the file. If the edit throws,
// nothing is saved.
void TrustedDeviceList::modify(const std::function<void(std::vector<TrustedDevice>&)>& edit) const {
  std::optional<std::vector<TrustedDevice>> devices = read();
  if (!devices) {
    // Kept for the user to recover; the list starts afresh.
    const fs::path aside =
        dir_ / ("." + std::string(kTrustedDevicesFileName) + ".unreadable-" + std::to_string(utils::randomInt()));
    // This form of rename throws when it fails, which leaves the method before the save below
    // could write over the unreadable file.
    fs::rename(filePath(), aside);
    utils::fsyncDirectory(dir_);
    AppLogger::error("Unreadable trusted devices file moved aside", aside.filename().string());
    // Puts an empty list in place of none, so that the dereference below is valid.
    devices.emplace();
  }
  edit(*devices);
  saveTrustedDevices(*devices);
}

void TrustedDeviceList::addTrustedDevice(const TrustedDevice& device) const {
  modify([&](std::vector<TrustedDevice>& devices) {
    // Erasing before appending keeps one record per id: with A and B stored, adding A again leaves
    // B, A.
    std::erase_if(devices, [&](const TrustedDevice& d) { return d.deviceId == device.deviceId; });
    devices.push_back(device);
  });
}

std::optional<TrustedDevice> TrustedDeviceList::getTrustedDevice(std::string_view deviceId) const {
  // The loaded list is a temporary that lives until the loop ends, so the match can be moved out
  // instead of copied.
  for (TrustedDevice& device : loadTrustedDevices())
    if (device.deviceId == deviceId) return std::move(device);
  return std::nullopt;
}

// Also looks at isTrusted, which getTrustedDevice leaves to its caller.
bool TrustedDeviceList::isDeviceTrusted(std::string_view deviceId) const {
  return std::ranges::any_of(loadTrustedDevices(),
                             [&](const TrustedDevice& d) { return d.isTrusted && d.deviceId == deviceId; });
}

bool TrustedDeviceList::isCertificateTrusted(std::string_view certificate) const {
  return std::ranges::any_of(loadTrustedDevices(), [&](const TrustedDevice& d) {
    return d.isTrusted && sameCertificate(d.certificate, certificate);
  });
}

}  // namespace ostrel
