/*
 * Text form and hash of a glyph; the hash mixes the same three fields that operator== compares, so
 * equal glyphs hash alike.
 */
#include "app/icon_picker/icon_glyph.h"

namespace ostrel {

QString IconGlyph::toString() const {
  // Pads to five hex digits; a longer code point keeps all of its digits.
  QString text = QStringLiteral("IconData(U+") +
                 QString::number(static_cast<uint>(codePoint), 16).toUpper().rightJustified(5, QLatin1Char('0'));
  text += QStringLiteral(", ") + fontFamily();
  if (mirrored) text += QStringLiteral(", mirrored");
  return text + QLatin1Char(')');
}

size_t qHash(const IconGlyph& glyph, size_t seed) noexcept {
  return qHashMulti(seed, static_cast<int>(glyph.font), static_cast<uint>(glyph.codePoint), glyph.mirrored);
}

}  // namespace ostrel
