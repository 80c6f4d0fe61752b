#pragma once

#include <QCoro/QCoroTask>
#include <QEasingCurve>
#include <QPointer>
#include <functional>
#include <optional>

class QAbstractScrollArea;
class QWidget;

namespace ostrel {

// Where the element to reveal stands: the top of its box in the viewport's
// coordinates while it is built and laid out, else none.
using ItemSectionAnchorTop = std::function<std::optional<int>()>;

// Brings the element's top to the top of the scroll area's viewport, less
// stickyHeaderInset, in 300 ms; nothing when the element is not laid out or
// already within a pixel of that place. Done when the scrolling is.
QCoro::Task<> scrollToItemSection(QPointer<QAbstractScrollArea> scroll, ItemSectionAnchorTop anchor,
                                  int stickyHeaderInset = 0);
// The same for a widget inside the scroll area's content (an anchor's box).
QCoro::Task<> scrollToItemSection(QPointer<QAbstractScrollArea> scroll, QPointer<QWidget> anchor,
                                  int stickyHeaderInset = 0);

// Animates the vertical offset to target (clamped to the scroll range). One
// animation per scroll area: a later request stops an earlier one, which
// then completes. Done when this animation stops.
QCoro::Task<> animateVerticalScroll(QPointer<QAbstractScrollArea> scroll, int target, int durationMs,
                                    QEasingCurve curve);

}  // namespace ostrel
