/*
 * Cuts a name down to its last path part and cleans that text; the fallback is returned exactly as
 * the caller gave it, without passing through these steps.
 */
#include "core/import_export/safe_file_name.h"

#include "core/utils/text.h"

namespace ostrel {

std::string safeBaseFileName(std::string_view name, std::string_view fallback) {
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string out(name);
  for (char& c : out) {
    switch (c) {
      case '\\':
      case '/':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
      case '\r':
      case '\n':
        c = '_';
        break;
      default:
        break;
    }
  }
  // Trimmed before the dots are searched, so " ..a:b" ends as "a_b".
  out = utils::trimText(out);
  const std::size_t firstNonDot = out.find_first_not_of('.');
  out = firstNonDot == std::string::npos ? std::string() : out.substr(firstNonDot);
  return out.empty() ? std::string(fallback) : out;
}

}  // namespace ostrel
