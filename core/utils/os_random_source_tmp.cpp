// Temporary stand-in for osRandomBytes until the crypto helpers land; weak, so
// their definition replaces it without a link clash.
#include <sys/random.h>

#include <cerrno>

#include "core/errors.h"
#include "core/utils/encryption.h"

namespace ostrel {

__attribute__((weak)) void osRandomBytes(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    const ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Error("OS random source failed");
    }
    out += got;
    n -= std::size_t(got);
  }
}

}  // namespace ostrel
