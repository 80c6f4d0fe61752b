#pragma once

#include <QColor>
#include <QIconEngine>

#include "app/ui/glyphs/icon_fonts.h"

namespace ostrel {

// Paints one font glyph at any size, so a QIcon built on it stays sharp at every
// size and device pixel ratio.
class GlyphIconEngine : public QIconEngine {
 public:
  GlyphIconEngine(IconFont font, char32_t codePoint, const QColor& color, int naturalPx, bool mirrored = false);

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
  QIconEngine* clone() const override;
  QString key() const override;

 private:
  QColor colorFor(QIcon::Mode mode) const;

  IconFont font_;
  char32_t codePoint_;
  QColor color_;
  int naturalPx_;
  bool mirrored_;
};

}  // namespace ostrel
