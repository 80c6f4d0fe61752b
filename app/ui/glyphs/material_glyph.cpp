/*
 * Turns a Material Icons name into a code point by binary search in a table built into the
 * program, then hands it to the shared glyph drawing, either as a fixed pixmap or as an icon that
 * paints on demand. An unknown name ends in a null result before drawing starts.
 */
#include "app/ui/glyphs/material_glyph.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "app/ui/glyphs/glyph_icon_engine.h"
#include "app/ui/glyphs/icon_fonts.h"

namespace ostrel {
namespace {

struct MaterialCodePoint {
  std::string_view name;
  char32_t codePoint;
};

// Rows must stay sorted by name in byte order, as in "10k", "close", "content_copy"; the binary
// search misses names that are out of place.
constexpr MaterialCodePoint kMaterialCodePoints[] = {
#include "app/ui/glyphs/material_code_points.inc"
};

}  // namespace

std::optional<char32_t> materialCodePoint(QStringView fontName) {
  // Font names are ASCII; anything else is not a name.
  const QByteArray latin = fontName.toLatin1();
  if (latin.isEmpty() || latin.size() != fontName.size()) return std::nullopt;
  // The key only points into latin, which must outlive the search.
  const std::string_view key(latin.constData(), static_cast<std::size_t>(latin.size()));
  const auto* end = std::end(kMaterialCodePoints);
  const auto* it = std::lower_bound(std::begin(kMaterialCodePoints), end, key,
                                    [](const MaterialCodePoint& entry, std::string_view k) { return entry.name < k; });
  // lower_bound stops at the first name not below the key, which may be a different one, so
  // equality is checked too.
  if (it == end || it->name != key) return std::nullopt;
  return it->codePoint;
}

QPixmap materialGlyphPixmap(const QString& fontName, const QColor& color, int logicalPx, qreal dpr, bool mirrored) {
  const auto codePoint = materialCodePoint(fontName);
  if (!codePoint) return {};
  return iconGlyphPixmap(IconFont::MaterialIcons, *codePoint, color, logicalPx, dpr, mirrored);
}

QIcon materialGlyphIcon(const QString& fontName, const QColor& color, int logicalPx) {
  const auto codePoint = materialCodePoint(fontName);
  if (!codePoint) return {};
  // QIcon takes ownership of the engine.
  return QIcon(new GlyphIconEngine(IconFont::MaterialIcons, *codePoint, color, logicalPx));
}

}  // namespace ostrel
