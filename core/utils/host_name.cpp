/*
 * Asks the system for the machine's name and trims it.
 */
#include "core/utils/host_name.h"

#include <limits.h>
#include <unistd.h>

#include <array>

#include "core/utils/text.h"

namespace ostrel::utils {

std::string hostName() {
  // The last byte is never offered to gethostname, so the text stays terminated even if a name is
  // cut.
  std::array<char, HOST_NAME_MAX + 1> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return {};
  return trimText(buffer.data());
}

}  // namespace ostrel::utils
