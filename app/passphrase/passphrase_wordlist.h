#pragma once

#include <string>
#include <vector>

namespace ostrel {

// The passphrase word list from the application's assets, loaded on first use
// and kept for the process; a failed load fails every later call the same way.
const std::vector<std::string>& loadPassphraseWordlist();

}  // namespace ostrel
