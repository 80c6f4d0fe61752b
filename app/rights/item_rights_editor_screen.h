#pragma once

// Grants or blocks the items of one open vault for one user at a time: the
// whole item tree, each item with the user's explicit right or the level it
// inherits, and a tune menu that sets or resets the explicit right. Every
// change is written at once; a change that cannot be written is shown and
// the tree shows what is stored.

#include <QCoro/QCoroTask>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/rights/rights_screen_chrome.h"
#include "core/rights/rights_propagation_engine.h"
#include "core/rights/rights_user.h"

namespace ostrel {

class Vault;

class ItemRightsEditorScreen : public RightsScreenFrame {
  Q_OBJECT
 public:
  ItemRightsEditorScreen(const AppLocalizations& texts, Vault* vault, std::optional<std::string> initialUserId,
                         ScreenNavTrail trail, QWidget* parent = nullptr);

  const std::string& vaultId() const { return vaultId_; }
  const std::optional<std::string>& selectedUserId() const { return selectedUser_; }
  std::optional<ItemRightLevel> explicitFor(std::int64_t itemId) const;
  EffectiveItemRight effectiveFor(std::int64_t itemId) const;

  QCoro::Task<> load();
  // How many loads have ended (shown or failed), for whoever waits for one.
  int loadsEnded() const { return loadsEnded_; }
  QCoro::Task<> setRight(std::int64_t itemId, ItemRightLevel level);
  QCoro::Task<> removeRight(std::int64_t itemId);
  void selectUser(const std::string& userId);
  void selectVault(const std::string& vaultId);

 protected:
  void retranslate() override;

 private:
  Vault* vault() const;
  void recomputeEffective();
  QWidget* buildContent();
  QWidget* buildSelectors();
  QWidget* buildTree();
  QCoro::Task<> writeRight(std::int64_t itemId, std::optional<ItemRightLevel> level);

  std::string vaultId_;
  std::optional<std::string> initialUserId_;
  ScreenNavTrail trail_;
  std::vector<RightsUser> users_;
  std::vector<ExplicitItemRight> rights_;
  EffectiveRights effective_;
  std::optional<std::string> selectedUser_;
  int generation_ = 0;
  int loadsEnded_ = 0;
};

}  // namespace ostrel
