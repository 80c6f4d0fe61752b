#include "core/sync/vault_folder_serialization.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/crypto/digest.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/utils/files.h"
#include "core/utils/json_access.h"
#include "core/utils/packed_json.h"
#include "core/vault/attachment_leaf_name.h"
#include "core/vault/vault_paths.h"

namespace ostrel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogCategory = "sync";
constexpr std::size_t kMaxKeyFileSuffix = 64;
constexpr std::size_t kSha256HexSize = 2 * kSha256Size;

std::string sha256Hex(ByteView bytes) { return toHexLower(sha256(bytes)); }

bool isBase64UrlText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The names a vault folder is made of; side files and anything else a peer
// sends are not installed.
bool isInstallableVaultEntryName(std::string_view name) {
  if (name == kVaultIdFileName || name == kVaultFileName) return true;
  if (name.starts_with(kPasswordKeyFilePrefix)) {
    const std::string_view rest = name.substr(kPasswordKeyFilePrefix.size());
    return !rest.empty() && rest.size() <= kMaxKeyFileSuffix && isBase64UrlText(rest);
  }
  return isGeneratedAttachmentLeafName(name);
}

std::string jsonStringText(std::string_view text) { return json::serialize(json::string(text)); }

}  // namespace

bool isSafeVaultTransferEntryName(std::string_view name) noexcept {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find("..") != std::string_view::npos) return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// ---------------------------------------------------------------- writer

namespace {

// Each byte's decimal text with the comma after it, padded to four
// characters so every one is copied as one word.
struct ByteText {
  std::array<char, 4> chars{};
  std::uint8_t size = 0;
};

constexpr std::array<ByteText, 256> kByteTexts = [] {
  std::array<ByteText, 256> table{};
  for (int value = 0; value < 256; ++value) {
    ByteText& entry = table[static_cast<std::size_t>(value)];
    if (value >= 100) entry.chars[entry.size++] = static_cast<char>('0' + value / 100);
    if (value >= 10) entry.chars[entry.size++] = static_cast<char>('0' + value / 10 % 10);
    entry.chars[entry.size++] = static_cast<char>('0' + value % 10);
    entry.chars[entry.size++] = ',';
  }
  return table;
}();

// "[b0,b1,...]" appended in one resize: the exact length is summed first.
void appendByteList(std::string& out, ByteView bytes) {
  out += '[';
  if (!bytes.empty()) {
    std::size_t length = 0;
    for (const std::uint8_t byte : bytes) length += kByteTexts[byte].size;
    const std::size_t start = out.size();
    // Three spare characters for the last whole-word copy; the final comma
    // becomes the closing bracket.
    out.resize(start + length + 3);
    char* cursor = out.data() + start;
    for (const std::uint8_t byte : bytes) {
      std::memcpy(cursor, kByteTexts[byte].chars.data(), 4);
      cursor += kByteTexts[byte].size;
    }
    out.resize(start + length - 1);
  }
  out += ']';
}

// The device-unlock key files open only with this device's key store.
bool isDeviceUnlockKeyName(std::string_view name) { return name.starts_with(kDeviceUnlockKeyFilePrefix); }

struct ListedFile {
  fs::path path;
  std::string quotedName;
  std::string quotedHashName;
  std::uintmax_t size = 0;
};

// The folder's files in listing order, checked before any is read, so the
// text can be reserved once from their sizes.
std::vector<ListedFile> listFiles(const fs::path& folder, bool (*leaveOut)(std::string_view)) {
  std::vector<ListedFile> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw IoError("Cannot list " + folder.string() + ": " + ec.message());
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    // Temporaries, retired and deletion names are this device's own business.
    if (utils::isDotName(name)) continue;
    if (leaveOut && leaveOut(name)) continue;
    // A link could carry a file from elsewhere to the peer.
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec))
      throw IoError("Cannot serialize " + entry.path().string() + ": not a regular file");
    const std::uintmax_t size = entry.file_size(ec);
    files.push_back({entry.path(), jsonStringText(name), jsonStringText(name + std::string(kVaultTransferHashSuffix)),
                     ec ? 0 : size});
  }
  return files;
}

