#include "app/ui/widgets/centred_button_wrap.h"

#include <algorithm>

namespace ostrel {

CentredButtonWrap::CentredButtonWrap(std::vector<QWidget*> children, int hSpacing, int vSpacing, int maxWidth,
                                     QWidget* parent)
    : QWidget(parent), children_(std::move(children)), h_(hSpacing), v_(vSpacing), maxWidth_(maxWidth) {
  for (QWidget* child : children_) child->setParent(this);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

QSize CentredButtonWrap::sizeHint() const {
  int width = 0;
  for (QWidget* child : children_) width += child->sizeHint().width() + h_;
  width = std::min(std::max(0, width - h_), maxWidth_);
  return {width, heightForWidth(width)};
}

QSize CentredButtonWrap::minimumSizeHint() const { return {0, heightForWidth(std::max(width(), 1))}; }

void CentredButtonWrap::resizeEvent(QResizeEvent* event) {
  place(width(), true);
  QWidget::resizeEvent(event);
}

int CentredButtonWrap::place(int width, bool apply) const {
  const int limit = std::min(width, maxWidth_);
  std::vector<std::vector<QWidget*>> lines(1);
  int x = 0;
  for (QWidget* child : children_) {
    const int w = std::min(child->sizeHint().width(), limit);
    if (x > 0 && x + w > limit) {
      lines.emplace_back();
      x = 0;
    }
    lines.back().push_back(child);
    x += w + h_;
  }
  int y = 0;
  for (const auto& line : lines) {
    int lineWidth = 0, lineHeight = 0;
    for (QWidget* child : line) {
      lineWidth += std::min(child->sizeHint().width(), limit) + h_;
      lineHeight = std::max(lineHeight, child->sizeHint().height());
    }
    lineWidth = std::max(0, lineWidth - h_);
    int left = (width - lineWidth) / 2;
    for (QWidget* child : line) {
      const int w = std::min(child->sizeHint().width(), limit);
      if (apply) child->setGeometry(left, y, w, child->sizeHint().height());
      left += w + h_;
    }
    y += lineHeight + v_;
  }
  return children_.empty() ? 0 : y - v_;
}

}  // namespace ostrel
