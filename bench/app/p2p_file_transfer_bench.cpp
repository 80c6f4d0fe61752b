// A 20 MiB file sent the way a session sends files, over two webrtcbin links
// in this process on loopback: read from disk, sealed for the peer, cut into
// 61,440-byte chunk frames held back by the channel's buffered amount (1 MiB
// high water, as P2pChat does), and on the other side framed apart, placed
// by index, opened and written under a safe name. BM_RawChannel20MiB sends
// the same number of frames of the same size, unprocessed, in the same run;
// the goal is a file rate (bytes_per_second) of at least two thirds of it.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/crypto/encryption.h"
#include "core/crypto/key_wrap.h"
#include "core/crypto/sync_transfer_crypto.h"
#include "core/sharing/received_file_save.h"
#include "core/sync/channel_protocol.h"
#include "core/sync/p2p_file_transfer.h"
#include "core/sync/peer_envelope.h"
#include "core/utils/files.h"
#include "platform/linux/gst_rtc_link.h"

namespace {

using namespace ostrel;
using namespace ostrel::platform;
namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = 20 * 1024 * 1024;
constexpr std::uint64_t kHighWater = 1024 * 1024;

// The condition is tested before the deadline, so a result that turns true in the last round of
// events still counts, and a zero timeout would still test once. Each round runs pending events
// for at most about 5 ms, which keeps the links' callbacks going on this thread while it waits.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 120000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// The callbacks given to the links capture this Pair's address, so it must stay where it is once
// open() has run.
struct Pair {
  std::unique_ptr<RtcLink> a;
  std::unique_ptr<RtcLink> b;
  std::function<void(std::vector<std::uint8_t>)> atB;

  bool open(GstRtcLinkFactory& factory) {
    RtcConfiguration loopback;
    loopback.localAddresses = {"127.0.0.1"};
    RtcLinkCallbacks toB;
    // What link a produces goes to b, and the other way round below. The lambdas look up the
    // pointers when called, so they can be made before the links exist. Both links must exist
    // before start(), since neither pointer is checked.
    toB.localDescription = [this](const std::string& t, const std::string& s) { b->setRemoteDescription(t, s); };
    toB.localCandidate = [this](int m, const std::string& c) { b->addRemoteCandidate(m, c); };
    RtcLinkCallbacks toA;
    toA.localDescription = [this](const std::string& t, const std::string& s) { a->setRemoteDescription(t, s); };
    toA.localCandidate = [this](int m, const std::string& c) { a->addRemoteCandidate(m, c); };
    toA.binaryReceived = [this](std::vector<std::uint8_t> bytes) {
      // Calling an empty std::function throws, so bytes that come before a bench sets atB are
      // dropped.
      if (atB) atB(std::move(bytes));
    };
    a = factory.create(loopback, toB);
    b = factory.create(loopback, toA);
    if (!a || !b) return false;
    b->start(false);
    a->start(true);
    return spinUntil([&] { return a->isOpen() && b->isOpen(); }, 30000);
  }

