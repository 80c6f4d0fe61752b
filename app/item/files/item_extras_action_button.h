#pragma once

class QPushButton;
class QWidget;

namespace ostrel {

// The accent text button after the rows of the Files and Linked items cards
// ("+ Attach file", "+ Link to another item"): 14 px, semibold.
QPushButton* itemExtrasActionButton();
// The button in a full-width row, at its left end.
QWidget* leftAligned(QPushButton* button);

}  // namespace ostrel
