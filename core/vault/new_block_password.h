#pragma once

// The generated password of a new block, from the generator options of the
// settings passed as plain values.

#include <string>

namespace ostrel {

struct NewBlockPasswordOptions {
  int length;
  bool lowercase;
  bool uppercase;
  bool numbers;
  bool punctuation;
  int minSpecialChars;
  bool avoidAmbiguous;
};

std::string generateNewBlockPassword(const NewBlockPasswordOptions& options);

}  // namespace ostrel
