/*
 * Builds the entries of an item's menu, shows them at a screen position or behind a hover button,
 * and runs the chosen one. A choice travels as the int value of its ItemOverflowAction: it is
 * stored in the QAction, cast back when the menu reports it, and switched on in
 * handleItemOverflowAction. That function hands the work to the main screen, the items tree or the
 * rich-text copy, and does nothing when the one it needs is not there.
 */
#include "app/item/menus/item_overflow_menu.h"

#include <QAction>
#include <QPointer>

#include "app/app/app_services.h"
#include "app/item/item_open_mode.h"
#include "app/item/item_rich_copy.h"
#include "app/l10n/app_localizations.h"
#include "app/main_screen/items_tree.h"
#include "app/ui/widgets/ostrel_overflow_menu.h"
#include "app/ui/widgets/overflow_menu_popup.h"
#include "app/ui/widgets/texts_when_polished.h"

namespace ostrel {
namespace {

// Stores the enumerator as a plain int, so whoever receives the value has to cast it back to
// ItemOverflowAction.
QAction* entry(ItemOverflowAction value, const QString& icon, const QString& label, const QColor& color,
               QObject* parent) {
  return ostrelOverflowMenuItem(static_cast<int>(value), icon, label, color, parent);
}

// An item the controller cannot find counts as not in the Bin, so its menu offers Edit and its
// delete entry takes the move-to-Bin path.
bool isInTrashNow(QWidget* context, const VaultItem& item) {
  const Controller& controller = AppServices::of(context).controller();
  const std::optional<ItemWrapper> found = controller.getItemWrapper(item);
  return found && found->isInTrash(controller.openVaults());
}

}  // namespace

QList<QAction*> buildItemOverflowMenuItems(const QWidget* context, bool isInTrash, bool showShowInItems,
                                           QObject* parent) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  const QColor ink = ostrelOverflowMenuItemColor(context);
  const QColor danger = ostrelOverflowMenuDangerColor(context);
  QList<QAction*> entries;
  if (showShowInItems) {
    entries << entry(ItemOverflowAction::showInItems, "account_tree", texts.itemMenuShowInItems(), ink, parent);
  }
  // An item of the Bin is read, not edited: taking it out comes first.
  if (isInTrash) {
    entries << entry(ItemOverflowAction::restore, "undo", texts.itemRestoreFromBin(), ink, parent);
  } else {
    entries << entry(ItemOverflowAction::edit, "edit", texts.itemMenuEdit(), ink, parent);
  }
  entries << entry(ItemOverflowAction::history, "history", texts.itemMenuHistory(), ink, parent);
  entries << entry(ItemOverflowAction::share, "share", texts.itemMenuShare(), ink, parent);
  entries << entry(ItemOverflowAction::copy, "content_copy", texts.passphraseCopy(), ink, parent);
  // Both forms of the entry carry the same value, delete_. The label the user saw is not passed
  // on, so the handler has to find out for itself which deletion applies.
  QAction* remove =
      isInTrash
          ? entry(ItemOverflowAction::delete_, "delete_forever", texts.itemMenuDeletePermanently(), danger, parent)
          : entry(ItemOverflowAction::delete_, "delete_outline", texts.itemMenuMoveToBin(), danger, parent);
  remove->setProperty(kDestructiveEntryProperty, true);
  entries << remove;
  return entries;
}

// The item is taken by value because the coroutine outlives its caller's statement: the copy in
// the frame is still valid after the menu closes, where a reference might not be.
QCoro::Task<> showItemOverflowMenuAt(QWidget* context, QPoint globalPos, VaultItem item, bool showShowInItems) {
  if (context == nullptr) co_return;
  const bool inTrash = isInTrashNow(context, item);
  const std::optional<RowMenuChoice> chosen = co_await chooseFromRowMenu(
      context, globalPos, buildItemOverflowMenuItems(context, inTrash, showShowInItems, nullptr),
      QStringLiteral("itemOverflowMenu"));
  // Uses the context that came back with the choice, not the one passed in, since the row that
  // opened the menu may have been destroyed while it was open.
  if (chosen) co_await handleItemOverflowAction(chosen->context, static_cast<ItemOverflowAction>(chosen->action), item);
}

QWidget* buildItemOverflowPopupMenuButton(QWidget* context, bool isInTrash,
                                          std::function<void(ItemOverflowAction)> onSelected) {
  // The entries are built later, inside the first lambda, so the context is held weakly and reads
  // as null once it is destroyed.
  QPointer<QWidget> owner(context);
  auto* button = new OstrelHoverOverflowMenu(
      [owner, isInTrash](QObject* parent) {
        // isInTrash is the value given when the button was made. The entries do not follow a later
        // move into or out of the Bin; that takes a new button.
        return buildItemOverflowMenuItems(owner.data(), isInTrash, false, parent);
      },
      [onSelected = std::move(onSelected)](const QVariant& value) {
        if (onSelected) onSelected(static_cast<ItemOverflowAction>(value.toInt()));
      },
      appTextsOrEnglish(context).showMoreOptions(), context);
  button->setObjectName("itemOverflowMenuButton");
  // Kept by the pane across a change of language.
  applyTextsWhenPolished(button, [button](const AppLocalizations& texts) {
    button->setToolTip(texts.showMoreOptions());
    button->setAccessibleName(texts.showMoreOptions());
  });
  return button;
}

QCoro::Task<> handleItemOverflowAction(QWidget* context, ItemOverflowAction action, VaultItem item) {
  if (context == nullptr) co_return;
  ControllerKeys& keys = AppServices::of(context).controllerKeys();
  switch (action) {
    case ItemOverflowAction::showInItems:
      // The cast gives null both when there is no tree state and when the state is of another
      // type; in either case the entry does nothing.
      if (auto* tree = dynamic_cast<ItemsTree*>(keys.itemsTreeKey()->currentState())) tree->onOpenItem(item);
      break;
    case ItemOverflowAction::edit:
    case ItemOverflowAction::history:
      if (MainScreenState* main = keys.mainScreenKey()->currentState()) {
        // Edit and history share one path and differ only in the mode the item opens in.
        const ItemOpenMode mode = action == ItemOverflowAction::edit ? ItemOpenMode::edit : ItemOpenMode::history;
        auto opening = main->onOpenItem(item, mode);
        co_await std::move(opening);
      }
      break;
    case ItemOverflowAction::share:
      if (MainScreenState* main = keys.mainScreenKey()->currentState()) co_await main->onShareItem(context, item);
      break;
    case ItemOverflowAction::copy:
      // Looks the item up as the entry runs, so the copy has its current wrapper; an item that is
      // no longer found is not copied.
      if (std::optional<ItemWrapper> found = AppServices::of(context).controller().getItemWrapper(item)) {
        co_await copyItemAsRichText(context, *found);
      }
      break;
    case ItemOverflowAction::restore:
      if (MainScreenState* main = keys.mainScreenKey()->currentState()) main->onRestoreFromTrash(context, item);
      break;
    case ItemOverflowAction::delete_:
      // Decided again now: the item may have left or entered the Bin since the menu opened.
      if (MainScreenState* main = keys.mainScreenKey()->currentState()) {
        if (isInTrashNow(context, item)) {
          co_await main->onRemoveItem(context, item);
        } else {
          co_await main->onMoveItemToTrash(context, item);
        }
      }
      break;
  }
}

}  // namespace ostrel
