/*
 * Draws word-wrapped plain text with a fixed line distance by laying it out with QTextLayout
 * instead of QLabel's own painting. Measuring and painting both go through layOut() with the same
 * text, font and inner width, so the height reported to the parent layout matches the lines drawn.
 * The optional line limit is applied on top of the full layout, which is how isCut() and
 * paintEvent() can tell that text is left over.
 */
#include "app/ui/widgets/line_height_label.h"

#include <QPainter>
#include <QTextLayout>
#include <algorithm>

#include "app/ui/widgets/plain_tool_tip.h"

namespace ostrel {
namespace {

// Lays `text` out in lines of at most `width` pixels; long words break.
void layOut(QTextLayout& layout, qreal width) {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) line.setLineWidth(width);
  layout.endLayout();
}

}  // namespace

LineHeightLabel::LineHeightLabel(const QString& text, int lineHeight, QWidget* parent)
    : QLabel(text, parent), lineHeight_(lineHeight) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int LineHeightLabel::allLines(int width) const {
  const QMargins margins = contentsMargins();
  QTextLayout layout(text(), font());
  // At least 1 px, since margins can use up the whole width.
  layOut(layout, std::max(1, width - margins.left() - margins.right()));
  return std::max(1, layout.lineCount());
}

int LineHeightLabel::lineCount(int width) const {
  const int lines = allLines(width);
  return maxLines_ > 0 ? std::min(lines, maxLines_) : lines;
}

void LineHeightLabel::setMaxLines(int lines) {
  maxLines_ = std::max(0, lines);
  updateGeometry();
  update();
}

bool LineHeightLabel::isCut() const { return maxLines_ > 0 && allLines(width()) > maxLines_; }

void LineHeightLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  // The cut depends on the width, so the tooltip is renewed on resize. Without a limit it is left
  // alone, and a caller can set its own.
  if (maxLines_ > 0) setToolTip(isCut() ? plainToolTip(text()) : QString());
}

int LineHeightLabel::heightForWidth(int width) const {
  const QMargins margins = contentsMargins();
  // Three lines at a line height of 20 with no margins give 60, whatever the font's own spacing
  // is.
  return lineCount(width) * lineHeight_ + margins.top() + margins.bottom();
}

QSize LineHeightLabel::sizeHint() const {
  const QMargins margins = contentsMargins();
  const int oneLine = fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right();
  // Prefers a single line but stops at 400 px, beyond which the text wraps.
  const int width = std::min(oneLine, 400);
  return {width, heightForWidth(width)};
}

QSize LineHeightLabel::minimumSizeHint() const {
  const QMargins margins = contentsMargins();
  // A width of 0 lets layouts shrink the label freely, as even long words can break.
  return {0, lineHeight_ + margins.top() + margins.bottom()};
}

void LineHeightLabel::paintEvent(QPaintEvent*) {
  const QRect area = contentsRect();
  QTextLayout layout(text(), font());
  layOut(layout, area.width());
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
  const int shown = maxLines_ > 0 ? std::min(layout.lineCount(), maxLines_) : layout.lineCount();
  for (int i = 0; i < shown; ++i) {
    const QTextLine line = layout.lineAt(i);
    // The glyphs sit in the middle of their line box.
    const qreal top = area.top() + i * lineHeight_ + (lineHeight_ - line.height()) / 2;
    if (i == shown - 1 && shown < layout.lineCount()) {
      // Takes all the remaining text, not just this line's, and adds an ellipsis so that one shows
      // even if the remainder would fit.
      const QString rest =
          fontMetrics().elidedText(text().mid(line.textStart()) + QChar(0x2026), Qt::ElideRight, area.width());
      painter.drawText(QRectF(area.left(), top, area.width(), line.height()), (horizontal | Qt::AlignVCenter).toInt(),
                       rest);
      break;
    }
    qreal x = area.left();
    if (horizontal & Qt::AlignHCenter) x += (area.width() - line.naturalTextWidth()) / 2;
    if (horizontal & Qt::AlignRight) x += area.width() - line.naturalTextWidth();
    // draw() adds the line's own position from the layout, so it is subtracted here to land
    // exactly at x and top.
    line.draw(&painter, QPointF(x - line.x(), top - line.y()));
  }
}

}  // namespace ostrel

#include "moc_line_height_label.cpp"
