/*
 * Turns a passphrase and a salt text into a password through PBKDF2 and Base64; the map-based
 * entry checks its arguments and hands them to the direct one, so both give the same result.
 */
#include "core/utils/passphrase_password_derivation.h"

#include "core/crypto/base64.h"
#include "core/crypto/encryption.h"
#include "core/errors.h"
#include "core/utils/text.h"

namespace ostrel {

std::string derivePasswordFromPassphrase(std::string_view passphrase, std::string_view saltText) {
  if (passphrase.empty()) throw ArgumentError("passphrase", "must not be empty");
  // Prefix, trimming and iteration count all feed the key, so changing any of them changes the
  // password derived from unchanged inputs.
  std::string salt(kPassphraseDerivationSaltPrefix);
  salt += utils::trimTextView(saltText);
  const SecureBytes key = pbkdf2Sha256DerivedKey(passphrase, asBytes(salt), kPassphraseDerivationIterations);
  return base64Encode(key);
}

std::string derivePasswordFromPassphraseCompute(const std::map<std::string, std::string>& args) {
  const auto p = args.find("p");
  if (p == args.end() || p->second.empty()) throw ArgumentError("", "missing passphrase");
  const auto s = args.find("s");
  return derivePasswordFromPassphrase(p->second, s == args.end() ? std::string_view() : std::string_view(s->second));
}

}  // namespace ostrel
