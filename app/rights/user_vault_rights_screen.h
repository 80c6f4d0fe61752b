#pragma once

// How many explicit item rights one user holds in each open vault, each
// vault leading to the item access editor on that user. It only reads, and
// reads again when the editor closes.

#include <QCoro/QCoroTask>
#include <optional>
#include <string>
#include <vector>

#include "app/rights/rights_screen_chrome.h"
#include "core/rights/item_right_level.h"
#include "core/rights/rights_user.h"

namespace ostrel {

class UserVaultRightsScreen : public RightsScreenFrame {
  Q_OBJECT
 public:
  // One open vault: its rights for the user, or why they cannot be read.
  struct VaultRightsSummary {
    std::string vaultId;
    QString vaultName;
    std::vector<ExplicitItemRight> rights;
    std::optional<QString> unreadable;
  };

  UserVaultRightsScreen(const AppLocalizations& texts, std::string userId, ScreenNavTrail trail,
                        QWidget* parent = nullptr);

  const std::vector<VaultRightsSummary>& rows() const { return rows_; }
  QCoro::Task<> load();
  // "No explicit item rights", "1 explicit item right", "n explicit item rights".
  static QString countLine(const AppLocalizations& texts, std::size_t count);

 protected:
  void retranslate() override;

 private:
  QWidget* buildContent();
  QCoro::Task<> openEditor(std::string vaultId);

  std::string userId_;
  ScreenNavTrail trail_;
  std::optional<RightsUser> user_;
  std::vector<VaultRightsSummary> rows_;
  int generation_ = 0;
};

}  // namespace ostrel
