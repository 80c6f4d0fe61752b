// A vault folder received from a peer: the reader writes only vault names,
// inside the target folder, private, and never fails but by answering false.
// It also answers and writes exactly as the reader that built the whole
// document did (kept below, small, as the reference), except that it refuses
// a repeated member name where that one kept the last.

#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/crypto/digest.h"
#include "core/sync/vault_folder_serialization.h"
#include "core/utils/files.h"
#include "core/utils/json_access.h"
#include "core/utils/packed_json.h"
#include "core/vault/attachment_leaf_name.h"
#include "core/vault/vault_paths.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;

const fs::path& workDirectory() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "ostrel-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

bool installable(std::string_view name) {
  if (name == kVaultIdFileName || name == kVaultFileName) return true;
  if (name.starts_with(kPasswordKeyFilePrefix)) {
    const std::string_view rest = name.substr(kPasswordKeyFilePrefix.size());
    return !rest.empty() && rest.size() <= 64 && std::all_of(rest.begin(), rest.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
  }
  return isGeneratedAttachmentLeafName(name);
}

struct Outcome {
  bool restored = false;
  bool folderMade = false;
  std::map<std::string, Bytes> files;
};

// The reader over a whole document, in a fresh folder (no links, so no
// path can leave it).
Outcome readThroughDocument(std::string_view text) {
  Outcome out;
  json::value parsed;
  try {
    parsed = parseJson(text);
  } catch (const FormatError&) {
    return out;
  }
  if (!parsed.is_object() || parsed.get_object().size() > 2 * kMaxVaultTransferEntries) return out;
  out.folderMade = true;
  const json::object& entries = parsed.get_object();
  for (const auto& member : entries) {
    const std::string name(member.key());
    if (name.ends_with(kVaultTransferHashSuffix)) continue;
    if (!isSafeVaultTransferEntryName(name) || !member.value().is_array()) return out;
    Bytes bytes;
    for (const json::value& element : member.value().get_array()) {
      const std::optional<std::int64_t> number = jsonToInt64(element);
      if (!number) return out;
      bytes.push_back(static_cast<std::uint8_t>(((*number % 256) + 256) % 256));
    }
    const json::value* hash = findMember(entries, name + std::string(kVaultTransferHashSuffix));
    if (!hash || !hash->is_string() || hash->get_string() != toHexLower(sha256(bytes))) return out;
    if (installable(name)) out.files[name] = std::move(bytes);
  }
  out.restored = true;
  return out;
}

// Top-level members as written, repeats included (the document keeps one).
struct MemberCount : utils::IgnoredJsonEvents {
  std::size_t depth = 0;
  std::size_t members = 0;
  bool on_object_begin(json::error_code&) {
    ++depth;
    return true;
  }
  bool on_object_end(std::size_t, json::error_code&) {
    --depth;
    return true;
  }
  bool on_key(json::string_view, std::size_t, json::error_code&) {
    if (depth == 1) ++members;
    return true;
  }
};

bool hasRepeatedMember(std::string_view text, const json::value& parsed) {
  json::basic_parser<MemberCount> parser(json::parse_options{});
  json::error_code ec;
  parser.write_some(false, text.data(), text.size(), ec);
  return parser.handler().members != parsed.get_object().size();
}

Outcome listed(const fs::path& folder, bool restored) {
  Outcome out;
  out.restored = restored;
  out.folderMade = fs::exists(folder);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    struct stat st {};
    // Whatever was installed stays inside the folder, private.
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0) std::abort();
    out.files[entry.path().filename().string()] = utils::readFile(entry.path());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);
  (void)isSafeVaultTransferEntryName(text);
  const fs::path target = workDirectory() / "received";
  const Outcome got = listed(target, deserializeVaultFolder(text, target));
  if (got.restored) fuzz::expectCoreOutcome([&] { (void)serializeVaultFolder(target); });

  const Outcome expected = readThroughDocument(text);
  if (expected.folderMade && hasRepeatedMember(text, parseJson(text))) {
    if (got.restored || got.folderMade) std::abort();
  } else if (got.restored != expected.restored || got.folderMade != expected.folderMade ||
             got.files != expected.files) {
    std::abort();
  }
  std::error_code ec;
  fs::remove_all(target, ec);
  return 0;
}
