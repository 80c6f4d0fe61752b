#pragma once

class QAbstractScrollArea;

namespace ostrel {

// Inside a scrolling page, the wheel scrolls the page: a drop-down, spin box
// or slider under the pointer takes it only once it has the focus (a click or
// Tab gave it), so scrolling never changes a value by accident. Called where
// a scrolling page is built; one filter serves every guarded page.
void guardWheelInside(QAbstractScrollArea* area);

}  // namespace ostrel
