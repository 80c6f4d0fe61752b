/*
 * Loads the embedded icon fonts and draws single glyphs from them as filled vector paths. Each
 * font becomes one QRawFont, kept for the life of the process, and painting scales its outlines by
 * the painter's transform. A drawing call first picks the font that has the glyph, then turns the
 * code point into a glyph index, where 0 stands for "not in this font" and ends the call without
 * drawing.
 */
#include "app/ui/glyphs/icon_fonts.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <array>

#include "core/log.h"

namespace ostrel {
namespace {

// Paths are taken at this size and scaled, so one loaded font serves every size.
constexpr qreal kReferencePixelSize = 256;

const char* resourcePath(IconFont font) {
  switch (font) {
    case IconFont::FontAwesomeSolid:
      return ":/assets/fonts/fa-solid-900.ttf";
    case IconFont::FontAwesomeRegular:
      return ":/assets/fonts/fa-regular-400.ttf";
    case IconFont::FontAwesomeBrands:
      return ":/assets/fonts/fa-brands-400.ttf";
    case IconFont::MaterialIcons:
      return ":/assets/fonts/material-icons.woff";
  }
  return "";
}

// A resource that can't be opened or parsed is logged and gives an invalid QRawFont, which
// glyphIndex answers with 0, so its icons stay blank and the program runs on.
QRawFont loadFont(IconFont font) {
  QFile file(QString::fromLatin1(resourcePath(font)));
  if (!file.open(QIODevice::ReadOnly)) {
    log::warn("icons", std::string("icon font resource missing: ") + resourcePath(font));
    return {};
  }
  QRawFont raw(file.readAll(), kReferencePixelSize, QFont::PreferNoHinting);
  if (!raw.isValid()) log::warn("icons", std::string("icon font unreadable: ") + resourcePath(font));
  return raw;
}

quint32 glyphIndex(const QRawFont& raw, char32_t codePoint) {
  // Surrogates and values above U+10FFFF are not characters, so they are turned away before the
  // conversion to UTF-16.
  if (!raw.isValid() || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  const QString text = QString::fromUcs4(&codePoint, 1);
  const QList<quint32> indexes = raw.glyphIndexesForString(text);
  return indexes.isEmpty() ? 0 : indexes.first();
}

// The free regular font lacks some glyphs that the catalogue lists as regular;
// those are drawn from the solid font.
IconFont drawingFont(IconFont font, char32_t codePoint) {
  if (font == IconFont::FontAwesomeRegular && glyphIndex(iconRawFont(font), codePoint) == 0) {
    return IconFont::FontAwesomeSolid;
  }
  return font;
}

}  // namespace

QString iconFontFamily(IconFont font) {
  switch (font) {
    case IconFont::FontAwesomeSolid:
      return QStringLiteral("FontAwesomeSolid");
    case IconFont::FontAwesomeRegular:
      return QStringLiteral("FontAwesomeRegular");
    case IconFont::FontAwesomeBrands:
      return QStringLiteral("FontAwesomeBrands");
    case IconFont::MaterialIcons:
      return QStringLiteral("MaterialIcons");
  }
  return {};
}

const QRawFont& iconRawFont(IconFont font) {
  // The first call loads the four fonts together and a failed load is not retried. The list must
  // keep the order of the IconFont enum, because the enum value is the index.
  static std::array<QRawFont, 4> fonts{loadFont(IconFont::FontAwesomeSolid), loadFont(IconFont::FontAwesomeRegular),
                                       loadFont(IconFont::FontAwesomeBrands), loadFont(IconFont::MaterialIcons)};
  return fonts[static_cast<std::size_t>(font)];
}

bool iconFontHasGlyph(IconFont font, char32_t codePoint) { return glyphIndex(iconRawFont(font), codePoint) != 0; }

void paintIconGlyph(QPainter& painter, const QRectF& rect, IconFont font, char32_t codePoint, const QColor& color,
                    bool mirrored) {
  const QRawFont& raw = iconRawFont(drawingFont(font, codePoint));
  const quint32 glyph = glyphIndex(raw, codePoint);
  if (glyph == 0 || rect.isEmpty()) return;

  const qreal lineHeight = raw.ascent() + raw.descent();
  const QList<QPointF> advances = raw.advancesForGlyphIndexes(QList<quint32>{glyph});
  // Without an advance the glyph is taken to be as wide as the line is high.
  const qreal advance = advances.isEmpty() ? lineHeight : advances.first().x();
  if (lineHeight <= 0 || advance <= 0) return;
  // The tighter side decides: with a line height of 256 and an advance of 320, a 24 by 24 rect
  // gives min(0.09375, 0.075) = 0.075, so the glyph is 24 wide and its line box 19.2 high.
  const qreal scale = std::min(rect.height() / lineHeight, rect.width() / advance);

  // Glyph paths have their origin on the baseline at the left edge.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Transforms reach the path in reverse order of these calls: the line box is centred on the
  // origin, scaled, flipped, then moved to the rect's centre. Flipping about the origin keeps a
  // mirrored glyph in place.
  painter.translate(rect.center());
  if (mirrored) painter.scale(-1, 1);
  painter.scale(scale, scale);
  painter.translate(-advance / 2, -lineHeight / 2 + raw.ascent());
  painter.fillPath(raw.pathForGlyph(glyph), color);
  painter.restore();
}

QPixmap iconGlyphPixmap(IconFont font, char32_t codePoint, const QColor& color, int logicalPx, qreal dpr,
                        bool mirrored) {
  if (logicalPx <= 0 || dpr <= 0 || !iconFontHasGlyph(drawingFont(font, codePoint), codePoint)) return {};
  // The buffer is in device pixels, 24 at a ratio of 1.25 giving 30, while the painter below still
  // works in logical pixels because the ratio is set on the pixmap first.
  const int devicePx = qRound(logicalPx * dpr);
  QPixmap pixmap(devicePx, devicePx);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  paintIconGlyph(painter, QRectF(0, 0, logicalPx, logicalPx), font, codePoint, color, mirrored);
  painter.end();
  return pixmap;
}

}  // namespace ostrel
