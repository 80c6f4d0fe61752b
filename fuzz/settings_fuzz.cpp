// The stored settings and start-up preference texts, read leniently: never
// an error, and what is read is written back to an equal reading.

#include <cstdlib>

#include "core/settings/settings.h"
#include "core/vault/startup_auto_open/vault_startup_prefs.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  const std::string_view text = fuzz::asText(data, size);
  const Settings settings = Settings::fromJsonText(text);
  if (!(Settings::fromJsonText(settings.toJsonText()) == settings)) std::abort();
  (void)settings.toString();
  (void)VaultStartupPrefs::decodeIdList(std::string(text));
  return 0;
}
