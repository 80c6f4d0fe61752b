#include "app/ui/generic/secondary_screen_footer.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <algorithm>

#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

constexpr const char* kKindProperty = "ostrelButtonKind";

void applyFooterTheme(QWidget* root) {
  for (auto* button : root->findChildren<QAbstractButton*>()) {
    if (!button->styleSheet().isEmpty()) continue;  // a button's own style wins
    const QString kind = button->property(kKindProperty).toString();
    if (kind == "outlined") {
      applyButtonStyle(button, outlinedBtnStyle());
    } else if (kind == "text") {
      applyButtonStyle(button, secondaryScreenFooterOutlinedStyle());
    } else {
      applyButtonStyle(button, secondaryScreenFooterElevatedStyle());
    }
  }
}

}  // namespace

void setFooterButtonKind(QAbstractButton* button, const QString& kind) { button->setProperty(kKindProperty, kind); }

SecondaryScreenFooterChrome::SecondaryScreenFooterChrome(QWidget* child, QWidget* parent) : QWidget(parent) {
  setObjectName("secondaryScreenFooter");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(20, 19, 20, 19);
  child->setMaximumWidth(600);
  layout->addStretch(1);
  layout->addWidget(child, 1000);
  layout->addStretch(1);
  applyFooterTheme(child);
}

void SecondaryScreenFooterChrome::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const auto scheme = style::ColorScheme::of(this);
  p.fillRect(rect(), scheme.dark ? scheme.surfaceContainerHigh : QColor(Qt::white));
  p.fillRect(QRect(0, 0, width(), 1),
             scheme.dark ? style::withOpacity(scheme.outline, 0.5) : QColor::fromRgba(style::kHairline));
}

SecondaryFooterButtonRow::SecondaryFooterButtonRow(const QList<QAbstractButton*>& buttons, QWidget* parent)
    : QWidget(parent), buttons_(buttons) {
  setObjectName("secondaryFooterButtonRow");
  for (auto* button : buttons_) button->setParent(this);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

QList<QList<QAbstractButton*>> SecondaryFooterButtonRow::rows(int width) const {
  QList<QAbstractButton*> shown;
  for (auto* button : buttons_)
    if (!button->isHidden()) shown << button;
  const auto natural = [](const QList<QAbstractButton*>& row) {
    int sum = 0;
    for (auto* button : row) sum += button->sizeHint().width();
    return sum + kSpacing * std::max<int>(0, int(row.size()) - 1);
  };
  // As few rows as the natural widths allow, filled in order.
  QList<QList<QAbstractButton*>> greedy;
  for (auto* button : shown) {
    if (greedy.isEmpty() || natural(greedy.back() + QList<QAbstractButton*>{button}) > width) greedy.emplaceBack();
    greedy.back() << button;
  }
  if (greedy.size() <= 1) return greedy;
  // Then as even as they fit: 2 + 2 reads better than 3 + 1.
  const int count = int(shown.size());
  const int lines = int(greedy.size());
  QList<QList<QAbstractButton*>> even;
  for (int line = 0, next = 0; line < lines; ++line) {
    const int take = count / lines + (line < count % lines ? 1 : 0);
    even.emplaceBack(shown.mid(next, take));
    next += take;
  }
  for (const auto& row : even)
    if (natural(row) > width) return greedy;
  return even;
}

int SecondaryFooterButtonRow::place(int width, bool apply) const {
  int y = 0;
  for (const auto& row : rows(width)) {
    const int count = int(row.size());
    const int room = width - kSpacing * (count - 1);
    int widest = 0, naturalSum = 0, height = 0;
    for (auto* button : row) {
      widest = std::max(widest, button->sizeHint().width());
      naturalSum += button->sizeHint().width();
      height = std::max(height, button->sizeHint().height());
    }
    // Equal shares when every label fits in one; else each its own width and
    // an equal part of what is left.
    const bool equal = widest * count <= room;
    const int extra = std::max(0, room - naturalSum) / std::max(1, count);
    int x = 0;
    for (int i = 0; i < count; ++i) {
      QAbstractButton* button = row[i];
      int w = equal ? room / count : button->sizeHint().width() + extra;
      if (i == count - 1) w = width - x;  // the last one takes the rounding
      if (apply) button->setGeometry(x, y, std::max(0, w), height);
      x += w + kSpacing;
    }
    y += height + kSpacing;
  }
  return std::max(0, y - kSpacing);
}

QSize SecondaryFooterButtonRow::sizeHint() const {
  int width = 0;
  for (auto* button : buttons_)
    if (!button->isHidden()) width += button->sizeHint().width() + kSpacing;
  width = std::max(0, width - kSpacing);
  return {width, heightForWidth(width)};
}

QSize SecondaryFooterButtonRow::minimumSizeHint() const {
  int widest = 0;
  for (auto* button : buttons_)
    if (!button->isHidden()) widest = std::max(widest, button->sizeHint().width());
  // Never narrower than its widest label: narrower would cut it.
  return {widest, heightForWidth(std::max(width(), widest))};
}

void SecondaryFooterButtonRow::resizeEvent(QResizeEvent* event) {
  place(width(), true);
  QWidget::resizeEvent(event);
}

bool SecondaryFooterButtonRow::event(QEvent* event) {
  // A button shown, hidden or renamed changes the rows.
  if (event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    place(width(), true);
  }
  return QWidget::event(event);
}

SecondaryScreenPinnedFooter::SecondaryScreenPinnedFooter(const QList<QAbstractButton*>& buttons, QWidget* parent)
    : SecondaryScreenFooterChrome(new SecondaryFooterButtonRow(buttons), parent) {}

}  // namespace ostrel
