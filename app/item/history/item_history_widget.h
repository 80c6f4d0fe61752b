#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/utils/json_access.h"
#include "core/vault/history/items_history_wrapper.h"

class QVBoxLayout;

namespace ostrel {

class Vault;

// One changed attribute of a history entry, copied out of the document.
struct HistoryAttributeChange {
  QString name;                         // the leaf's key
  std::optional<json::value> oldValue;  // none: the attribute was added
  std::optional<json::value> newValue;  // none: it was removed
  std::optional<std::int64_t> timestamp;
  json::array path;  // keys and ids from the change record down to the leaf

  enum class Kind { Added, Removed, Changed };
  Kind kind() const;
  // "abc", or "abc → abd" for a change.
  QString valueText() const;
};

// The rows of a change record, depth first in recorded order: blocks,
// fields and files are walked into, ids and order records never shown.
void collectAttributes(const json::object& changes, std::vector<HistoryAttributeChange>& rows, const json::array& path,
                       std::optional<std::int64_t> timestamp);

// "iconName" -> "Icon name", "parent_id" -> "Parent id".
QString humanizeHistoryName(const QString& name);
// "—" for none; a list joined with ", "; anything else as text, trimmed.
QString formatHistoryValue(const std::optional<json::value>& value);

// The item screen's History tab: the item's changes as a timeline, newest
// first, each changed value maskable in the open vault's own copy.
class ItemHistoryWidget : public QWidget {
  Q_OBJECT
 public:
  // history is read here and not kept: the widget holds copies. vault may be
  // null (the item's vault is not open): values cannot be masked then.
  // onMasked runs after a value was masked and saved.
  ItemHistoryWidget(const ItemsHistoryWrapper& history, Vault* vault, std::int64_t itemId,
                    std::function<void()> onMasked, QWidget* parent = nullptr);
  ~ItemHistoryWidget() override;

  // Shows another copy of the history (after a mask, say), maskable in
  // vault (none: nothing can be masked).
  void setHistory(const ItemsHistoryWrapper& history, Vault* vault);

  // Masks one change after asking; true when the vault saved the masked
  // history. Used by the rows' mask buttons.
  QCoro::Task<bool> mask(QWidget* row, HistoryAttributeChange change);

 private:
  void rebuild(const ItemsHistoryWrapper& history);

  Vault* vault_;
  std::int64_t itemId_;
  std::function<void()> onMasked_;
  QVBoxLayout* layout_;
  QWidget* body_ = nullptr;
};

}  // namespace ostrel
