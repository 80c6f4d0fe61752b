#pragma once

#include <QColor>
#include <QPixmap>
#include <QRawFont>
#include <QRectF>
#include <QString>

class QPainter;

namespace ostrel {

// The embedded icon fonts. Font Awesome's solid and regular fonts share one
// family name and differ only by weight, so every font is used through its own
// file (a QRawFont each), never through family lookup.
enum class IconFont { FontAwesomeSolid, FontAwesomeRegular, FontAwesomeBrands, MaterialIcons };

// The family name each font stands for: "FontAwesomeSolid", "FontAwesomeRegular",
// "FontAwesomeBrands", "MaterialIcons".
QString iconFontFamily(IconFont font);

// The font loaded from its resource file; invalid only when the resource is missing.
// UI thread only.
const QRawFont& iconRawFont(IconFont font);

// Whether the font maps the code point (any Unicode scalar value, above U+FFFF
// included) to a real glyph.
bool iconFontHasGlyph(IconFont font, char32_t codePoint);

// Fills the glyph into rect: the font's line box is centred and scaled to the
// rect's height, and scaled down further when the glyph is wider than the rect.
// With mirrored the glyph is flipped horizontally (right-to-left layouts).
// A regular Font Awesome code point that the regular font lacks is drawn from the
// solid font. Draws nothing for any other code point the font lacks.
void paintIconGlyph(QPainter& painter, const QRectF& rect, IconFont font, char32_t codePoint, const QColor& color,
                    bool mirrored = false);

// A square pixmap of logicalPx device-independent pixels at the given device
// pixel ratio, transparent around the glyph. Null for a glyph the font lacks.
QPixmap iconGlyphPixmap(IconFont font, char32_t codePoint, const QColor& color, int logicalPx, qreal dpr = 1,
                        bool mirrored = false);

}  // namespace ostrel