  // Sends each frame as soon as less than the high water waits on the channel.
  bool send(const std::function<std::optional<Bytes>()>& next) {
    // A true result means the frames were handed to the channel, not that they arrived, so callers
    // wait for side B themselves.
    while (std::optional<Bytes> frame = next()) {
      while (a->bufferedAmount() > kHighWater) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      if (!a->sendBinary(*frame)) return false;
    }
    return true;
  }
};

struct Folder {
  Folder() : path(fs::temp_directory_path() / ("ostrel-file-bench-" + std::to_string(::getpid()))) {
    // The process id keeps parallel runs apart, but ids come round again, so a leftover folder of
    // the same name is cleared first.
    fs::remove_all(path);
    fs::create_directories(path / "in");
    fs::create_directories(path / "out");
  }
  ~Folder() {
    std::error_code ignored;
    // The overload with an error code does not throw for a failed removal, which would end the
    // program from a destructor.
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

void BM_RawChannel20MiB(benchmark::State& state) {
  GstRtcLinkFactory factory;
  if (!factory.missingComponents().empty()) return state.SkipWithError("GStreamer's WebRTC plug-ins are missing");
  Pair pair;
  std::size_t received = 0;
  pair.atB = [&](std::vector<std::uint8_t> bytes) { received += bytes.size(); };
  if (!pair.open(factory)) return state.SkipWithError("the channel did not open");
  // The sealed file's frames, each as large as a chunk frame.
  const Bytes frame = encodeChunkFrame(kFileChunkType, "1700000000000", 0, false, Bytes(kChunkPayloadMaxBytes, 0xA5));
  // Rounds up to whole frames. At 61,440 bytes a piece, 20,971,520 bytes alone come to 341.33
  // pieces, hence 342. The last frame here is full as well, where the sealed file's last one may
  // be shorter.
  const std::size_t frames =
      (kFileBytes + kSyncTransferOverheadBytes + kChunkPayloadMaxBytes - 1) / kChunkPayloadMaxBytes;
  for (auto _ : state) {
    received = 0;
    QElapsedTimer timer;
    timer.start();
    std::size_t sent = 0;
    // The counter is compared before it goes up, so calls 0 to frames - 1 yield a frame and the
    // next one ends the sending. Each yields a fresh copy of the frame, inside the timed part.
    if (!pair.send([&]() -> std::optional<Bytes> { return sent++ < frames ? std::optional(frame) : std::nullopt; }))
      return state.SkipWithError("send failed");
    // The count covers whole frames with their headers, so the target is frame.size() and not the
    // payload size. The clock stops on arrival at B, not when the last frame is queued.
    if (!spinUntil([&] { return received >= frames * frame.size(); })) return state.SkipWithError("data lost");
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
  }
  // Both benches report the plain file size per iteration, without headers or sealing overhead, so
  // their rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BM_FileTransfer20MiB(benchmark::State& state) {
  GstRtcLinkFactory factory;
  if (!factory.missingComponents().empty()) return state.SkipWithError("GStreamer's WebRTC plug-ins are missing");
  Folder folder;
  const fs::path source = folder.path / "in" / "photos.tar";
  Bytes content;
  // Twenty blocks of 1 MiB fill the file exactly. A size that is no multiple of 1 MiB would
  // overshoot kFileBytes and make the reported rate wrong.
  while (content.size() < kFileBytes) {
    const Bytes block = generateRandomBytes(1024 * 1024);
    content.insert(content.end(), block.begin(), block.end());
  }
  utils::writeFile(source, content);
  const X25519KeyPair receiver = generateX25519KeyPair();

  Pair pair;
  std::optional<IncomingFileChunks> incoming;
  std::optional<SecureBytes> key;
  bool saved = false;
  bool failed = false;
  pair.atB = [&](std::vector<std::uint8_t> bytes) {
    const ChunkFrameRead read = decodeChunkFrame(bytes);
    // A frame that comes before the first iteration has set up its receiver counts as a failure,
    // like one that cannot be decoded.
    if (!read.frame || !incoming) {
      failed = true;
      return;
    }
    switch (incoming->add(read.frame->chunkIndex, read.frame->isLast, read.frame->payload)) {
      case IncomingFileChunks::Outcome::accepted:
        return;
      case IncomingFileChunks::Outcome::refused:
        failed = true;
        return;
      case IncomingFileChunks::Outcome::complete:
        // Opening and writing run inside the receive callback, and saved is set after both, so the
        // measured time includes them. The key is dereferenced unchecked: the loop below has to
        // set it before the first frame goes out.
        saveReceivedFile(folder.path / "out", "photos.tar", openSyncTransferPayload(incoming->sealed(), *key));
        saved = true;
    }
  };
  if (!pair.open(factory)) return state.SkipWithError("the channel did not open");
  for (auto _ : state) {
    // Emptied outside the timed part, so that each iteration saves the same name into an empty
    // folder.
    fs::remove_all(folder.path / "out");
    fs::create_directories(folder.path / "out");
    saved = false;
    QElapsedTimer timer;
    timer.start();
    const Bytes plain = utils::readFile(source);
    std::optional<SealedFile> sealed = sealFileForPeer(plain, receiver.publicKey);
    if (!sealed) return state.SkipWithError("sealing failed");
    // The offer and its acceptance take one message each way; the receiver's side of them:
    key = unwrapKeyFromPeer(sealed->wrappedKey, receiver.privateKey);
    // The receiver is told the plain size, not the sealed one. A new object per iteration drops
    // the indexes and bytes of the previous transfer.
    incoming.emplace(static_cast<std::int64_t>(plain.size()));
    std::size_t offset = 0;
    std::int64_t index = 0;
    const bool sent = pair.send([&]() -> std::optional<Bytes> {
      if (offset >= sealed->sealed.size()) return std::nullopt;
      const std::size_t length = std::min(kChunkPayloadMaxBytes, sealed->sealed.size() - offset);
      // The frame that reaches the end of the sealed bytes carries the last mark, and the next
      // call returns nothing. With 61,440-byte payloads and a small overhead that is index 341,
      // after 341 full frames.
      const bool last = offset + length == sealed->sealed.size();
      Bytes frame = encodeChunkFrame(kFileChunkType, "1700000000000", index++, last,
                                     ByteView(sealed->sealed).subspan(offset, length));
      offset += length;
      return frame;
    });
    if (!sent) return state.SkipWithError("send failed");
    // Watching failed as well ends the wait at once instead of after two minutes. The second test
    // is needed because the wait also returns true for a failure.
    if (!spinUntil([&] { return saved || failed; }) || failed) return state.SkipWithError("the file did not arrive");
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

}  // namespace

BENCHMARK(BM_RawChannel20MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FileTransfer20MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
