/*
 * Lets a QIcon draw an icon-font glyph afresh at whatever size is asked for, instead of scaling a
 * bitmap. Requests for a pixmap end in scaledPixmap, which paints onto a transparent image through
 * paint; the mode affects only the colour and the state is ignored.
 */
#include "app/ui/glyphs/glyph_icon_engine.h"

#include <QPainter>

namespace ostrel {

GlyphIconEngine::GlyphIconEngine(IconFont font, char32_t codePoint, const QColor& color, int naturalPx, bool mirrored)
    : font_(font), codePoint_(codePoint), color_(color), naturalPx_(naturalPx), mirrored_(mirrored) {}

QColor GlyphIconEngine::colorFor(QIcon::Mode mode) const {
  if (mode != QIcon::Disabled) return color_;
  QColor faded = color_;
  // Multiplies the colour's own alpha: 0.5 becomes 0.19 when disabled.
  faded.setAlphaF(color_.alphaF() * 0.38f);
  return faded;
}

void GlyphIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) {
  // Square, centred in the rect.
  const int side = std::min(rect.width(), rect.height());
  // A 40 by 24 rect gives a 24 px square moved 8 px to the right.
  const QRectF square(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0, side, side);
  paintIconGlyph(*painter, square, font_, codePoint_, colorFor(mode), mirrored_);
}

QPixmap GlyphIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
  return scaledPixmap(size, mode, state, 1.0);
}

QPixmap GlyphIconEngine::scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) {
  // No pixels to paint on: the caller gets a null pixmap.
  if (size.isEmpty() || scale <= 0) return {};
  // 24 by 24 at scale 2 allocates 48 by 48 pixels; the pixel ratio lets paint keep working in 24
  // by 24.
  QPixmap result(size * scale);
  result.setDevicePixelRatio(scale);
  result.fill(Qt::transparent);
  QPainter painter(&result);
  paint(&painter, QRect(QPoint(0, 0), size), mode, QIcon::Off);
  painter.end();
  return result;
}

QSize GlyphIconEngine::actualSize(const QSize& size, QIcon::Mode, QIcon::State) { return size; }

QList<QSize> GlyphIconEngine::availableSizes(QIcon::Mode, QIcon::State) { return {QSize(naturalPx_, naturalPx_)}; }

QIconEngine* GlyphIconEngine::clone() const {
  return new GlyphIconEngine(font_, codePoint_, color_, naturalPx_, mirrored_);
}

QString GlyphIconEngine::key() const { return QStringLiteral("ostrel.glyph"); }

}  // namespace ostrel
