#pragma once

// A file written under a hidden temporary name beside its target, synced and
// closed when finished, and put in place by a later rename. Several staged
// files can be renamed one after another once all are written, so a group of
// files changes only when every one of them is whole. Unrenamed, the
// temporary is removed when the object goes.

#include <filesystem>
#include <optional>

#include "core/crypto/secure_bytes.h"
#include "core/utils/in_flight_files.h"

namespace ostrel {

class StagedFile {
 public:
  // IoError when the temporary cannot be made.
  explicit StagedFile(const std::filesystem::path& target);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temporary() const { return tmp_; }

  void append(ByteView bytes);
  // fsync and close: the bytes are durable under the temporary name.
  void finish();
  // Renames the finished temporary over the target. The caller syncs the folder.
  void commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path tmp_;
  std::optional<InFlightFile> inFlight_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace ostrel
