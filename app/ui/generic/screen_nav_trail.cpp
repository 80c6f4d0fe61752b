/*
 * Returns to an earlier screen of a trail by popping the navigator, and hands trails down the
 * widget tree as a dynamic property that holds just the titles.
 */
#include "app/ui/generic/screen_nav_trail.h"

#include <QVariant>

#include "app/ui/navigation/navigator.h"

namespace ostrel {
namespace {
constexpr const char* kTrailProperty = "ostrelNavTrail";
}

// With four titles, last is 3, so index 1 pops twice. The loop ends early if the navigator runs
// out of pages to pop.
void ScreenNavTrail::popToIndex(const QWidget* context, int index) const {
  const int last = static_cast<int>(titles_.size()) - 1;
  if (index < 0 || index >= last) return;
  Navigator* navigator = Navigator::of(context);
  if (navigator == nullptr) return;
  // Unconditional pops: the screens in between are not asked.
  for (int i = 0; i < last - index; ++i) {
    if (!navigator->canPop()) return;
    navigator->pop();
  }
}

void ScreenNavTrailScope::provide(QWidget* scope, const ScreenNavTrail& trail) {
  scope->setProperty(kTrailProperty, trail.titles());
}

std::optional<ScreenNavTrail> ScreenNavTrailScope::maybeOf(const QWidget* context) {
  for (const QWidget* w = context; w != nullptr; w = w->parentWidget()) {
    const QVariant titles = w->property(kTrailProperty);
    // The search starts at the context itself; an empty trail is still a valid property and ends
    // it.
    if (titles.isValid()) return ScreenNavTrail(titles.toStringList());
  }
  return std::nullopt;
}

}  // namespace ostrel
