#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/vault/history/history_timeline.h"
#include "core/vault/history/items_history_wrapper.h"

class QVBoxLayout;

namespace ostrel {

class Vault;

// "iconName" -> "Icon name", "parent_id" -> "Parent id".
QString humanizeHistoryName(const QString& name);

// The item screen's History tab: the item's changes as a timeline, newest
// first, each changed value maskable in the open vault's own copy.
class ItemHistoryWidget : public QWidget {
  Q_OBJECT
 public:
  // history is read here and not kept: the widget holds copies. vault may be
  // null (the item's vault is not open): values cannot be masked then. Only
  // its id is kept: a mask looks the vault up again once the user answered.
  // onMasked runs after a value was masked and saved.
  ItemHistoryWidget(const ItemsHistoryWrapper& history, Vault* vault, std::int64_t itemId,
                    std::function<void()> onMasked, QWidget* parent = nullptr);
  ~ItemHistoryWidget() override;

  // Shows another copy of the history (after a mask, say), maskable in
  // vault (none: nothing can be masked).
  void setHistory(const ItemsHistoryWrapper& history, Vault* vault);

  // Masks one change after asking; true when the vault saved the masked
  // history. Used by the rows' mask buttons.
  QCoro::Task<bool> mask(QWidget* row, HistoryValueChange change);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void rebuild(const ItemsHistoryWrapper& history);
  void retranslate();

  // The open vault the values are masked in, found again by this after each
  // wait: it may close (auto-lock, Close) while the question is open.
  Vault* openVault() const;

  std::optional<std::int64_t> vaultIdHash_;
  std::int64_t itemId_;
  std::function<void()> onMasked_;
  QVBoxLayout* layout_;
  QWidget* body_ = nullptr;
  std::vector<HistoryTimelineEntry> entries_;
};

}  // namespace ostrel
