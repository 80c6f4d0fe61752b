// A vault folder received from a peer: the reader writes only vault names,
// inside the target folder, private, and never fails but by answering false.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/sync/vault_folder_serialization.h"
#include "core/utils/files.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

const fs::path& workDirectory() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "ostrel-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  const std::string_view text = fuzz::asText(data, size);
  (void)isSafeVaultTransferEntryName(text);
  const fs::path target = workDirectory() / "received";
  if (deserializeVaultFolder(text, target)) {
    // Whatever was installed stays inside the folder, private, and travels back.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(target, ec)) {
      struct stat st {};
      if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0) std::abort();
    }
    fuzz::expectCoreOutcome([&] { (void)serializeVaultFolder(target); });
  }
  std::error_code ec;
  fs::remove_all(target, ec);
  return 0;
}
