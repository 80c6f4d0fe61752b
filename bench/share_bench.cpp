// Opening a received password share (parse, one Argon2id at 64 MiB / 3 passes,
// AES-GCM of an item's text) and reading a QR code from a 1280x720 frame.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "core/sharing/qr_image_decoder.h"
#include "core/sharing/share_file.h"
#include "core/utils/qr_code.h"

namespace ostrel {
namespace {

std::string transparentHugePages() {
  std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string line;
  std::getline(mode, line);
  return line;
}

void BM_OpenPasswordShare(benchmark::State& state) {
  const std::string text = "Bank\nTags: money\n\nLogin\nUser: ana\nPassword: c0rrect-h0rse\nNote: line";
  const std::string json = *encryptOstrelShareWithPassword("share password", {.plainText = text});
  for (auto _ : state) {
    const std::optional<OstrelSharePayload> payload = OstrelSharePayload::parseJsonString(json);
    benchmark::DoNotOptimize(decryptOstrelShareWithPassword(*payload, "share password"));
  }
  state.SetLabel("THP " + transparentHugePages());
}
BENCHMARK(BM_OpenPasswordShare)->Unit(benchmark::kMillisecond);

// A join code drawn at 6 px per module in the middle of a grey 1280x720 frame.
void BM_DecodeQrFrame1280x720(benchmark::State& state) {
  const QrMatrix code = *encodeQrText("ostrel://lan-join?v=1&host=192.168.1.20&port=45789", QrErrorCorrection::low);
  constexpr int kWidth = 1280;
  constexpr int kHeight = 720;
  constexpr int kScale = 6;
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(kWidth * kHeight), 200);
  const int side = (code.size + 8) * kScale;
  const int left = (kWidth - side) / 2;
  const int top = (kHeight - side) / 2;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const int mx = x / kScale - 4;
      const int my = y / kScale - 4;
      const bool dark = mx >= 0 && my >= 0 && mx < code.size && my < code.size && code.dark(mx, my);
      frame[static_cast<std::size_t>((top + y) * kWidth + left + x)] = dark ? 10 : 245;
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(decodeQrCodes(frame.data(), kWidth, kHeight, kWidth));
}
BENCHMARK(BM_DecodeQrFrame1280x720)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel
