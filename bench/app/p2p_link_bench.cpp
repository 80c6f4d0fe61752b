// The data channel of peer-to-peer sessions, two webrtcbin links in this
// process on loopback: time until the channel is open, the round trip of a
// 1 KiB message, and 20 MiB of 64 KiB binary frames with the flow control
// the session uses (1 MiB high water). Compare the throughput with the
// channel's own limit measured here (about 30 MB/s).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <memory>

#include "platform/linux/gst_rtc_link.h"

namespace {

using namespace ostrel::platform;

// The default of 30 seconds suits opening and single messages; the 20 MiB bench passes a longer
// limit.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// The links' callbacks write these counters through this object's address, so it must not move
// after open(). The text counts run on for the life of the pair, while the throughput bench sets
// bytesAtB back itself.
struct Pair {
  std::unique_ptr<RtcLink> a;
  std::unique_ptr<RtcLink> b;
  std::size_t bytesAtB = 0;
  int textsAtA = 0;
  int textsAtB = 0;

  bool open(GstRtcLinkFactory& factory) {
    RtcConfiguration loopback;
    loopback.localAddresses = {"127.0.0.1"};
    RtcLinkCallbacks toB;
    toB.localDescription = [this](const std::string& t, const std::string& s) { b->setRemoteDescription(t, s); };
    toB.localCandidate = [this](int m, const std::string& c) { b->addRemoteCandidate(m, c); };
    // These callbacks belong to link a, although the variable is called toB: a text that arrives
    // here is b's echo.
    toB.textReceived = [this](std::string) { ++textsAtA; };
    RtcLinkCallbacks toA;
    toA.localDescription = [this](const std::string& t, const std::string& s) { a->setRemoteDescription(t, s); };
    toA.localCandidate = [this](int m, const std::string& c) { a->addRemoteCandidate(m, c); };
    toA.binaryReceived = [this](std::vector<std::uint8_t> bytes) { bytesAtB += bytes.size(); };
    toA.textReceived = [this](std::string text) {
      ++textsAtB;
      b->sendText(text);  // echo
    };
    a = factory.create(loopback, toB);
    b = factory.create(loopback, toA);
    if (!a || !b) return false;
    // Both links exist before either starts, because the signalling callbacks dereference the
    // opposite pointer without a check.
    b->start(false);
    a->start(true);
    return spinUntil([&] { return a->isOpen() && b->isOpen(); });
  }
};

void BM_ChannelOpen(benchmark::State& state) {
  GstRtcLinkFactory factory;
  if (!factory.missingComponents().empty()) return state.SkipWithError("GStreamer's WebRTC plug-ins are missing");
  for (auto _ : state) {
    // The clock covers building the pair as well as connecting it. It is read before the pair goes
    // out of scope, so taking the links down is not counted, and the next iteration begins with
    // new links.
    QElapsedTimer timer;
    timer.start();
    Pair pair;
    if (!pair.open(factory)) return state.SkipWithError("the channel did not open");
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
  }
}
BENCHMARK(BM_ChannelOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_RoundTrip1KiB(benchmark::State& state) {
  GstRtcLinkFactory factory;
  if (!factory.missingComponents().empty()) return state.SkipWithError("GStreamer's WebRTC plug-ins are missing");
  Pair pair;
  if (!pair.open(factory)) return state.SkipWithError("the channel did not open");
  const std::string message(1024, 'x');
  for (auto _ : state) {
    // The echo count is not reset between iterations, so the wait is for one more than before:
    // after three round trips it stands at 3 and the fourth ends at 4. One message is under way at
    // a time, which makes this a latency and not a rate.
    const int before = pair.textsAtA;
    QElapsedTimer timer;
    timer.start();
    // A message that gets lost shows up as a missing echo once the 30 seconds have run out.
    pair.a->sendText(message);
    if (!spinUntil([&] { return pair.textsAtA > before; })) return state.SkipWithError("no echo");
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
  }
}
BENCHMARK(BM_RoundTrip1KiB)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_Throughput20MiB(benchmark::State& state) {
  GstRtcLinkFactory factory;
  if (!factory.missingComponents().empty()) return state.SkipWithError("GStreamer's WebRTC plug-ins are missing");
  Pair pair;
  if (!pair.open(factory)) return state.SkipWithError("the channel did not open");
  constexpr std::size_t kTotal = 20 * 1024 * 1024;
  constexpr std::uint64_t kHighWater = 1024 * 1024;
  // With 64 KiB frames, 20 MiB is exactly 320 of them, so waiting for kTotal waits for the last
  // frame too and no late bytes spill into the next iteration's count. A frame size that does not
  // divide kTotal would break this.
  const std::vector<std::uint8_t> frame(RtcLink::kMaxMessageBytes, 0xA5);
  for (auto _ : state) {
    pair.bytesAtB = 0;
    QElapsedTimer timer;
    timer.start();
    std::size_t sent = 0;
    while (sent < kTotal) {
      // At 1 MiB or more the loop runs events instead of sending, so that the channel can drain. A
      // frame is added while less than that waits, so the queue stays below the high water plus
      // one frame.
      if (pair.a->bufferedAmount() >= kHighWater) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        continue;
      }
      if (!pair.a->sendBinary(frame)) return state.SkipWithError("send failed");
      sent += frame.size();
    }
    // The clock runs until B has the bytes; the loop above ends when the last frame is merely
    // queued, with up to about 1 MiB still waiting.
    if (!spinUntil([&] { return pair.bytesAtB >= kTotal; }, 120000)) return state.SkipWithError("data lost");
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_Throughput20MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
