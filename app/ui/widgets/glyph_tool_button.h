#pragma once

#include <QColor>
#include <QString>

#include "app/ui/widgets/ostrel_styles.h"

class QToolButton;

namespace ostrel {

// A flat tool button with the pointing hand: a Material glyph of glyphSize
// in its colour, centred in a box x box square.
QToolButton* glyphToolButton(const QString& objectName, const QString& glyph, const QColor& color, int glyphSize,
                             int box);

// Gives such a button no border and a round tint under the pointer.
QToolButton* withRoundHoverTint(QToolButton* button, const QColor& tint = QColor::fromRgba(style::kAccentTint));

}  // namespace ostrel
