#pragma once

#include <QPoint>
#include <QString>

#include "core/vault/vault_item.h"

class QWidget;

namespace ostrel {

// The menus of the tree rows. The rows are drawn by the UI kit, the menus and
// their actions need the dialogs and the item screens above it, so the tree
// reaches them through this interface on the services.
class ItemRowMenus {
 public:
  virtual ~ItemRowMenus() = default;
  virtual void showItemMenu(QWidget* context, const QPoint& globalPos, const VaultItem& item, bool showShowInItems) = 0;
  virtual void showVaultMenu(QWidget* context, const QPoint& globalPos, const VaultItem& vaultRoot) = 0;
  virtual void showTagMenu(QWidget* context, const QPoint& globalPos, const QString& tag) = 0;
};

}  // namespace ostrel
