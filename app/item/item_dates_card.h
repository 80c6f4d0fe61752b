#pragma once

#include <functional>

class QWidget;

namespace ostrel {

class ItemWrapper;

// The view mode's card of the item's creation and last update: each date in
// the user's time with its age; tapping a date calls onTapDate (the history).
QWidget* buildItemDatesCard(const QWidget* context, const ItemWrapper& item, std::function<void()> onTapDate);

}  // namespace ostrel
