/*
 * Paints a round button of fixed size by hand, an accent-coloured circle with the "add" glyph in
 * its centre, above a soft drop shadow.
 */
#include "app/main_screen/add_item_button.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>

#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

constexpr int kGlyph = 20;
constexpr QRgb kColor = style::kAccent;

}  // namespace

AddItemButton::AddItemButton(QWidget* parent) : QAbstractButton(parent) {
  setObjectName("addItemButton");
  setFixedSize(kSize, kSize);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(6);
  shadow->setOffset(0, 2);
  shadow->setColor(QColor::fromRgba(style::alpha(style::kShadow, 70)));
  setGraphicsEffect(shadow);
}

// Needs a parent, and must be called again whenever the parent's size changes, since nothing here
// follows it. In a 400 by 600 parent the button's top left corner lands at (328, 528).
void AddItemButton::placeInParent() {
  const QWidget* card = parentWidget();
  move(card->width() - kInset - kSize, card->height() - kInset - kSize);
}

void AddItemButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  QColor fill = QColor::fromRgba(kColor);
  if (isDown()) fill = fill.darker(115);
  p.setBrush(fill);
  // The circle is 54 across, leaving a pixel on each side for its smoothed edge.
  p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
  // (56 - 20) / 2 puts the glyph 18 from each edge.
  const qreal offset = (kSize - kGlyph) / 2.0;
  p.drawPixmap(QPointF(offset, offset), materialGlyphPixmap("add", Qt::white, kGlyph, devicePixelRatioF()));
}

}  // namespace ostrel
