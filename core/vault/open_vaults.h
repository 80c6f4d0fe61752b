#pragma once

#include <cstdint>

namespace ostrel {

class Vault;

// The vaults open in this run, found by id hash: what an item view needs to
// reach the vault its "_vault_id" names.
class OpenVaults {
 public:
  // nullptr when no open vault has that hash.
  virtual Vault* byIdHash(std::int64_t idHash) const = 0;

 protected:
  ~OpenVaults() = default;
};

}  // namespace ostrel
