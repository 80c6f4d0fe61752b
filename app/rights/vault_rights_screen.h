#pragma once

// The hub of one vault's access for peer-to-peer sync: links to the users,
// the item access editor and the sync history, the vault-wide switch to sync
// rights with backup devices, and for every user with explicit rights in the
// vault the auto-approve and accept-updates switches of that user's policy.
// A switch is written at once; one that cannot be written is shown and
// turned back.

#include <QCoro/QCoroTask>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/rights/rights_screen_chrome.h"
#include "core/rights/item_right_level.h"
#include "core/rights/rights_user.h"
#include "core/rights/vault_sync_policy.h"

namespace ostrel {

class Vault;

class VaultRightsScreen : public RightsScreenFrame {
  Q_OBJECT
 public:
  VaultRightsScreen(const AppLocalizations& texts, Vault* vault, ScreenNavTrail trail, QWidget* parent = nullptr);

  const VaultSyncPolicyFile& policy() const { return policy_; }
  // The users of the explicit rights, each once, in order of first appearance.
  std::vector<std::string> usersWithRights() const;
  bool isSaving() const { return saving_ > 0; }

  enum class Switch { syncRightsMetadata, autoApprove, acceptInboundUpdates };
  QCoro::Task<> setSwitch(Switch which, std::string userId, bool on);

 protected:
  void retranslate() override;

 private:
  QCoro::Task<> load();
  QWidget* buildContent();
  QWidget* buildUserCard(const std::string& userId);

  std::string vaultId_;
  std::filesystem::path vaultPath_;
  QString vaultName_;
  ScreenNavTrail trail_;
  std::vector<RightsUser> users_;
  std::vector<ExplicitItemRight> rights_;
  VaultSyncPolicyFile policy_;
  std::set<std::string> expanded_;
  int saving_ = 0;
};

}  // namespace ostrel
