/*
 * Reads ZIP archives from memory through libzip. Listing and reading both open the bytes and check
 * the whole directory against the limits before an entry's content is touched. Failures surface as
 * FormatError, and the owning pointers release libzip's handles when one is thrown.
 */
#include "core/import_export/zip_archive.h"

#include <zip.h>

#include <memory>

#include "core/errors.h"

namespace ostrel {
namespace {

struct ArchiveCloser {
  // zip_discard closes without writing anything back, which suits an archive opened read-only.
  void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
struct FileCloser {
  void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;
using FilePtr = std::unique_ptr<zip_file_t, FileCloser>;

[[noreturn]] void fail(const std::string& what) { throw FormatError("invalid ZIP archive: " + what); }

ArchivePtr openArchive(ByteView bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the bytes with the caller: libzip reads them in place, so they must outlive the
  // returned archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    fail("cannot be read");
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    // Bytes that begin as an archive but do not open were damaged or cut
    // short: say so rather than "not an archive".
    const bool startsAsArchive = bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'K';
    std::string reason;
    if (zip_error_code_zip(&error) == ZIP_ER_NOZIP) {
      reason = startsAsArchive ? "its end is missing" : "";
    } else {
      // Copied into a string, because the error text belongs to the error object finished below.
      reason = zip_error_strerror(&error);
    }
    // On failure the source is still ours to free; after a successful open the archive owns it.
    zip_source_free(source);
    zip_error_fini(&error);
    if (reason.empty()) fail("not an archive");
    throw FormatError("damaged ZIP archive: " + reason);
  }
  zip_error_fini(&error);
  return ArchivePtr(archive);
}

struct EntryInfo {
  std::string name;
  std::uint64_t size = 0;
  bool isDirectory = false;
};

std::vector<EntryInfo> checkedEntries(zip_t* archive) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) fail("unreadable directory");
  // Checked before the reserve, so a huge count cannot cause a huge allocation.
  if (static_cast<std::uint64_t>(count) > kMaxZipEntries) fail("too many entries");
  std::vector<EntryInfo> entries;
  entries.reserve(static_cast<std::size_t>(count));
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0) fail("unreadable entry");
    // libzip marks which members it filled in; name and size are read only when their bits are
    // set.
    if (!(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE)) fail("entry without name or size");
    EntryInfo info;
    info.name = stat.name;
    info.size = stat.size;
    info.isDirectory = !info.name.empty() && info.name.back() == '/';
    // Compares with the room left instead of adding first, which could overflow. As total never
    // exceeds the limit, the subtraction cannot wrap: with 10 bytes left, a size of 11 fails.
    if (info.size > kMaxZipTotalSize - total) fail("content too large");
    total += info.size;
    entries.push_back(std::move(info));
  }
  return entries;
}

}  // namespace

std::vector<std::string> listZipEntryNames(ByteView archive) {
  ArchivePtr zip = openArchive(archive);
  std::vector<std::string> names;
  for (EntryInfo& entry : checkedEntries(zip.get())) names.push_back(std::move(entry.name));
  return names;
}

std::vector<ZipEntry> readZipArchive(ByteView archive) {
  ArchivePtr zip = openArchive(archive);
  const std::vector<EntryInfo> infos = checkedEntries(zip.get());
  std::vector<ZipEntry> entries;
  entries.reserve(infos.size());
  for (std::size_t i = 0; i < infos.size(); ++i) {
    ZipEntry entry{.name = infos[i].name, .isDirectory = infos[i].isDirectory, .bytes = {}};
    if (!entry.isDirectory) {
      // Declared after zip, so each file is closed before its archive.
      FilePtr file(zip_fopen_index(zip.get(), i, 0));
      if (!file) fail("entry cannot be opened");
      entry.bytes.resize(static_cast<std::size_t>(infos[i].size));
      std::uint64_t done = 0;
      while (done < infos[i].size) {
        const zip_int64_t got = zip_fread(file.get(), entry.bytes.data() + done, infos[i].size - done);
        // Zero means the data ended before the declared size, a negative value a read error.
        if (got <= 0) fail("entry is damaged");
        done += static_cast<std::uint64_t>(got);
      }
      // Nothing may follow the declared size; the read past it also checks the CRC.
      std::uint8_t extra = 0;
      if (zip_fread(file.get(), &extra, 1) != 0) fail("entry is damaged");
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace ostrel
