/*
 * Paints one font glyph as a fixed-size square. The size hints and the painting both go through
 * iconSize(), so layout and drawing follow the same explicit size or style metric.
 */
#include "app/icon_picker/glyph_icon_widget.h"

#include <QPainter>
#include <QStyle>

namespace ostrel {

GlyphIconWidget::GlyphIconWidget(const IconGlyph& glyph, const QColor& color, std::optional<int> size, QWidget* parent)
    : QWidget(parent), glyph_(glyph), color_(color), size_(size) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAttribute(Qt::WA_TranslucentBackground);
}

int GlyphIconWidget::iconSize() const {
  return size_ ? *size_ : style()->pixelMetric(QStyle::PM_ToolBarIconSize, nullptr, this);
}

QSize GlyphIconWidget::sizeHint() const { return {iconSize(), iconSize()}; }

QSize GlyphIconWidget::minimumSizeHint() const { return sizeHint(); }

void GlyphIconWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The smallest of the three keeps the glyph square and uncut: icon size 24 in a 30 by 20 widget
  // gives a 20 px square at x 5, y 0.
  const int side = std::min({iconSize(), width(), height()});
  const QRectF square((width() - side) / 2.0, (height() - side) / 2.0, side, side);
  const bool flip = glyph_.mirrored && layoutDirection() == Qt::RightToLeft;
  paintIconGlyph(painter, square, glyph_.font, glyph_.codePoint, color_, flip);
}

}  // namespace ostrel

#include "moc_glyph_icon_widget.cpp"
