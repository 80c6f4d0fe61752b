// TOTP URIs and Base32 secrets from imports, QR codes and the user.

#include <cstdlib>

#include "core/utils/totp.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  const std::string_view text = fuzz::asText(data, size);
  fuzz::expectCoreOutcome([&] { (void)decodeTotpBase32(text); });
  fuzz::expectCoreOutcome([&] {
    const TotpConfig config = TotpConfig::parse(text);
    if (config.digits() < 1 || config.period() < 1) std::abort();
  });
  return 0;
}
