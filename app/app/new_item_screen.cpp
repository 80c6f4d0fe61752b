/*
 * Builds the item screen in edit mode, dirty from the start, and suspends until the navigator's
 * push finishes; with a null navigator nothing is built and `save` is never called.
 */
#include "app/app/new_item_screen.h"

#include "app/item/item_open_mode.h"
#include "app/item/item_screen.h"
#include "app/ui/navigation/navigator.h"

namespace ostrel {

QCoro::Task<> openNewItemScreen(Navigator* navigator, ItemWrapper item, ParentItem parent, QString title,
                                NewItemSave save) {
  if (navigator == nullptr) co_return;
  auto* screen = new ItemScreen(item, ItemOpenMode::edit, std::move(save), std::move(parent), std::move(title),
                                ItemScreen::Flags{.autofocusTitle = true, .markInitiallyDirty = true});
  co_await navigator->push(screen);
}

}  // namespace ostrel
