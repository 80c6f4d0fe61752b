/*
 * Builds flat icon buttons of a fixed square size and can restyle them with a round hover
 * background.
 */
#include "app/ui/widgets/glyph_tool_button.h"

#include <QToolButton>

#include "app/ui/glyphs/material_glyph.h"

namespace ostrel {

QToolButton* glyphToolButton(const QString& objectName, const QString& glyph, const QColor& color, int glyphSize,
                             int box) {
  // Made without a parent, so the caller must place it in a layout or otherwise own it.
  auto* button = new QToolButton();
  button->setObjectName(objectName);
  // A kit ink is drawn in its dark value on a dark page.
  button->setIcon(materialGlyphIcon(glyph, style::themedInk(button, color), glyphSize));
  button->setIconSize({glyphSize, glyphSize});
  button->setFixedSize(box, box);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

QToolButton* withRoundHoverTint(QToolButton* button, const QColor& tint) {
  // The radius is read from the current width, so the size must be fixed before this call: a 40 px
  // button gets 20 px, a full circle. The sheet replaces one set earlier on the button.
  button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px; background: transparent; }"
                                       "QToolButton:hover { background: %2; }")
                            .arg(button->width() / 2)
                            .arg(style::qss(tint)));
  return button;
}

}  // namespace ostrel
