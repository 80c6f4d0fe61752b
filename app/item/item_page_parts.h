#pragma once

// The small pieces the item page builds its cards from.

#include <QFont>
#include <QRgb>
#include <QString>

class QLabel;
class QWidget;

namespace ostrel {

class ItemSearchableText;

// A plain-text label in the font and colour.
QLabel* itemPagePlainLabel(const QString& text, const QFont& font, QRgb color, const QString& name = {});

// A text of the page that takes part in the in-item find.
ItemSearchableText* itemPageSearchableText(const QString& text, const QFont& font, QRgb color, const QString& name,
                                           bool selectable);

// A white card in the section look with the Info card's padding around the body.
QWidget* itemPageSectionCard(const QWidget* context, QWidget* body);

}  // namespace ostrel
