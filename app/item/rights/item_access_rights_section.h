#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/rights/rights_filter.h"

class QVBoxLayout;

namespace ostrel {
class ItemExtrasSectionCard;
class ItemWrapper;
class Vault;
}  // namespace ostrel

namespace ostrel {

// The view-mode card of the item page listing the application's users with
// the access their devices get to this item in sync, explicit or inherited,
// with a menu per user to set or remove the explicit right. It writes the
// vault's rights file at once; the item map is never touched.
class ItemAccessRightsSection : public QWidget {
  Q_OBJECT
 public:
  // The item's map (its "id" and "_vault_id" are read; the map is copied).
  explicit ItemAccessRightsSection(const ItemWrapper& item, QWidget* parent = nullptr);
  ~ItemAccessRightsSection() override;

  // Loads again when the id or the vault differs from the shown item's.
  void setItem(const ItemWrapper& item);

  bool isLoading() const { return loading_; }
  const std::optional<std::vector<ItemUserRightEntry>>& entries() const { return entries_; }
  bool showsOtherUsers() const { return showOtherUsers_; }
  // The message of a rights file that did not read; empty otherwise.
  const QString& loadError() const { return loadError_; }
  // Loads that have finished (for waiting in tests).
  int loadsEnded() const { return loadsEnded_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  Vault* vault() const;
  QCoro::Task<> load();
  QCoro::Task<> setRight(std::string userId, ItemRightLevel level);
  QCoro::Task<> removeRight(std::string userId);
  QCoro::Task<> writeRight(std::string userId, std::optional<ItemRightLevel> level);
  void rebuild();
  QWidget* buildRow(const ItemUserRightEntry& entry);

  std::int64_t itemId_ = 0;
  std::int64_t vaultIdHash_ = 0;
  std::optional<std::vector<ItemUserRightEntry>> entries_;
  bool loading_ = true;
  bool showOtherUsers_ = false;
  bool loadedOnce_ = false;
  const class AppLocalizations* builtWith_ = nullptr;
  QString loadError_;
  int loadsEnded_ = 0;
  std::uint64_t loadGeneration_ = 0;
  ItemExtrasSectionCard* card_;
  QWidget* content_;
  QVBoxLayout* contentLayout_;
  std::shared_ptr<bool> alive_;
};

}  // namespace ostrel
