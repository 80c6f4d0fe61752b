#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "app/controllers/main_screen_state.h"
#include "app/ui/screens/main/items_list_box.h"
#include "core/vault/vault_item.h"
#include "core/vault/vault_list.h"

class QKeyEvent;
class QVBoxLayout;

namespace ostrel {

class AppServices;
class ItemPaneFrame;
class RecentSearchesMenu;
class SelectedItemNotifier;
class SplitView;
class TreePaneHeader;

// The first top-level item of the first open vault by lower-cased title,
// never the Bin; the vault's root when it holds nothing else; none with no
// vault open.
std::optional<VaultItem> defaultVaultItemSelection(const OpenVaultList& openVaults);

// The items section: the tree pane (header with the search, above the tree
// of the open vaults) and the item pane, stacked or side by side in a split
// that keeps its ratio in the settings. It owns the shared selection, the
// search text, the tree key and the tree's current tab, and takes typing
// anywhere in the window as the start of a search.
class MainScreen : public QWidget, public MainScreenState {
  Q_OBJECT
 public:
  static constexpr int kWideFrom = 600;
  static constexpr int kGutter = 15;
  static constexpr int kReselectDelayMs = 500;

  struct Options {
    // The tree the items list shows; by default the items tree.
    ItemsListBox::TreeBuilder buildTree;
    // The list builders; by default the controller's.
    ItemsListBox::ListBuilders lists;
  };

  explicit MainScreen(QWidget* parent = nullptr, Options options = {});
  ~MainScreen() override;

  // ---- MainScreenState ----
  void refreshPage(bool force = false) override;
  void notifyItemsListChanged(std::int64_t itemId, std::int64_t vaultIdHash) override;
  void selectItemInMainView(const VaultItem& item) override;
  QCoro::Task<> focusOpenVault(std::int64_t vaultIdHash) override;
  void onCollapseAll() override;
  void clearSearch(bool restoreSelection = true) override;

  // ---- search ----
  const QString& searchText() const { return searchText_; }
  // Hands the search text to the recent searches (a search result was chosen).
  void rememberCurrentSearchTerm();
  void applyRecentSearch(const QString& term);
  void toggleRecentSearches();
  bool isRecentSearchesOpen() const;
  // A cleared search will select again what was selected.
  bool isReselectPending() const { return reselectTimer_.isActive(); }
  // The global keyboard's handler: starts a search from a typed character,
  // clears it with Escape; true when it took the key.
  bool handleTypeToSearchKey(QKeyEvent* event);
  bool acceptsTypeToSearch() const;
  // Printable text only: every UTF-16 unit above 32 and not 127.
  static bool isTypeToSearchCharacter(const QString& text);

  // ---- state ----
  SelectedItemNotifier& selection() const { return *selection_; }
  std::int64_t treeKey() const { return treeKey_; }
  int currentTab() const { return currentTab_; }
  bool isSelectedTrash() const;
  bool isSelectedInTrash() const;
  // The on-screen keyboard's visibility changed.
  void onKeyboardVisibilityChanged(bool visible);

  // ---- layout, as last built ----
  bool isWide() const;
  bool isStacked() const { return stacked_; }
  bool isItemPaneShown() const;
  SplitView* splitView() const { return split_; }
  QWidget* treePane() const { return treePane_; }
  ItemPaneFrame* itemPane() const { return itemPane_; }
  TreePaneHeader* header() const { return header_; }
  ItemsListBox* itemsListBox() const { return listBox_; }
  RecentSearchesMenu* recentSearchesMenu() const { return recentMenu_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool isShown() const;
  void rebuild();
  void rebuildOnce();
  void layoutPanes();
  void renewTreeKey();
  void selectDefaultItem();
  void onSelectionChanged();
  void onOpenVaultsChanged();
  void onSearchFocusChanged(bool focused);
  void focusSearchAndInsert(const QString& character);
  void buildItemsListBox();
  ItemsListBox::Inputs listInputs();
  bool textEditingFocusIsActive() const;
  void storeRatio(bool vertical, double ratio);

  QPointer<AppServices> services_;
  Options options_;
  bool keyboardVisible_ = false;
  bool closed_ = false;
  bool itemsLayoutVertical_ = true;
  bool stacked_ = true;
  QString searchText_;
  bool settingSearchText_ = false;
  bool rebuilding_ = false;
  bool rebuildAgain_ = false;
  SelectedItemNotifier* selection_;
  std::int64_t lastSelectionItemId_ = 0;
  std::int64_t lastSelectionVaultIdHash_ = 0;
  std::uint64_t selectionChanges_ = 0;
  std::int64_t treeKey_ = 1;
  int currentTab_ = 0;
  ListenerList::Id openVaultsListener_ = 0;

  // The selection to bring back after a cleared search, unless the user
  // selected something meanwhile.
  QTimer reselectTimer_;
  std::optional<VaultItem> reselect_;
  std::uint64_t reselectStamp_ = 0;

  QWidget* treePane_;
  QWidget* treeCard_;
  QVBoxLayout* treeCardLayout_;
  TreePaneHeader* header_;
  ItemsListBox* listBox_ = nullptr;
  ItemPaneFrame* itemPane_;
  SplitView* split_ = nullptr;
  bool splitStacked_ = true;
  QVBoxLayout* root_;
  RecentSearchesMenu* recentMenu_;
};

}  // namespace ostrel
