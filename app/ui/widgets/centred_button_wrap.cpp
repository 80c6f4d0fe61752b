/*
 * Arranges buttons in centred, wrapping lines without a QLayout. One routine, place, both measures
 * and moves: heightForWidth runs it without applying, while resizes and layout requests apply it,
 * so the height reported and the geometry set come from the same sums. The lines come from the
 * children that are not hidden, and in shared mode they are evened out and stretched to the full
 * limit.
 */
#include "app/ui/widgets/centred_button_wrap.h"

#include <QEvent>
#include <algorithm>

namespace ostrel {

CentredButtonWrap::CentredButtonWrap(std::vector<QWidget*> children, int hSpacing, int vSpacing, int maxWidth,
                                     Widths widths, QWidget* parent)
    : QWidget(parent),
      children_(std::move(children)),
      h_(hSpacing),
      v_(vSpacing),
      maxWidth_(maxWidth),
      widths_(widths) {
  for (QWidget* child : children_) child->setParent(this);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

std::vector<QWidget*> CentredButtonWrap::shown() const {
  std::vector<QWidget*> out;
  // isHidden is tested rather than isVisible, which is also false while the parent itself isn't
  // shown yet and would make the size hints empty.
  std::copy_if(children_.begin(), children_.end(), std::back_inserter(out),
               [](const QWidget* child) { return !child->isHidden(); });
  return out;
}

int CentredButtonWrap::naturalWidth(const Line& line) const {
  int sum = 0;
  for (const QWidget* child : line) sum += child->sizeHint().width();
  return sum + h_ * std::max(0, int(line.size()) - 1);
}

std::vector<CentredButtonWrap::Line> CentredButtonWrap::lines(int limit) const {
  const std::vector<QWidget*> buttons = shown();
  // As few lines as the natural widths allow, filled in order.
  std::vector<Line> greedy;
  for (QWidget* child : buttons) {
    if (greedy.empty()) greedy.emplace_back();
    Line longer = greedy.back();
    longer.push_back(child);
    // A line's first button is accepted whatever its width, so one wider than the limit gets a
    // line to itself and no line is empty.
    if (!greedy.back().empty() && naturalWidth(longer) > limit) {
      greedy.emplace_back(Line{child});
    } else {
      greedy.back() = std::move(longer);
    }
  }
  if (widths_ == Widths::natural || greedy.size() <= 1) return greedy;
  // Filled lines read better as even as they fit.
  const std::size_t count = buttons.size();
  const std::size_t lineCount = greedy.size();
  std::vector<Line> even;
  auto next = buttons.begin();
  for (std::size_t line = 0; line < lineCount; ++line) {
    // The remainder goes to the first lines, one button each: 5 buttons on 2 lines become 3 + 2.
    const std::size_t take = count / lineCount + (line < count % lineCount ? 1 : 0);
    even.emplace_back(next, next + std::ptrdiff_t(take));
    next += std::ptrdiff_t(take);
    // Evening out may put wide buttons together; if one line overflows, the greedy lines are kept
    // for all.
    if (naturalWidth(even.back()) > limit) return greedy;
  }
  return even;
}

int CentredButtonWrap::place(int width, bool apply) const {
  const int limit = std::min(width, maxWidth_);
  int y = 0;
  for (const Line& line : lines(limit)) {
    const int count = int(line.size());
    int widest = 0, height = 0;
    for (const QWidget* child : line) {
      widest = std::max(widest, child->sizeHint().width());
      height = std::max(height, child->sizeHint().height());
    }
    const int natural = naturalWidth(line);
    const int room = limit - h_ * (count - 1);
    // Shared: equal parts when every label fits in one, else each its own
    // width and an equal part of what is left; the last takes the rounding.
    const bool equal = widest * count <= room;
    // With a limit of 300, a gap of 10 and buttons of 100 and 160, room is 290. Equal parts would
    // need 2 * 160 = 320, so each button gets (290 - 260) / 2 = 15 extra: the first is 115 wide
    // and the last fills the remaining 175.
    const int extra = std::max(0, room - (natural - h_ * (count - 1))) / std::max(1, count);
    const int lineWidth = widths_ == Widths::shared ? limit : std::min(natural, limit);
    // The line is centred in the real width, which may exceed the limit.
    int x = (width - lineWidth) / 2;
    const int end = x + lineWidth;
    for (int i = 0; i < count; ++i) {
      QWidget* child = line[std::size_t(i)];
      int w = std::min(child->sizeHint().width(), limit);
      if (widths_ == Widths::shared) {
        w = equal ? room / count : child->sizeHint().width() + extra;
        if (i == count - 1) w = end - x;
      }
      if (apply)
        child->setGeometry(x, y, std::max(0, w), widths_ == Widths::shared ? height : child->sizeHint().height());
      x += w + h_;
    }
    y += height + v_;
  }
  // Takes off the gap added after the last line; with no buttons the height is 0.
  return std::max(0, y - v_);
}

QSize CentredButtonWrap::sizeHint() const {
  const int width = std::min(naturalWidth(shown()), maxWidth_);
  return {width, heightForWidth(width)};
}

QSize CentredButtonWrap::minimumSizeHint() const {
  int widest = 0;
  for (const QWidget* child : shown()) widest = std::max(widest, child->sizeHint().width());
  widest = std::min(widest, maxWidth_);
  // The minimum height is that of the lines at the current width, so it grows as the buttons wrap.
  return {widest, heightForWidth(std::max(width(), widest))};
}

void CentredButtonWrap::resizeEvent(QResizeEvent* event) {
  place(width(), true);
  QWidget::resizeEvent(event);
}

bool CentredButtonWrap::event(QEvent* event) {
  // A button shown, hidden or renamed changes the lines.
  if (event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    // The widget's own size may stay the same, in which case no resize event would follow to move
    // the buttons.
    place(width(), true);
  }
  return QWidget::event(event);
}

}  // namespace ostrel
