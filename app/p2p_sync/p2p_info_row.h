#pragma once

#include <QString>

class QWidget;

namespace ostrel {

// A label and value row of the sync dialogs: the label and ":" in an 80 px
// column (secondary colour, 14 px, medium), the value in a 14 px monospace
// font taking the rest, both top-aligned, 4 px above and below. The value is
// selectable plain text (names come from peers).
// `colon` follows the label: the catalogue's infoRowColon in a screen that
// speaks the window's language (French sets it off with a no-break space).
QWidget* buildP2PInfoRow(const QString& label, const QString& value, const QString& colon = QStringLiteral(":"));

}  // namespace ostrel
