#pragma once

#include <QObject>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/vault/vault_item.h"

namespace ostrel {

class OpenVaults;

// The one answer to which node of the tree is selected: an item id and the id
// hash of its vault (0: nothing; -1: the tag pseudo-vault), with the ids
// above the item, nearest parent first, ending with 0 for the vault root.
// Every update notifies, repeats included; listeners run in the order they
// connected, before update returns. UI thread only.
class SelectedItemNotifier : public QObject {
  Q_OBJECT
 public:
  explicit SelectedItemNotifier(const OpenVaults& openVaults, QObject* parent = nullptr);

  std::int64_t itemId() const { return itemId_; }
  std::int64_t vaultIdHash() const { return vaultIdHash_; }
  // None until the first update; empty when the vault is not open.
  const std::optional<std::vector<std::int64_t>>& ancestors() const { return ancestors_; }
  // None while nothing is selected.
  std::optional<VaultItem> vaultItem() const;

  // 0, 0 clears the selection; item id 0 selects a vault root.
  void update(std::int64_t itemId, std::int64_t vaultIdHash);
  // Whether the item lies above the selection (the selection's vault root
  // included) in the selection's vault.
  bool isChildOf(std::int64_t itemId, std::int64_t vaultIdHash) const;

 signals:
  void changed();

 private:
  const OpenVaults& openVaults_;
  std::int64_t itemId_ = 0;
  std::int64_t vaultIdHash_ = 0;
  std::optional<std::vector<std::int64_t>> ancestors_;
};

}  // namespace ostrel
