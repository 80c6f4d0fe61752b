#include "core/utils/safe_file_name.h"

#include "core/utils/text.h"

namespace ostrel {

namespace {

bool isUnsafe(unsigned char c) {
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
    case 0x7f:
      return true;
    default:
      return c < 0x20;
  }
}

}  // namespace

std::string lastPathComponent(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string replaceUnsafeFileNameCharacters(std::string name) {
  for (char& c : name) {
    if (isUnsafe(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

std::string cutUtf8(std::string text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

std::string safeBaseFileName(std::string_view pathOrName, std::string_view fallback) {
  std::string name = utils::trimText(replaceUnsafeFileNameCharacters(lastPathComponent(pathOrName)));
  name.erase(0, name.find_first_not_of('.'));
  name = cutUtf8(std::move(name), kMaxSafeFileNameBytes);
  return name.empty() ? std::string(fallback) : name;
}

}  // namespace ostrel
