#pragma once

#include <QHashFunctions>
#include <QString>

#include "app/ui/glyphs/icon_fonts.h"

namespace ostrel {

enum class IconGlyphKind { FontAwesome, Material };

// What an icon draws: a code point of one icon font, and whether it is flipped in
// right-to-left layouts (only some Material glyphs are).
struct IconGlyph {
  IconFont font = IconFont::MaterialIcons;
  char32_t codePoint = 0;
  bool mirrored = false;

  IconGlyphKind kind() const {
    return font == IconFont::MaterialIcons ? IconGlyphKind::Material : IconGlyphKind::FontAwesome;
  }
  QString fontFamily() const { return iconFontFamily(font); }
  // "IconData(U+0E5D3)", with the family and mirroring where they tell glyphs apart.
  QString toString() const;

  friend bool operator==(const IconGlyph&, const IconGlyph&) = default;
};

size_t qHash(const IconGlyph& glyph, size_t seed = 0) noexcept;

}  // namespace ostrel
