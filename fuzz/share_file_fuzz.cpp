// Share files opened from the desktop: the reader never throws, what it
// reads is written back to an equal reading, and opening never throws.

#include <cstdlib>

#include "core/sharing/share_file.h"
#include "core/sync/device_identity.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  static const DeviceIdentity identity = DeviceIdentity::generate("Fuzz", 1'700'000'000'000);
  const std::optional<OstrelSharePayload> payload = OstrelSharePayload::parseJsonString(fuzz::asText(data, size));
  if (!payload) return 0;
  const std::optional<OstrelSharePayload> again = OstrelSharePayload::parseJsonString(payload->toJsonString());
  if (!again || again->toJsonString() != payload->toJsonString()) std::abort();
  const OstrelShareDecryptOutcome opened = decryptOstrelShareWithIdentity(*payload, identity);
  if (opened.result == OstrelShareDecryptResult::success) std::abort();  // nobody wrapped a key for it
  // Only the cheapest costs are derived: the bounds themselves are tested elsewhere.
  if (payload->argonMemKiB == 8192 && payload->argonIterations == 1 && payload->argonParallelism.value_or(1) == 1) {
    (void)decryptOstrelShareWithPassword(*payload, "pw");
  }
  return 0;
}
