#pragma once

#include <functional>

class QWidget;

namespace ostrel {

// Calls onClick for every left-button release on `target` and takes that
// release from it: a read-only field or label that opens something when
// clicked. The filter lives as long as the target.
void forwardLeftClicks(QWidget* target, std::function<void()> onClick);

}  // namespace ostrel
