#pragma once

#include <QColor>
#include <Qt>

#include "app/ui/widgets/ostrel_styles.h"

class QWidget;

namespace ostrel {

// The ring around the control that has the keyboard focus: 2 px of the
// accent at a third of its strength, its corners following the kit's radius.
inline constexpr QRgb kFocusRingColor = style::kFocusRing;
inline constexpr int kFocusRingWidth = 2;

// Draws the kit's ring around the focused control of every window, in place
// of the platform's dotted rectangle, once the focus moved by the keyboard
// (Tab, Backtab, a shortcut) and until a click moves it. Text inputs show
// their own caret and outline, and a widget marked with
// drawsOwnFocusRing() paints its ring itself. The application's style draws
// no focus rectangle of its own from then on: call it before building
// widgets. Idempotent.
void installFocusRings();

// The widget paints the kit's ring itself while it has the focus.
void drawsOwnFocusRing(QWidget* widget);

// Whether the ring shows once the focus came for `reason`: yes when the
// keyboard moved it (Tab, Backtab, a shortcut), no after a click; any other
// reason (the window came back, a popup closed, the code moved it) keeps what
// showed before.
bool ringAfterFocusIn(Qt::FocusReason reason, bool before);

// The ring drawn for the window's focused control, or null while none shows
// (the focus came by the mouse, or the control draws its own).
QWidget* focusRingOf(const QWidget* window);

}  // namespace ostrel
