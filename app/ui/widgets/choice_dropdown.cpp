/*
 * Gives combo boxes the app's own look and list position, while QComboBox keeps the items, the
 * selection and the popup. ChoiceDropdown fills itself from a list of choices and reports picks
 * through a callback; KitComboBox starts empty and paints its closed field by hand. Both let the
 * base class open the list and then move it with dropListBelow. The painting helpers take a plain
 * QComboBox: paintKitDropdownCurrent collects the current item's icon, text and font and passes
 * them to paintKitDropdown.
 */
#include "app/ui/widgets/choice_dropdown.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QScreen>
#include <algorithm>

#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

constexpr int kFieldHeight = 48;
constexpr int kMaxListHeight = 320;
constexpr int kRowHeight = 52;
constexpr QRgb kDropdownGlyphInk = style::kGlyph;

}  // namespace

ChoiceDropdown::ChoiceDropdown(const QList<Choice>& choices, const QVariant& current,
                               std::function<void(const QVariant&)> onChosen, QWidget* parent)
    : QComboBox(parent), onChosen_(std::move(onChosen)) {
  setFixedHeight(kFieldHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  // 320 / 52 rounds down to 6 rows; a longer list scrolls.
  setMaxVisibleItems(kMaxListHeight / kRowHeight);
  for (const Choice& choice : choices) {
    addItem(choice.label, choice.value);
    if (!choice.glyph.isEmpty()) setItemData(count() - 1, choice.glyph, kGlyphRole);
  }
  // A value that is not among the choices gives index -1, which leaves nothing selected. Setting
  // the index doesn't emit activated, so the callback is not called for the starting value.
  setCurrentIndex(findData(current));
  connect(this, &QComboBox::activated, this, [this](int index) {
    if (onChosen_ && index >= 0) onChosen_(itemData(index));
  });
}

void ChoiceDropdown::showPopup() {
  QComboBox::showPopup();
  // This has to follow the base call, because dropListBelow does nothing while the list is not
  // visible.
  dropListBelow(this);
}

void dropListBelow(QComboBox* box) {
  QWidget* list = box->view() != nullptr ? box->view()->window() : nullptr;
  // If the view sits in the box's own window there is no separate popup, and the geometry set
  // below would move that whole window.
  if (list == nullptr || list == box->window() || !list->isVisible()) return;
  constexpr int kGap = 4;
  QRect placed = list->geometry();
  placed.setWidth(std::max(placed.width(), box->width()));
  const QPoint below = box->mapToGlobal(QPoint(0, box->height() + kGap));
  placed.moveTopLeft(below);
  if (const QScreen* screen = box->screen()) {
    const QRect room = screen->availableGeometry();
    // The list flips above the field only when it overflows below and fits above. With the
    // screen's bottom at 799, a 48 px field at y 700 and a list 200 px tall, the list would span
    // 752 to 951, so it moves up to 700 - 4 - 200 = 496. If neither side has room, it stays below.
    if (placed.bottom() > room.bottom()) {
      const QPoint above = box->mapToGlobal(QPoint(0, -kGap - placed.height()));
      if (above.y() >= room.top()) placed.moveTopLeft(above);
    }
  }
  list->setGeometry(placed);
}

// Selects a value as if the user had picked it: activated is emitted by hand so that the callback
// runs. An unknown value changes nothing.
void ChoiceDropdown::choose(const QVariant& value) {
  const int index = findData(value);
  if (index < 0) return;
  setCurrentIndex(index);
  emit activated(index);
}

void paintKitDropdown(QComboBox* box, const QPixmap& leading, const QString& text, const QFont& font,
                      const QColor& ink) {
  QPainter p(box);
  p.setRenderHint(QPainter::Antialiasing);
  if (!box->isEnabled()) p.setOpacity(0.5);
  // The half-pixel inset centres a 1 px pen on the pixels, which keeps the border sharp and inside
  // the widget.
  const QRectF frame = QRectF(box->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(frame, style::kControlRadius, style::kControlRadius);
  const style::Palette inks = style::Palette::of(box);
  p.fillPath(path, inks.surface);
  const bool focused = box->hasFocus();
  p.setPen(QPen(focused ? inks.accent : inks.hairline, focused ? 1.5 : 1));
  p.drawPath(path);
  int left = 14;
  if (!leading.isNull()) {
    // The logical size is used, so a pixmap made for a high-density screen isn't drawn too large.
    const QSize size = leading.deviceIndependentSize().toSize();
    p.drawPixmap(QRect(QPoint(10, (box->height() - size.height()) / 2), size), leading);
    // With a 20 px icon the text starts at 10 + 20 + 12 = 42 instead of 14.
    left = 10 + size.width() + 12;
  }
  const QRect arrow(box->width() - kKitDropArrowInset - kKitDropArrowSize, (box->height() - kKitDropArrowSize) / 2,
                    kKitDropArrowSize, kKitDropArrowSize);
  paintKitDropArrow(p, arrow.topLeft(), box);
  p.setFont(font);
  p.setPen(style::themedInk(box, ink));
  // The text ends 6 px before the arrow, and what doesn't fit is elided.
  const QRect room(left, 0, arrow.left() - left - 6, box->height());
  p.drawText(room, Qt::AlignVCenter | Qt::AlignLeft, QFontMetrics(font).elidedText(text, Qt::ElideRight, room.width()));
}

void paintKitDropArrow(QPainter& painter, QPoint topLeft, const QWidget* context) {
  painter.drawPixmap(QRect(topLeft, QSize(kKitDropArrowSize, kKitDropArrowSize)),
                     materialGlyphPixmap(QStringLiteral("arrow_drop_down"),
                                         style::themedInk(context, QColor::fromRgba(kDropdownGlyphInk)),
                                         kKitDropArrowSize, context->devicePixelRatioF()));
}

KitDropArrowButton::KitDropArrowButton(QWidget* parent) : QToolButton(parent) {
  setCursor(Qt::PointingHandCursor);
  // As tall as its row, so the arrow is centred on the field's box.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

// The arrow and the room right of it, to the field's edge.
QSize KitDropArrowButton::sizeHint() const { return {kKitDropArrowSize + kKitDropArrowInset, kKitDropArrowSize}; }

void KitDropArrowButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!isEnabled()) p.setOpacity(0.5);
  paintKitDropArrow(p, QPoint(0, (height() - kKitDropArrowSize) / 2), this);
}

KitComboBox::KitComboBox(QWidget* parent) : QComboBox(parent) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  setIconSize(QSize(20, 20));
}

void paintKitDropdownCurrent(QComboBox* box) {
  const int index = box->currentIndex();
  // With nothing selected, the placeholder is painted in the hint colour.
  if (index < 0) {
    paintKitDropdown(box, QPixmap(), box->placeholderText(), style::font(14), QColor::fromRgba(style::kHintInk));
    return;
  }
  const QVariant font = box->itemData(index, Qt::FontRole);
  QFont shown = style::font(14);
  // Only the weight is taken from an item's own font, so the size and family stay the same across
  // items.
  if (font.canConvert<QFont>()) shown.setWeight(font.value<QFont>().weight());
  const QSize icon = box->iconSize().boundedTo(QSize(22, 22));
  paintKitDropdown(box, box->itemIcon(index).pixmap(icon, box->devicePixelRatioF()), box->itemText(index), shown,
                   QColor::fromRgba(style::kBodyInk));
}

void KitComboBox::paintEvent(QPaintEvent*) { paintKitDropdownCurrent(this); }

// The list is shown first because only a visible popup can be moved under the field.
void KitComboBox::showPopup() {
  QComboBox::showPopup();
  dropListBelow(this);
}

}  // namespace ostrel

#include "moc_choice_dropdown.cpp"
