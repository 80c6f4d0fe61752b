# Build-time conversion of Debian's copy of the EFF large word list (diceware
# package): the passphrase asset, and the strength-rating dictionary compiled
# into the core (its words of five or more letters a-z, in list order).
# Inputs: SOURCE (the diceware list), ASSET (asset to write), DICTIONARY (.cpp to write).

file(STRINGS "${SOURCE}" lines)
list(LENGTH lines count)
if(NOT count EQUAL 7776)
  message(FATAL_ERROR "${SOURCE}: expected 7776 lines, found ${count}")
endif()

set(asset "")
set(words "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([1-6][1-6][1-6][1-6][1-6])\t([^\t]+)$")
    message(FATAL_ERROR "${SOURCE}: unexpected line '${line}'")
  endif()
  string(APPEND asset "${line}\n")
  set(word "${CMAKE_MATCH_2}")
  if(word MATCHES "^[a-z][a-z][a-z][a-z][a-z]+$")
    string(APPEND words "    \"${word}\",\n")
  endif()
endforeach()

file(WRITE "${ASSET}.tmp" "${asset}")
file(RENAME "${ASSET}.tmp" "${ASSET}")

file(WRITE "${DICTIONARY}.tmp" "// Generated at build time from ${SOURCE}; do not edit.
#include <cstddef>
#include <string_view>

namespace ostrel::detail {

extern const std::string_view kStrengthDictionaryWords[];
extern const std::size_t kStrengthDictionaryWordCount;

const std::string_view kStrengthDictionaryWords[] = {
${words}};
const std::size_t kStrengthDictionaryWordCount = sizeof(kStrengthDictionaryWords) / sizeof(kStrengthDictionaryWords[0]);

}  // namespace ostrel::detail
")
file(RENAME "${DICTIONARY}.tmp" "${DICTIONARY}")