std::string serializeEntries(const fs::path& folder, bool (*leaveOut)(std::string_view)) {
  const std::vector<ListedFile> files = listFiles(folder, leaveOut);
  // At most four characters a byte; pages reserved beyond the text are never touched.
  std::size_t capacity = 2;
  for (const ListedFile& file : files)
    capacity += file.quotedName.size() + file.quotedHashName.size() + 4 * file.size + kSha256HexSize + 8;
  std::string out;
  out.reserve(capacity);
  out += '{';
  bool first = true;
  for (const ListedFile& file : files) {
    const Bytes bytes = utils::readFile(file.path);
    if (!first) out += ',';
    first = false;
    out += file.quotedName;
    out += ':';
    appendByteList(out, bytes);
    out += ',';
    out += file.quotedHashName;
    out += ":\"";
    out += sha256Hex(bytes);
    out += '"';
  }
  out += '}';
  return out;
}

}  // namespace

std::string serializeVaultFolder(const fs::path& folder) { return serializeEntries(folder, nullptr); }

std::string serializeVaultFolderFiltered(const fs::path& folder) {
  return serializeEntries(folder, isDeviceUnlockKeyName);
}

// ---------------------------------------------------------------- reader
//
// The text is read in two streaming passes and never built into a document:
// a received vault is tens of megabytes of small integers, and a document of
// them would take many times that. The first pass checks the whole text and
// notes the members; nothing is written unless the text is whole, so a
// transfer cut short leaves the target untouched. The second pass goes
// through the members in order, holding one file's bytes at a time.

namespace {

// Limits and grammar as parseJson's, so the same texts are refused.
struct TransferTextEvents : utils::IgnoredJsonEvents {
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();
};

// Each top-level member's name, which may come in parts, handed whole to
// the handler's member().
template <typename Handler>
class MemberNameEvents : public TransferTextEvents {
 public:
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    if (depth_ == 1) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    if (depth_ != 1) return true;
    key_.append(s.data(), s.size());
    static_cast<Handler*>(this)->member(key_);
    key_.clear();
    return true;
  }

 protected:
  std::size_t depth_ = 0;  // 1 inside the top-level object

 private:
  std::string key_;
};

json::parse_options transferParseOptions() {
  json::parse_options options;
  options.max_depth = kMaxJsonDepth;
  return options;
}

// Runs the handler over the whole text; FormatError as parseJson raises it.
template <typename Handler, typename... Args>
void streamTransferText(std::string_view text, Args&... args) {
  json::basic_parser<Handler> parser(transferParseOptions(), args...);
  json::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && used < text.size()) ec = json::error::extra_data;
  if (ec) throw FormatError("invalid JSON: " + ec.message());
}

// What the first pass learns of a top-level member.
struct MemberNote {
  std::string hash;          // a hash member's text when it is a string short enough to be one
  std::size_t elements = 0;  // an array's length, to size the file's bytes
};

struct TransferIndex {
  const char* topKind = "null";
  std::size_t members = 0;
  std::unordered_map<std::string, MemberNote> notes;
  std::string repeatedName;
  bool hasRepeat = false;

  bool tooMany() const { return members > 2 * kMaxVaultTransferEntries; }
  // Empty when there is no usable hash: nothing equals it.
  const std::string& hashOf(const std::string& name) const {
    static const std::string kNone;
    const auto it = notes.find(name + std::string(kVaultTransferHashSuffix));
    return it == notes.end() ? kNone : it->second.hash;
  }
  std::size_t elementsOf(const std::string& name) const {
    const auto it = notes.find(name);
    return it == notes.end() ? 0 : it->second.elements;
  }
};

