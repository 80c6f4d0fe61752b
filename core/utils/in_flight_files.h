#pragma once

// Paths this process is writing, or has handed out and not settled yet (a
// temporary being written, an attachment an editor holds unsaved, a vault
// folder being built). The sweeps of leftovers skip them, so a sweep never
// takes a file from under a running operation. Process-wide by nature: it
// stands for what this process has open, like its file table. Thread-safe.

#include <filesystem>

namespace ostrel {

void markInFlight(const std::filesystem::path& path);
void settleInFlight(const std::filesystem::path& path) noexcept;
bool isInFlight(const std::filesystem::path& path);

// Marked for the lifetime of the guard.
class InFlightFile {
 public:
  explicit InFlightFile(std::filesystem::path path) : path_(std::move(path)) { markInFlight(path_); }
  ~InFlightFile() { settleInFlight(path_); }
  InFlightFile(const InFlightFile&) = delete;
  InFlightFile& operator=(const InFlightFile&) = delete;

 private:
  std::filesystem::path path_;
};

}  // namespace ostrel
