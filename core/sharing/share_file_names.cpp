/*
 * Reduces a path or name to one plain file name, for a received file or for the share file made
 * from one. Both functions take the last component before replacing characters, since replacing
 * first would turn the "/" separators into "_". The length cut comes last.
 */
#include "core/sharing/share_file_names.h"

#include "core/sharing/share_file.h"
#include "core/utils/text.h"

namespace ostrel {

namespace {

// Takes an unsigned char so that UTF-8 bytes from 0x80 up do not count as negative and fall below
// 0x20.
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

// "a/b//" gives "b"; a path of slashes alone gives an empty string.
std::string lastComponent(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string replaceUnsafe(std::string name) {
  for (char& c : name) {
    if (isUnsafe(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// Cuts to at most max bytes without splitting a UTF-8 sequence.
std::string cutUtf8(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  // text[end] is the first byte dropped. While it is a continuation byte, the cut moves back: "aé"
  // (3 bytes) cut to 2 becomes "a".
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

std::string securedShareSafeOriginalFileName(std::string_view pathOrName) {
  std::string name = utils::trimText(replaceUnsafe(lastComponent(pathOrName)));
  // A name of dots alone finds npos, so everything is erased and "file" is returned.
  name.erase(0, name.find_first_not_of('.'));
  name = cutUtf8(std::move(name), kMaxSafeFileNameBytes);
  return name.empty() ? std::string("file") : name;
}

std::string shareFileNameForFile(std::string_view fileName) {
  std::string name = lastComponent(fileName);
  const std::size_t dot = name.rfind('.');
  // ".bashrc" is all extension by this rule and ends up as "file".
  if (dot != std::string::npos) name.resize(dot);
  name = utils::trimText(replaceUnsafe(std::move(name)));
  if (name.empty()) name = "file";
  // Leaves 255 - 12 = 243 bytes for the stem, so the suffix is never cut.
  return cutUtf8(std::move(name), kMaxSafeFileNameBytes - kShareFileSuffix.size()) + std::string(kShareFileSuffix);
}

}  // namespace ostrel