// First pass: the whole grammar, the top-level kind, each member's name
// (a repeat is refused: which copy counts would be a guess), hash texts and
// array lengths.
class IndexEvents : public MemberNameEvents<IndexEvents> {
 public:
  explicit IndexEvents(TransferIndex& index) : index_(index) {}

  bool on_object_begin(json::error_code&) { return begin("object"); }
  bool on_array_begin(json::error_code&) { return begin("array"); }
  bool on_object_end(std::size_t, json::error_code&) { return end(0); }
  bool on_array_end(std::size_t n, json::error_code&) { return end(n); }
  void member(const std::string& name) {
    member_ = nullptr;
    ++index_.members;
    if (index_.tooMany()) {
      index_.notes.clear();  // refused anyway; keep memory flat for the rest
    } else if (const auto [it, added] = index_.notes.try_emplace(name); added) {
      member_ = &it->second;
    } else if (!index_.hasRepeat) {
      index_.hasRepeat = true;
      index_.repeatedName = name;
    }
  }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    if (depth_ == 0) index_.topKind = "string";
    if (depth_ == 1) appendHash(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    if (depth_ == 0) index_.topKind = "string";
    if (depth_ == 1) {
      appendHash(s);
      if (member_ && !hashTooLong_) member_->hash = std::move(hash_);
      hash_.clear();
      hashTooLong_ = false;
    }
    return true;
  }
  bool on_int64(std::int64_t, json::string_view, json::error_code&) { return scalar("integer"); }
  bool on_uint64(std::uint64_t, json::string_view, json::error_code&) { return scalar("integer"); }
  bool on_double(double, json::string_view, json::error_code&) { return scalar("real"); }
  bool on_bool(bool, json::error_code&) { return scalar("bool"); }
  bool on_null(json::error_code&) { return scalar("null"); }

 private:
  bool begin(const char* kind) {
    if (depth_ == 0) index_.topKind = kind;
    ++depth_;
    return true;
  }
  bool end(std::size_t elements) {
    --depth_;
    if (depth_ == 1 && member_) member_->elements = elements;
    return true;
  }
  bool scalar(const char* kind) {
    if (depth_ == 0) index_.topKind = kind;
    return true;
  }
  void appendHash(json::string_view s) {
    if (hash_.size() + s.size() > kSha256HexSize)
      hashTooLong_ = true;
    else
      hash_.append(s.data(), s.size());
  }

  TransferIndex& index_;
  MemberNote* member_ = nullptr;
  std::string hash_;
  bool hashTooLong_ = false;
};

// A refusal already logged: the reader answers false.
struct RefusedEntry {};

// Second pass: each file member checked and written in the text's order.
class WriteEvents : public MemberNameEvents<WriteEvents> {
 public:
  WriteEvents(const TransferIndex& index, const fs::path& folder) : index_(index), folder_(folder) {
    // Links are resolved, so an entry already in the folder that points
    // elsewhere cannot carry a write out of it.
    canonicalFolder_ = fs::weakly_canonical(folder_).string();
  }

  bool on_object_begin(json::error_code&) {
    if (inFile_ && depth_ == 1) wrongShape("object");
    if (inFile_) notIntegers();
    ++depth_;
    return true;
  }
  bool on_object_end(std::size_t, json::error_code&) {
    --depth_;
    return true;
  }
  bool on_array_begin(json::error_code&) {
    if (inFile_ && depth_ == 1) {
      bytes_.clear();
      bytes_.reserve(index_.elementsOf(name_));
    } else if (inFile_) {
      notIntegers();
    }
    ++depth_;
    return true;
  }
  bool on_array_end(std::size_t, json::error_code&) {
    --depth_;
    if (inFile_ && depth_ == 1) finishFile();
    return true;
  }
  bool on_string_part(json::string_view, std::size_t, json::error_code&) { return other("string"); }
  bool on_string(json::string_view, std::size_t, json::error_code&) { return other("string"); }
  bool on_int64(std::int64_t value, json::string_view, json::error_code&) {
    if (inFile_ && depth_ == 1) wrongShape("integer");
    if (inFile_) addByte(value);
    return true;
  }
  // Integers beyond int64 and integral reals count as jsonToInt64 reads them.
  bool on_uint64(std::uint64_t value, json::string_view, json::error_code&) { return number(json::value(value)); }
  bool on_double(double value, json::string_view, json::error_code&) { return number(json::value(value)); }
  bool on_bool(bool, json::error_code&) { return other("bool"); }
  bool on_null(json::error_code&) { return other("null"); }

