#include "host/plugin_table.h"

#include <string>

namespace ostrel::host {

void registerMainPlugins(void*, void (*registerOne)(void*, const char*), void* appData) {
  if (!registerOne) return;
  for (std::string_view name : kMainPlugins) registerOne(appData, std::string(name).c_str());
}

}  // namespace ostrel::host
