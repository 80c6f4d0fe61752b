#include "core/sharing/share_file_names.h"

#include "core/sharing/share_file.h"
#include "core/utils/safe_file_name.h"
#include "core/utils/text.h"

namespace ostrel {

std::string securedShareSafeOriginalFileName(std::string_view pathOrName) { return safeBaseFileName(pathOrName); }

std::string shareFileNameForFile(std::string_view fileName) {
  std::string name = lastPathComponent(fileName);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  name = utils::trimText(replaceUnsafeFileNameCharacters(std::move(name)));
  if (name.empty()) name = "file";
  return cutUtf8(std::move(name), kMaxSafeFileNameBytes - kShareFileSuffix.size()) + std::string(kShareFileSuffix);
}

}  // namespace ostrel
