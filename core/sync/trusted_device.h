#pragma once

// The peer devices the user has trusted, kept in "trusted_devices.json" in
// the sync storage folder: a JSON list of records, one per device id.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/rights/sync_audit_entry.h"
#include "core/utils/json_access.h"

namespace ostrel {

inline constexpr std::string_view kTrustedDevicesFileName = "trusted_devices.json";

struct TrustedDevice {
  std::string deviceId;
  std::string deviceName;
  std::string certificate;  // as the peer presented it
  std::string fingerprint;  // its short fingerprint, for display
  LocalDateTime firstSeen;
  LocalDateTime lastSeen;
  bool isTrusted = true;  // false: kept, but counts as not trusted

  // Keys "deviceId", "deviceName", "certificate", "fingerprint", "firstSeen",
  // "lastSeen", "isTrusted" in that order.
  json::object toJson() const;
  // FormatError when a field is missing or of the wrong type, or a date does not read.
  static TrustedDevice fromJson(const json::value& value);

  friend bool operator==(const TrustedDevice&, const TrustedDevice&) = default;
};

// The file as a whole. Reads never raise: a file that does not read is
// logged as "Error loading trusted devices" and gives no record. A change
// reads, edits and writes the whole list; a file that does not read is first
// moved aside (".trusted_devices.json.unreadable-…"), never overwritten, and
// a failed write raises with the file left as it was.
class TrustedDeviceList {
 public:
  explicit TrustedDeviceList(std::filesystem::path dir) : dir_(std::move(dir)) {}

  std::filesystem::path filePath() const { return dir_ / kTrustedDevicesFileName; }

  std::vector<TrustedDevice> loadTrustedDevices() const;
  void saveTrustedDevices(const std::vector<TrustedDevice>& devices) const;
  // Replaces any record of that device id by this one, at the end.
  void addTrustedDevice(const TrustedDevice& device) const;
  // Applies the edit to the list as read (unreadable: empty) and writes it.
  void modify(const std::function<void(std::vector<TrustedDevice>&)>& edit) const;

  std::optional<TrustedDevice> getTrustedDevice(std::string_view deviceId) const;
  bool isDeviceTrusted(std::string_view deviceId) const;
  // Matched by the full SHA-256 of the certificate; the short fingerprint
  // alone is too short to tell an impostor apart.
  bool isCertificateTrusted(std::string_view certificate) const;

 private:
  // None when the file is there but does not read.
  std::optional<std::vector<TrustedDevice>> read() const;

  std::filesystem::path dir_;
};

}  // namespace ostrel
