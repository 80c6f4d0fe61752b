#pragma once

// Inside this scope, secret pages released on this thread stay mapped
// (wiped) for the next SecretPageBuffer of this thread that fits in them;
// the scope's end unmaps what is kept. For work that frees one large secret
// buffer just before it needs another (the key derivation's memory, then
// the vault file read into secret pages; that file, then the save's text):
// on the machines measured, fresh pages cost a fault and a clear each, far
// more than the wipe. Scopes nest; only the outermost one unmaps.

namespace ostrel {

class SecretPagesReuse {
 public:
  SecretPagesReuse() noexcept;
  ~SecretPagesReuse();
  SecretPagesReuse(const SecretPagesReuse&) = delete;
  SecretPagesReuse& operator=(const SecretPagesReuse&) = delete;
};

}  // namespace ostrel
