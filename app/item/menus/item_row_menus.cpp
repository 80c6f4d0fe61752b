/*
 * Connects the tree rows to their item, vault and tag menus by installing one stateless object in
 * the application services, which own it from then on.
 */
#include "app/item/menus/item_row_menus.h"

#include <memory>

#include "app/app/app_services.h"
#include "app/item/menus/item_overflow_menu.h"
#include "app/tags/tag_overflow_menu.h"
#include "app/vaults/vault_overflow_menu.h"

namespace ostrel {
namespace {

class TreeRowMenus final : public ItemRowMenus {
 public:
  // The returned task is dropped on purpose: a QCoro coroutine starts at once and runs on without
  // its task object, so the row does not wait for the menu.
  void showItemMenu(QWidget* context, const QPoint& globalPos, const VaultItem& item, bool showShowInItems) override {
    showItemOverflowMenuAt(context, globalPos, item, showShowInItems);
  }
  void showVaultMenu(QWidget* context, const QPoint& globalPos, const VaultItem& vaultRoot) override {
    showVaultOverflowMenuAt(context, globalPos, vaultRoot);
  }
  void showTagMenu(QWidget* context, const QPoint& globalPos, const QString& tag) override {
    showTagOverflowMenuAt(context, globalPos, tag);
  }
};

}  // namespace

void installItemRowMenus(AppServices& services) { services.setItemRowMenus(std::make_unique<TreeRowMenus>()); }

}  // namespace ostrel
