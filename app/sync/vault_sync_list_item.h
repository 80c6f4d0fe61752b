#pragma once

// One vault of the session screen's vault list with its sync state: the
// vault name, a subtitle by state and its one action button (Synchronize,
// or Cancel while the sync waits or runs). An absent action leaves its
// button disabled.

#include <QDateTime>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/sync/vault_sync_completion_batch.h"

class QLabel;
class QPushButton;

namespace ostrel {

struct VaultSyncListItemParams {
  // The texts follow this widget's language.
  const QWidget* context = nullptr;
  QString vaultName;
  VaultSyncStatus status = VaultSyncStatus::idle;
  // The "last sync" text of a completed sync; empty shows none.
  QString lastSyncText;
  std::function<void()> onSync;
  std::function<void()> onCancel;
};

class VaultSyncListItem : public QWidget {
  Q_OBJECT
 public:
  explicit VaultSyncListItem(VaultSyncListItemParams params, QWidget* parent = nullptr);

  QLabel* title() const { return title_; }
  QLabel* subtitle() const { return subtitle_; }
  QPushButton* button() const { return button_; }

 private:
  VaultSyncListItemParams params_;
  QLabel* title_;
  QLabel* subtitle_;
  QPushButton* button_;
};

QWidget* buildVaultSyncListItem(VaultSyncListItemParams params);

}  // namespace ostrel
