#pragma once

// The secure erase's write block: set when the erase begins and never cleared in
// the program, so that services winding down store nothing (the settings, the
// passphrase-derivation default site, the last-session vault list).

namespace ostrel {

bool writesBlocked() noexcept;
void blockWrites() noexcept;
// Tests only: the program never lifts the block.
void unblockWritesForTesting() noexcept;

}  // namespace ostrel
