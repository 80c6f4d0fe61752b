#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringView>
#include <optional>

namespace ostrel {

// Glyphs of the embedded Material Icons font, by the font's own names
// ("visibility", "content_copy", "close", "10k" ...), for the controls of the UI.

// The code point of a font name; nullopt for a name the font does not have.
std::optional<char32_t> materialCodePoint(QStringView fontName);

// A square pixmap of logicalPx device-independent pixels; null for an unknown name.
// mirrored flips the glyph horizontally (for right-to-left layouts).
QPixmap materialGlyphPixmap(const QString& fontName, const QColor& color, int logicalPx, qreal dpr = 1,
                            bool mirrored = false);

// An icon that draws the glyph sharply at whatever size and pixel ratio it is
// asked for (logicalPx is its natural size); the disabled mode draws it faded.
// Null for an unknown name.
QIcon materialGlyphIcon(const QString& fontName, const QColor& color, int logicalPx = 24);

}  // namespace ostrel