  void member(const std::string& name) {
    inFile_ = false;
    if (name.ends_with(kVaultTransferHashSuffix)) return;
    if (!isSafeVaultTransferEntryName(name)) {
      log::warn(kLogCategory, "Error: unsafe vault transfer entry name: " + name);
      throw RefusedEntry{};
    }
    target_ = folder_ / name;
    if (!fs::weakly_canonical(target_).string().starts_with(canonicalFolder_ + "/")) {
      log::warn(kLogCategory, "Error: path escapes output directory: " + name);
      throw RefusedEntry{};
    }
    name_ = name;
    inFile_ = true;
  }

 private:
  void finishFile() {
    inFile_ = false;
    if (index_.hashOf(name_) != sha256Hex(bytes_)) {
      log::warn(kLogCategory, "Error: hash of " + name_ + " is not correct");
      throw RefusedEntry{};
    }
    if (!isInstallableVaultEntryName(name_)) {
      log::warn(kLogCategory, "Skipping vault transfer entry that is no vault file: " + name_);
      return;
    }
    utils::writeFile(target_, bytes_);
  }

  // Each integer taken modulo 256 (what a conversion to uint8 does).
  void addByte(std::int64_t value) { bytes_.push_back(static_cast<std::uint8_t>(value)); }

  bool number(const json::value& value) {
    if (!inFile_) return true;
    if (depth_ == 1) wrongShape(value.is_double() ? "real" : "integer");
    const std::optional<std::int64_t> integer = jsonToInt64(value);
    if (!integer) notIntegers();
    addByte(*integer);
    return true;
  }

  bool other(const char* kind) {
    if (inFile_ && depth_ == 1) wrongShape(kind);
    if (inFile_) notIntegers();
    return true;
  }

  // The messages requireArray and the document reader gave.
  [[noreturn]] void wrongShape(const char* kind) const {
    throw FormatError("\"" + name_ + "\" must be an array, found " + kind);
  }
  [[noreturn]] void notIntegers() const { throw FormatError(name_ + " must be a list of integers"); }

  const TransferIndex& index_;
  const fs::path& folder_;
  std::string canonicalFolder_;
  bool inFile_ = false;
  std::string name_;
  fs::path target_;
  Bytes bytes_;
};

}  // namespace

bool deserializeVaultFolder(std::string_view text, const fs::path& folder) {
  try {
    TransferIndex index;
    streamTransferText<IndexEvents>(text, index);
    if (std::string_view(index.topKind) != "object")
      throw FormatError(std::string("\"vault folder\" must be an object, found ") + index.topKind);
    if (index.tooMany()) throw FormatError("too many entries");
    if (index.hasRepeat) throw FormatError("duplicate entry name: " + index.repeatedName);
    utils::createPrivateDirectories(folder);
    const fs::path absoluteFolder = fs::absolute(folder);
    streamTransferText<WriteEvents>(text, index, absoluteFolder);
    return true;
  } catch (const RefusedEntry&) {
    return false;
  } catch (const std::exception& e) {
    log::warn(kLogCategory, std::string("Error in deserializeVaultFolder: ") + e.what());
    return false;
  }
}

}  // namespace ostrel
