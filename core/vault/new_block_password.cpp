/*
 * Hands the caller's option values one for one to the shared password generator and returns its
 * result; nothing is checked or adjusted here, so a length or minimum reaches the generator as
 * given.
 */
#include "core/vault/new_block_password.h"

#include "core/utils/password_generator.h"

namespace ostrel {

std::string generateNewBlockPassword(const NewBlockPasswordOptions& o) {
  return generatePassword(PasswordOptions{.length = o.length,
                                          .lowercase = o.lowercase,
                                          .uppercase = o.uppercase,
                                          .numbers = o.numbers,
                                          .punctuation = o.punctuation,
                                          .minSpecialChars = o.minSpecialChars,
                                          .avoidAmbiguous = o.avoidAmbiguous});
}

}  // namespace ostrel
