// A 50 MiB attachment through the S3 backend against the test front on
// loopback: uploaded from its file, downloaded into a file, and for
// comparison uploaded from the file read whole. Counter: the rise of the
// process's peak memory during the transfer (a file that passes through in
// pieces costs about nothing; one held whole costs its size or more).
// Needs node and tests/peers/node_modules.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/crypto/encryption.h"
#include "core/utils/files.h"
#include "plus/backups/s3_backup_storage_backend.h"
#include "tests/support/s3_test_server.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kFileBytes = std::size_t{50} << 20;

// Peak resident memory in KiB; resetPeak starts a new peak (Linux 4.0+).
long peakKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Store {
  testing::S3TestServer server;
  QTemporaryDir dir;
  fs::path file;
  std::unique_ptr<S3BackupStorageBackend> backend;

  bool start() {
    if (!testing::S3TestServer::skipReason().empty() || !server.start()) return false;
    file = fs::path(dir.path().toStdString()) / "attachment";
    {
      utils::FileReplacement out(file);
      for (std::size_t done = 0; done < kFileBytes; done += 1 << 20) out.append(generateRandomBytes(1 << 20));
      out.commit();
    }
    backend = std::make_unique<S3BackupStorageBackend>(
        BackupLocation::s3("bench", server.endpoint(), "vault-bucket", "", std::nullopt),
        S3BackupCredentials{"S3RVER", SecureBytes::fromText("S3RVER")});
    backend->writeFromFile("v/attachment", file);
    return true;
  }
};

// Made on first use and stopped with the application, before Qt goes.
Store& store() {
  static std::unique_ptr<Store> made;
  if (!made) {
    made = std::make_unique<Store>();
    if (!made->start()) made->backend.reset();
    qAddPostRoutine([] { made.reset(); });
  }
  return *made;
}

template <class Transfer>
void measure(benchmark::State& state, Transfer transfer) {
  Store& s = store();
  if (!s.backend) {
    state.SkipWithError("the S3 test front cannot start here (node, tests/peers/node_modules)");
    return;
  }
  long rise = 0;
  for (auto _ : state) {
    resetPeak();
    const long before = peakKib();
    transfer(s);
    rise = std::max(rise, peakKib() - before);
  }
  state.counters["peak_rise_MiB"] = static_cast<double>(rise) / 1024.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BM_S3UploadFromFile(benchmark::State& state) {
  measure(state, [](Store& s) { s.backend->writeFromFile("v/attachment", s.file); });
}

void BM_S3UploadReadWhole(benchmark::State& state) {
  measure(state, [](Store& s) { s.backend->write("v/attachment", utils::readFile(s.file)); });
}

void BM_S3DownloadIntoFile(benchmark::State& state) {
  measure(state, [](Store& s) {
    utils::FileReplacement out(s.file.parent_path() / "restored");
    s.backend->readInto("v/attachment", [&](ByteView piece) { out.append(piece); });
    out.commit();
  });
}

BENCHMARK(BM_S3UploadFromFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_S3UploadReadWhole)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_S3DownloadIntoFile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace ostrel
