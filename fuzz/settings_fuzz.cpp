// The stored settings and start-up preference texts, read leniently: never
// an error, never a ratio no layout can use, and what is read is written back
// to an equal reading.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/settings/settings.h"
#include "core/vault/startup_auto_open/vault_startup_prefs.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  const std::string_view text = fuzz::asText(data, size);
  const Settings settings = Settings::fromJsonText(text);
  if (!std::isfinite(settings.itemsLayoutVerticalRatio) || !std::isfinite(settings.itemsLayoutHorizontalRatio))
    std::abort();
  Settings back = Settings::fromJsonText(settings.toJsonText());
  // The JSON library reads long decimals to the nearest double or a neighbour;
  // a ratio that comes back within a few units of the last place is the same.
  const auto close = [](double a, double b) { return std::abs(a - b) <= 1e-12 * std::max(std::abs(a), 1.0); };
  if (close(back.itemsLayoutVerticalRatio, settings.itemsLayoutVerticalRatio))
    back.itemsLayoutVerticalRatio = settings.itemsLayoutVerticalRatio;
  if (close(back.itemsLayoutHorizontalRatio, settings.itemsLayoutHorizontalRatio))
    back.itemsLayoutHorizontalRatio = settings.itemsLayoutHorizontalRatio;
  if (!(back == settings)) std::abort();
  (void)settings.toString();
  (void)VaultStartupPrefs::decodeIdList(std::string(text));
  return 0;
}
