/*
 * Draws a row of tabs inside one widget and reports left clicks on them. tabWidths shares out the
 * bar's width, tabRect turns the shares into cells, and painting, hit testing and the two label
 * properties read those cells, so they agree on where a tab lies. The state they share is the tab
 * list and the fill's position. A click changes neither here: it calls the owner's callback, and
 * the fill moves when setPosition is called.
 */
#include "app/main_screen/items_tree_tab_bar.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/ui/glyphs/icon_fonts.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

constexpr int kHeight = 40;
constexpr int kTabIconSize = 14;
constexpr int kTabIconGap = 6;
constexpr int kSidePadding = 8;
constexpr qreal kCornerRadius = 10;
constexpr QRgb kBand = style::alpha(style::kAccent, 0x0A);
constexpr QRgb kUnderline = style::kAccentTint;

QFont tabFont(bool selected) { return style::font(14, selected ? 500 : 400, -0.14); }

}  // namespace

ItemsTreeTabBar::ItemsTreeTabBar(std::function<void(int index)> onTabPressed, QWidget* parent)
    : QWidget(parent), onTabPressed_(std::move(onTabPressed)) {
  setObjectName("itemsTreeTabBar");
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
}

// The position is left as it was, so after a shorter list the owner must set one that lies within
// the new tabs.
void ItemsTreeTabBar::setTabs(std::vector<Tab> tabs) {
  tabs_ = std::move(tabs);
  update();
}

void ItemsTreeTabBar::setPosition(qreal position) {
  position_ = position;
  update();
}

std::vector<int> ItemsTreeTabBar::tabWidths() const {
  const int count = static_cast<int>(tabs_.size());
  std::vector<int> widths(tabs_.size());
  // Measured in the selected weight, so a tab keeps its width when chosen.
  const QFontMetricsF metrics(tabFont(true));
  int needed = 0;
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    widths[i] = static_cast<int>(
        std::ceil(2 * kSidePadding + kTabIconSize + kTabIconGap + metrics.horizontalAdvance(tabs_[i].label)));
    needed += widths[i];
  }
  if (needed > width()) {
    // Subtracting rounded-down running totals hands out the division's remainder, so the widths
    // add up to the bar exactly: 100 px over three tabs gives 33, 33 and 34. With no tabs the loop
    // never divides.
    for (int i = 0; i < count; ++i) widths[std::size_t(i)] = width() * (i + 1) / count - width() * i / count;
    return widths;
  }
  const int spare = width() - needed;
  for (int i = 0; i < count; ++i) widths[std::size_t(i)] += spare * (i + 1) / count - spare * i / count;
  return widths;
}

QRect ItemsTreeTabBar::tabRect(int index) const {
  if (index < 0 || index >= static_cast<int>(tabs_.size())) return {};
  const std::vector<int> widths = tabWidths();
  int left = 0;
  for (int i = 0; i < index; ++i) left += widths[std::size_t(i)];
  // The 2 px left off the height belong to the underline, so the fill stops above it and a click
  // there hits no tab.
  return {left, 0, widths[std::size_t(index)], kHeight - 2};
}

QString ItemsTreeTabBar::shownLabel(int index) const {
  if (index < 0 || index >= static_cast<int>(tabs_.size())) return {};
  const QRect cell = tabRect(index).adjusted(kSidePadding, 0, -kSidePadding, 0);
  const qreal room = std::max<qreal>(0, cell.width() - kTabIconSize - kTabIconGap);
  // The nearest tab counts as selected, so during a slide from 0 to 1 the heavier weight changes
  // over at 0.5.
  const bool selected = index == static_cast<int>(std::lround(position_));
  return QFontMetricsF(tabFont(selected))
      .elidedText(tabs_[static_cast<std::size_t>(index)].label, Qt::ElideRight, room);
}

QSize ItemsTreeTabBar::sizeHint() const { return {300, kHeight}; }

QStringList ItemsTreeTabBar::drawnLabels() const {
  QStringList labels;
  for (int i = 0; i < static_cast<int>(tabs_.size()); ++i) labels << shownLabel(i);
  return labels;
}

QVariantList ItemsTreeTabBar::drawnLabelRects() const {
  QVariantList rects;
  for (int i = 0; i < static_cast<int>(tabs_.size()); ++i) rects << tabRect(i);
  return rects;
}

void ItemsTreeTabBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), QColor::fromRgba(kBand));
  painter.fillRect(QRect(0, height() - 2, width(), 2), QColor::fromRgba(kUnderline));
  if (tabs_.empty()) return;

  // The fill, between the two tabs it slides across.
  const int low = static_cast<int>(std::floor(position_));
  const qreal t = position_ - low;
  const QRect a = tabRect(low);
  // At the last tab there is no right neighbour; the clamp makes both cells the same. Otherwise
  // left edge and width are blended: from a cell at 0, 100 wide, to one at 100, 120 wide, position
  // 0.25 gives left 25 and width 105.
  const QRect b = tabRect(std::min(low + 1, static_cast<int>(tabs_.size()) - 1));
  const QRectF fill(a.left() + (b.left() - a.left()) * t, 0, a.width() + (b.width() - a.width()) * t, a.height());
  QPainterPath path;
  // The shape reaches one radius below the fill and the clip cuts that part off, which leaves only
  // the top corners round.
  path.addRoundedRect(fill.adjusted(0, 0, 0, kCornerRadius), kCornerRadius, kCornerRadius);
  painter.save();
  painter.setClipRect(fill);
  painter.fillPath(path, QColor::fromRgba(style::kAccent));
  painter.restore();

  const int current = static_cast<int>(std::lround(position_));
  for (int i = 0; i < static_cast<int>(tabs_.size()); ++i) {
    const bool selected = i == current;
    const QColor ink = selected ? QColor(Qt::white) : QColor::fromRgba(style::kAccent);
    const QFont font = tabFont(selected);
    const QRect cell = tabRect(i).adjusted(kSidePadding, 0, -kSidePadding, 0);
    const QFontMetricsF metrics(font);
    const qreal room = std::max<qreal>(0, cell.width() - kTabIconSize - kTabIconGap);
    const QString label = shownLabel(i);
    const qreal contentWidth = kTabIconSize + kTabIconGap + metrics.horizontalAdvance(label);
    const qreal x = cell.left() + std::max<qreal>(0, (cell.width() - contentWidth) / 2);
    // The integer centre of a 38 px cell is 18, half a pixel high; adding 1 puts the icon at 12 to
    // 26, with 12 px free above and below.
    const QRectF icon(x, cell.center().y() - kTabIconSize / 2.0 + 1, kTabIconSize, kTabIconSize);
    // A glyph name without a code point draws no icon, but its space stays reserved.
    if (const auto code = materialCodePoint(tabs_[static_cast<std::size_t>(i)].glyph))
      paintIconGlyph(painter, icon, IconFont::MaterialIcons, *code, ink);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRectF(icon.right() + kTabIconGap, cell.top(), room, cell.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
  }
}

void ItemsTreeTabBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  for (int i = 0; i < static_cast<int>(tabs_.size()); ++i) {
    if (tabRect(i).contains(event->position().toPoint())) {
      if (onTabPressed_) onTabPressed_(i);
      return;
    }
  }
}

}  // namespace ostrel

#include "moc_items_tree_tab_bar.cpp"
