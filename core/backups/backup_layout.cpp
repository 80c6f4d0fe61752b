/*
 * Defines how a backup location looks: its sealed files, storage keys, time formats and the vault
 * files it may hold. The flag and meta files go through one sealed-blob format, while the vault
 * key file uses the password key file format. Building functions throw on bad arguments; the
 * verifying and parsing ones for files return false or nullopt for any failure. The same exclusion
 * rule decides what is backed up and what may be restored. The last functions find the backup root
 * from a folder the user picked.
 */
#include "core/backups/backup_layout.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <regex>

#include "core/backups/backup_storage_backend.h"
#include "core/crypto/encryption.h"
#include "core/errors.h"
#include "core/utils/json_access.h"
#include "core/utils/text.h"
#include "core/vault/vault_paths.h"

namespace ostrel {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kNonceSize = 12;
// 8 + 16 + 4 = 28, so the nonce fills bytes 28 to 39 and the encrypted data starts at byte 40.
constexpr std::size_t kHeaderSize = 8 + kSaltSize + 4;  // magic, salt, iterations

// Highest byte first: 100000 is 0x000186A0 and is stored as 00 01 86 A0.
void writeU32Be(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

// Calendar arithmetic with carries: month 13 is January of the next year.
BackupTime fromCivil(long long year, long long month, long long day, long long hour, long long minute,
                     long long second) {
  const long long monthIndex = month - 1;
  // Division in C++ rounds toward zero, so negative indexes are shifted to round down. Month 0 has
  // index -1, which gives carry -1 and December of the year before; month 13 has index 12, which
  // gives carry 1 and January.
  const long long yearCarry = monthIndex >= 0 ? monthIndex / 12 : (monthIndex - 11) / 12;
  const year_month_day first{std::chrono::year(static_cast<int>(year + yearCarry)),
                             std::chrono::month(static_cast<unsigned>(monthIndex - yearCarry * 12 + 1)),
                             std::chrono::day(1)};
  // Days count on from the first of the month, so February 30 of 2024 becomes March 1. Hours,
  // minutes and seconds carry in the same way.
  const sys_days base = sys_days(first) + days(day - 1);
  return time_point_cast<microseconds>(base + hours(hour) + minutes(minute) + seconds(second));
}

// Applies only to blobs written from now on. Each blob stores its own count, so older ones still
// open after a change. Atomic because it can be set while another thread seals.
std::atomic<std::uint32_t> sealWriteIterations{kBackupSealIterations};

}  // namespace

// ---------------------------------------------------------------------------
// Sealed blobs

std::uint32_t backupSealWriteIterations() { return sealWriteIterations.load(); }
// The value is not checked here. It must lie between 1 and kMaxPbkdf2Iterations, because
// openBackupPasswordBlob refuses a blob with any other count.
void setBackupSealWriteIterations(std::uint32_t iterations) { sealWriteIterations = iterations; }

Bytes sealBackupPasswordBlob(ByteView magic, std::string_view password, ByteView plaintext) {
  if (magic.size() != kMagicSize) throw ArgumentError("magic", "magic must be 8 bytes");
  Bytes out(kHeaderSize + kNonceSize);
  std::memcpy(out.data(), magic.data(), kMagicSize);
  osRandomBytes(out.data() + kMagicSize, kSaltSize);
  // Loaded once, so the count in the header is the one the key is derived with even if the setting
  // changes meanwhile.
  const std::uint32_t iterations = sealWriteIterations.load();
  writeU32Be(out.data() + kMagicSize + kSaltSize, iterations);
  osRandomBytes(out.data() + kHeaderSize, kNonceSize);
  // The salt and nonce are passed as views into out, so out must not grow until encryption is
  // done; the insert below may move its storage.
  const SecureBytes key = pbkdf2Sha256DerivedKey(password, ByteView(out).subspan(kMagicSize, kSaltSize), iterations);
  // The magic is authenticated along with the data, so a blob of one kind cannot be passed off as
  // another by changing its first bytes.
  const Bytes sealed = aesGcmEncrypt(key, ByteView(out).subspan(kHeaderSize, kNonceSize), plaintext, magic);
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

SecureBytes openBackupPasswordBlob(ByteView blob, ByteView magic, std::string_view password) {
  if (blob.size() < kMagicSize || magic.size() != kMagicSize || std::memcmp(blob.data(), magic.data(), kMagicSize) != 0)
    throw FormatError("invalid backup sealed blob");
  // Checked before the count at byte 24 and the nonce are read, so the views below stay inside the
  // blob.
  if (blob.size() < kBackupSealedOverhead) throw FormatError("truncated backup sealed blob");
  const std::uint32_t iterations = readU32Be(blob, kMagicSize + kSaltSize);
  // The count is outside data until the tag verifies: bound it first.
  if (iterations < 1 || iterations > kMaxPbkdf2Iterations) throw AuthenticationError();
  const SecureBytes key = pbkdf2Sha256DerivedKey(password, blob.subspan(kMagicSize, kSaltSize), iterations);
  return aesGcmDecrypt(key, blob.subspan(kHeaderSize, kNonceSize), blob.subspan(kHeaderSize + kNonceSize),
                       blob.first(kMagicSize));
}

Bytes generateBackupFlagPayloadAt(std::size_t markerOffset) {
  // The marker must fit whole: the largest offset puts its last byte at the end of the payload.
  if (markerOffset > kBackupFlagPayloadSize - kBackupFlagMarker.size())
    throw ArgumentError("markerOffset", "out of range");
  Bytes payload(kBackupFlagPayloadSize);
  osRandomBytes(payload.data(), payload.size());
  // Written over random bytes, so the marker's position differs between flags and the rest of the
  // payload carries no meaning.
  std::memcpy(payload.data() + markerOffset, kBackupFlagMarker.data(), kBackupFlagMarker.size());
  return payload;
}

Bytes generateBackupFlagPayload() {
  std::uint8_t draw[4];
  osRandomBytes(draw, sizeof draw);
  const std::uint32_t value = (std::uint32_t{draw[0]} << 24) | (std::uint32_t{draw[1]} << 16) |
                              (std::uint32_t{draw[2]} << 8) | std::uint32_t{draw[3]};
  // 0 to 249: 250 offsets; the modulo bias over 2^32 is negligible.
  return generateBackupFlagPayloadAt(value % 250);
}

Bytes buildBackupFlagFile(std::string_view password) {
  return sealBackupPasswordBlob(kBackupFlagMagicV2, password, generateBackupFlagPayload());
}

// False covers a wrong password, a damaged file and a missing marker alike; the caller cannot tell
// them apart.
bool verifyBackupFlagFile(ByteView flag, std::string_view password) noexcept {
  try {
    const SecureBytes plain = openBackupPasswordBlob(flag, kBackupFlagMagicV2, password);
    const std::string text =
        utils::toValidUtf8(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    // The marker's offset is not stored anywhere, so the whole payload is searched.
    return text.find(kBackupFlagMarker) != std::string::npos;
  } catch (...) {
    return false;
  }
}

std::string backupMetaJson(std::optional<std::string_view> comment, BackupTime createdAt,
                           std::optional<std::string_view> deviceId, std::string_view deviceName) {
  json::object out;
  out["deviceName"] = deviceName;
  out["createdAt"] = formatBackupIsoTime(createdAt);
  // An empty device id or a blank comment is left out, and parseBackupMetaJson treats both as
  // absent too, so they read back the same way.
  if (deviceId && !deviceId->empty()) out["deviceId"] = *deviceId;
  if (comment) {
    const std::string trimmed = utils::trimText(*comment);
    if (!trimmed.empty()) out["comment"] = trimmed;
  }
  return toJsonText(out);
}

Bytes buildBackupMetaFile(std::optional<std::string_view> comment, BackupTime createdAt,
                          std::optional<std::string_view> deviceId, std::string_view deviceName,
                          std::string_view password) {
  const std::string text = backupMetaJson(comment, createdAt, deviceId, deviceName);
  return sealBackupPasswordBlob(kBackupMetaMagicV2, password, asBytes(text));
}

std::optional<BackupEntryMeta> parseBackupMetaJson(ByteView plaintext) noexcept {
  try {
    const std::string_view text(reinterpret_cast<const char*>(plaintext.data()), plaintext.size());
    // Checked before parsing, so text that is not UTF-8 never reaches the returned fields.
    if (!utils::isValidUtf8(text)) return std::nullopt;
    const json::value value = parseJson(text);
    if (!value.is_object()) return std::nullopt;
    const json::object& object = value.as_object();
    // Reads a member leniently: missing or null gives nullopt, and a value that is not text is
    // returned as its JSON text, so a deviceName of 5 becomes "5".
    auto textOf = [&](std::string_view key) -> std::optional<std::string> {
      const json::value* member = object.if_contains(key);
      if (!member || member->is_null()) return std::nullopt;
      if (member->is_string()) return std::string(member->as_string());
      return toJsonText(*member);
    };
    BackupEntryMeta meta;
    meta.deviceName = textOf("deviceName").value_or("");
    // A time that cannot be parsed leaves createdAt without a value; the rest of the meta is still
    // used.
    if (std::optional<std::string> created = textOf("createdAt")) meta.createdAt = parseBackupIsoTime(*created);
    meta.deviceId = textOf("deviceId");
    if (meta.deviceId && meta.deviceId->empty()) meta.deviceId.reset();
    if (std::optional<std::string> comment = textOf("comment")) {
      std::string trimmed = utils::trimText(*comment);
      if (!trimmed.empty()) meta.comment = std::move(trimmed);
    }
    return meta;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<BackupEntryMeta> parseBackupMetaFile(ByteView meta, std::string_view password) noexcept {
  try {
    const SecureBytes plain = openBackupPasswordBlob(meta, kBackupMetaMagicV2, password);
    return parseBackupMetaJson(plain);
  } catch (...) {
    return std::nullopt;
  }
}

Bytes buildBackupVaultKeyFile(std::string_view password, ByteView masterKey) {
  // The marker goes in behind the key, which lets tryOpenBackupVaultKeyFile check the content
  // after decryption.
  return buildPasswordKeyFileV2(masterKeyWithMarker(masterKey), password);
}

std::optional<SecureBytes> tryOpenBackupVaultKeyFile(ByteView keyFile, std::string_view password) noexcept {
  try {
    const SecureBytes plain = openPasswordKeyFileV2(keyFile, password);
    // Decryption alone is not enough: the content must also carry the marker. Then only the first
    // kVaultKeySize bytes, the key itself, are returned.
    if (!markerValid(plain)) return std::nullopt;
    return SecureBytes(plain.view().first(kVaultKeySize));
  } catch (...) {
    return std::nullopt;
  }
}

// ---------------------------------------------------------------------------
// Keys

std::string backupFlagKey() { return std::string(kBackupFlagName); }
std::string backupVaultNameKey(std::string_view vaultId) {
  return joinBackupRelativeKey(vaultId, kBackupVaultNameName);
}
std::string backupVaultKeyKey(std::string_view vaultId) { return joinBackupRelativeKey(vaultId, kBackupVaultKeyName); }
// Nests three levels: the vault, then the version's timestamp, then the file name. The timestamp
// must be spelled as the version was stored.
std::string backupEntryMetaKey(std::string_view vaultId, std::string_view timestamp) {
  return joinBackupRelativeKey(joinBackupRelativeKey(vaultId, timestamp), kBackupEntryMetaName);
}

// ---------------------------------------------------------------------------
// Times and names

std::string formatBackupEntryTimestamp(BackupTime time) {
  // floor rounds toward the past, so a time before 1970 still gets the right day and a clock
  // reading that is not negative.
  const sys_days day = floor<days>(time);
  const year_month_day ymd(day);
  // Fractions of a second are dropped, so two times within one second give the same name.
  // 2024-03-05 07:08:09.5 becomes 20240305T070809Z, and for four-digit years such names sort in
  // time order.
  const hh_mm_ss<seconds> clock(floor<seconds>(time - day));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return buf;
}

std::optional<BackupTime> parseBackupEntryTimestamp(std::string_view text) {
  // The fixed length comes first, so the indexing below stays in range. Every position except the
  // T and the Z must be a digit.
  if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') return std::nullopt;
  for (std::size_t i = 0; i < 15; ++i) {
    if (i == 8) continue;
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t length) {
    long long value = 0;
    for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  // Ranges are not checked; fromCivil carries the excess over. 20241301T000000Z is read as January
  // 1, 2025, so formatting the result may not give back the same text.
  return fromCivil(number(0, 4), number(4, 2), number(6, 2), number(9, 2), number(11, 2), number(13, 2));
}

// For display only: it uses the device's time zone and stops at minutes, so it cannot be parsed
// back into the exact time.
std::string formatBackupEntryDisplayTimestamp(BackupTime time) {
  const std::time_t seconds = system_clock::to_time_t(time_point_cast<system_clock::duration>(time));
  std::tm local{};
  localtime_r(&seconds, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
  return buf;
}

std::string formatBackupIsoTime(BackupTime time) {
  const sys_days day = floor<days>(time);
  const year_month_day ymd(day);
  const hh_mm_ss<microseconds> clock(time - day);
  const long long micros = clock.subseconds().count();
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), micros / 1000);
  std::string out = buf;
  // Three digits are always written, and three more only if microseconds remain: 120000 gives
  // .120, while 1500 gives .001 followed by 500, that is .001500.
  if (micros % 1000 != 0) {
    std::snprintf(buf, sizeof buf, "%03lld", micros % 1000);
    out += buf;
  }
  return out + "Z";
}

std::optional<BackupTime> parseBackupIsoTime(std::string_view text) {
  static const std::regex pattern(
      R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?(Z|[+-]\d{2}(?::?\d{2})?)?$)");
  std::cmatch m;
  // The length limit comes first because std::regex can recurse deeply on long input.
  if (text.size() > 64 || !std::regex_match(text.begin(), text.end(), m, pattern)) return std::nullopt;
  // A group that did not match counts as 0, which is how missing seconds are handled.
  auto number = [&](int group) { return m[group].matched ? std::stoll(m[group].str()) : 0LL; };
  const long long month = number(2), day = number(3), hour = number(4), minute = number(5), second = number(6);
  // A coarse check: day 31 passes in every month, and hour 24 and second 60 pass as well. The
  // calendar arithmetic carries them into the next month, day or minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59 || second > 60) return std::nullopt;
  long long micros = 0;
  if (m[7].matched) {
    // Cuts or pads the fraction to six digits: "5" becomes 500000 microseconds, and "123456789"
    // becomes 123456 without rounding.
    std::string digits = m[7].str().substr(0, 6);
    while (digits.size() < 6) digits += '0';
    micros = std::stoll(digits);
  }
  BackupTime time = fromCivil(number(1), month, day, hour, minute, second) + microseconds(micros);
  if (!m[8].matched) {
    // Local time: let the C library find the offset in force then.
    std::tm local{};
    local.tm_year = static_cast<int>(number(1) - 1900);
    local.tm_mon = static_cast<int>(month - 1);
    local.tm_mday = static_cast<int>(day);
    local.tm_hour = static_cast<int>(hour);
    local.tm_min = static_cast<int>(minute);
    local.tm_sec = static_cast<int>(second);
    // -1 makes mktime work out whether daylight saving time applied at that moment; 0 would claim
    // standard time.
    local.tm_isdst = -1;
    const std::time_t epoch = std::mktime(&local);
    if (epoch == static_cast<std::time_t>(-1)) return std::nullopt;
    return time_point_cast<microseconds>(system_clock::from_time_t(epoch)) + microseconds(micros);
  }
  const std::string zone = m[8].str();
  if (zone != "Z") {
    const int sign = zone[0] == '-' ? -1 : 1;
    const int zh = std::stoi(zone.substr(1, 2));
    // Minutes are the last two characters when anything follows the hours, so +0530 and +05:30
    // both give 30, and +05 gives 00.
    const std::string rest = zone.size() > 3 ? zone.substr(zone.size() - 2) : "00";
    const int zm = std::stoi(rest);
    // The text shows UTC plus the offset, so the offset is taken away: 12:00+05:30 becomes 06:30
    // UTC, and 12:00-03 becomes 15:00 UTC.
    time -= sign * (hours(zh) + minutes(zm));
  }
  return time;
}

std::string sanitizeBackupVaultDisplayName(std::string_view name) {
  std::string trimmed = utils::trimText(name);
  if (trimmed.empty()) return "vault";
  std::string kept;
  kept.reserve(trimmed.size());
  for (const char c : trimmed) {
    const auto byte = static_cast<unsigned char>(c);
    // Drops ASCII control characters only. Bytes of 128 and above are kept, so UTF-8 letters stay
    // whole.
    if (byte < 32 || byte == 127) continue;
    kept.push_back(c);
  }
  // Trimmed again because a removed control character may have shielded a space from the first
  // trim.
  kept = utils::trimText(kept);
  return kept.empty() ? "vault" : kept;
}

// ---------------------------------------------------------------------------
// Vault files

bool isVaultFileExcludedFromBackup(std::string_view name) {
  if (name.empty() || name.starts_with('.')) return true;
  if (name == kVaultIdFileName) return true;
  // Accepted before the remaining rules, so neither of them can exclude the vault file itself.
  if (name == kVaultFileName) return false;
  if (name == kLegacyTmpDirectoryName) return true;
  return name.starts_with(kPasswordKeyFilePrefix);
}

std::vector<std::string> listVaultDataFileNamesForBackup(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that is missing or is not a directory gives an empty list, whereas a listing that
  // fails midway throws below instead of returning part of the names.
  if (!fs::is_directory(folder, ec)) return names;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    // symlink_status does not follow links, so symbolic links are skipped along with folders. An
    // entry whose status cannot be read is skipped too.
    if (ec || !fs::is_regular_file(status)) continue;
    std::string name = it->path().filename().string();
    if (!isVaultFileExcludedFromBackup(name)) names.push_back(std::move(name));
  }
  if (ec) throw IoError("Cannot list " + folder.string() + ": " + ec.message());
  // Directory order is unspecified; sorting by bytes makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> listVaultAttachmentFileNames(const fs::path& folder) {
  std::vector<std::string> names = listVaultDataFileNamesForBackup(folder);
  std::erase(names, std::string(kVaultFileName));
  return names;
}

bool isValidBackupVaultId(std::string_view vaultId) noexcept {
  // Exactly 43 letters, digits, '-' or '_'. Dots and separators are refused, so an accepted id
  // stays one plain component of a key.
  if (vaultId.size() != 43) return false;
  return std::all_of(vaultId.begin(), vaultId.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool isRestorableVaultFileName(std::string_view name) noexcept {
  // The name must be a single path component. With separators or ".." it could place a restored
  // file outside the vault folder.
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 32 || byte == 127) return false;
  }
  // Names a backup would not list are refused on restore as well, so a stored version cannot bring
  // in a vault id file or password key file.
  if (isVaultFileExcludedFromBackup(name)) return false;
  return !VaultPaths::isVaultRightsSidecarFile(name);
}

// ---------------------------------------------------------------------------
// Local roots

fs::path resolveLocalBackupRootFromPickedPath(const fs::path& picked) {
  fs::path p = fs::path(VaultPaths::canonicalVaultPath(picked));
  if (p.filename() == kBackupRootFolderName) return p;
  const fs::path candidate = (p / kBackupRootFolderName).lexically_normal();
  std::error_code ec;
  // An existing root directly inside the picked folder wins over one further up, so this test
  // comes before the walk through the parents.
  if (fs::is_directory(candidate, ec)) return candidate;
  // Handles a pick inside a root. With R as the root name, /a/R/x gives /a/R; /a/b without any R
  // gives /a/b/R, which need not exist yet.
  for (fs::path walk = p;; walk = walk.parent_path()) {
    if (walk.filename() == kBackupRootFolderName) return walk.lexically_normal();
    // At the top a path is its own parent, and a relative path ends up empty; without these tests
    // the loop would not end.
    if (walk.parent_path() == walk || walk.empty()) break;
  }
  return candidate;
}

bool localPickedPathIsExistingBackupRoot(const fs::path& picked) {
  std::error_code ec;
  // The flag file decides, not the folder: a root without it, or one that cannot be read, counts
  // as not existing.
  return fs::is_regular_file(resolveLocalBackupRootFromPickedPath(picked) / kBackupFlagName, ec);
}

}  // namespace ostrel
