#pragma once

// The shell's vaults section: every vault folder on disk with its state,
// opening (unlocking first when needed), showing in the file manager,
// deleting, and creating a new vault. An opened vault is shown in the items
// section through the shell controller.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <set>
#include <string>

#include "core/vault/vault_list.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

class AppLocalizations;
class SecondaryScreenScaffold;

class VaultsScreen : public QWidget {
  Q_OBJECT
 public:
  enum class Filter { all, lockedOnly };

  explicit VaultsScreen(QWidget* parent = nullptr);
  ~VaultsScreen() override;

  Filter filter() const { return filter_; }
  void setFilter(Filter filter);

  // The row actions, also reached by tapping a row and from its menu.
  QCoro::Task<> openVault(VaultDescription vault);
  QCoro::Task<> deleteVault(VaultDescription vault);
  QCoro::Task<> createVault();
  QCoro::Task<> createDemoVault();

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void buildFrame();
  void rebuildList();
  void storeFilter();
  QWidget* buildTable(const AppLocalizations& texts, const std::vector<VaultDescription>& rows);
  QWidget* buildRow(const AppLocalizations& texts, const VaultDescription& vault, bool open, bool first);
  void showRowMenu(QWidget* anchor, const VaultDescription& vault);
  // Reads which listed vaults are demos (on a worker), then rebuilds.
  QCoro::Task<> loadDemoIds();

  Filter filter_ = Filter::lockedOnly;
  ListenerList::Id vaultListListener_ = 0;
  ListenerList::Id openListListener_ = 0;
  QVBoxLayout* layout_ = nullptr;
  QPointer<SecondaryScreenScaffold> scaffold_;
  QPointer<QWidget> card_;
  const AppLocalizations* builtWith_ = nullptr;
  // Vault ids being opened or deleted, so a second tap does not start it twice.
  QSet<QString> busy_;
  // The listed vaults that carry the demo mark: their rows get a badge.
  std::set<std::string> demoIds_;
  // From the press to the demo's opening the button takes no second press;
  // once a kind is chosen it says that the vault is being made.
  bool demoFlow_ = false;
  bool creatingDemo_ = false;
  QPointer<QPushButton> demoButton_;
  void showDemoButtonState();
};

}  // namespace ostrel
