/*
 * Feeds one of two fixed name lists, in list order, to the callback the caller supplies.
 */
#include "host/plugin_table.h"

#include <string>

namespace ostrel::host {
namespace {

template <std::size_t N>
void registerAll(const std::array<std::string_view, N>& names, void (*registerOne)(void*, const char*), void* appData) {
  if (!registerOne) return;
  // The copy adds the terminating NUL a view may lack; it dies after the call, so the pointer must
  // not be kept.
  for (std::string_view name : names) registerOne(appData, std::string(name).c_str());
}

}  // namespace

void registerMainPlugins(void*, void (*registerOne)(void*, const char*), void* appData) {
  registerAll(kMainPlugins, registerOne, appData);
}

void registerSecondaryPlugins(void*, void (*registerOne)(void*, const char*), void* appData) {
  registerAll(kSecondaryPlugins, registerOne, appData);
}

}  // namespace ostrel::host
