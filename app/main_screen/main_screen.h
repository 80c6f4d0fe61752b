#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/controllers/main_screen_state.h"
#include "app/main_screen/add_item_button.h"
#include "app/main_screen/items_list_box.h"
#include "core/utils/json_access.h"
#include "core/vault/vault_item.h"
#include "core/vault/vault_list.h"
#include "core/vault/wrappers/item_wrapper.h"

class QKeyEvent;
class QVBoxLayout;

namespace ostrel {

class AppServices;
class ItemPaneFrame;
class RecentSearchesMenu;
class SelectedItemNotifier;
class SplitView;
class TreePaneHeader;

class MainScreen;

// The item screen as the main screen opens it.
struct ItemRouteRequest {
  ItemWrapper item = ItemWrapper::owning({});
  std::optional<ItemOpenMode> mode;  // none: edit
  // Stores the edited copy under the chosen parent; true closes the screen,
  // false keeps it open with the edits.
  std::function<QCoro::Task<bool>(ItemWrapper edited, ParentItem parent)> save;
  ParentItem parent;
  QString title;
  bool autofocusTitle = false;
};

// What the item pane's frame holds: the selected node's pane.
class ItemPaneContent : public QWidget {
 public:
  using QWidget::QWidget;
  // The tree's search text, also searched inside the shown item.
  virtual void setListSearchText(const QString& text) = 0;
};

// What the main screen shows through the item layer, which is built on top
// of this one: questions, the item screen, the item pane's content and the
// vault settings page. The shell gives the App's; an empty hook shows
// nothing (a question then counts as No).
struct MainScreenItemUi {
  // A No/Yes question without a message when it is empty; true only on Yes.
  // A removal's Yes is drawn in the danger colour.
  std::function<QCoro::Task<bool>(QWidget* context, const QString& title, const QString& message, bool removal)>
      confirm;
  // Completes when the item screen has closed.
  std::function<QCoro::Task<>(QWidget* context, ItemRouteRequest request)> openItemScreen;
  std::function<ItemPaneContent*(MainScreen& screen)> buildItemPane;
  // Completes when the page has closed.
  std::function<QCoro::Task<>(QWidget* context, Vault& vault)> openVaultSettings;
};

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
    MainScreenItemUi itemUi;
  };

  explicit MainScreen(QWidget* parent = nullptr, Options options = {});
  ~MainScreen() override;

  // ---- MainScreenState ----
  void refreshPage(bool force = false) override;
  bool listsBuilding() const override { return listBox_ != nullptr && listBox_->isBuilding(); }
  void notifyItemsListChanged(std::int64_t itemId, std::int64_t vaultIdHash) override;
  void selectItemInMainView(const VaultItem& item) override;
  QCoro::Task<> focusOpenVault(std::int64_t vaultIdHash) override;
  void onCollapseAll() override;
  void clearSearch(bool restoreSelection = true) override;
  QCoro::Task<> onOpenItem(VaultItem item, std::optional<ItemOpenMode> mode = std::nullopt) override;
  QCoro::Task<> onAddItem(QWidget* context) override;
  QCoro::Task<> onItemMove(VaultItem dragged, VaultItem target) override;
  QCoro::Task<> onMoveItemToTrash(QWidget* context, VaultItem item) override;
  QCoro::Task<> onRemoveItem(QWidget* context, VaultItem item) override;
  bool onRestoreFromTrash(QWidget* context, VaultItem item) override;
  QCoro::Task<> onShareItem(QWidget* context, VaultItem item) override;
  void onCleanTrash(Vault* vault) override;
  void onCloseVault(std::int64_t vaultIdHash) override;
  QCoro::Task<> onUpdateVaultProperties(Vault& vault) override;
  void onPinnedChanged() override;

  // The parent shown on the item screen: the item's parent item, else its
  // vault's root (no item id) under the vault's name.
  ParentItem parentOf(const ItemWrapper& item) const;
  // Under what a new item goes: the selection, else the root of the first
  // open vault; none with no vault open.
  std::optional<ItemWrapper> addItemParent() const;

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
  // None without the item layer's pane.
  ItemPaneContent* itemPaneContent() const { return paneContent_; }
  TreePaneHeader* header() const { return header_; }
  ItemsListBox* itemsListBox() const { return listBox_; }
  RecentSearchesMenu* recentSearchesMenu() const { return recentMenu_; }
  // None without the item screen to open.
  QAbstractButton* addItemButton() const { return addButton_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The parts the constructor builds, in this order.
  void buildTreePane();
  void buildSearchHeader();
  void listenToServices();
  void buildReselectTimer();
  void buildItemParts();

  bool isShown() const;
  void rebuild();
  void rebuildOnce();
  void layoutPanes();
  void renewTreeKey();
  void selectDefaultItem();
  void onSelectionChanged();
  void onOpenVaultsChanged();
  // A writer other than the screens replaced an open vault's document.
  void onOpenVaultReloaded();
  void onSearchFocusChanged(bool focused, Qt::FocusReason reason);
  // Every move of the user into the search field leads to the Items tab,
  // where the results show; `before` had the keyboard until then.
  void onSearchFocusGained(const QWidget* before);
  bool cameFromThisPage(const QWidget* before) const;
  // The tree's Items tab, where search results show.
  void showItemsTab();
  void focusSearchAndInsert(const QString& character);
  void buildItemsListBox();
  ItemsListBox::Inputs listInputs();
  bool textEditingFocusIsActive() const;
  void storeRatio(bool vertical, double ratio);
  void placeAddButton();
  QCoro::Task<bool> confirm(QWidget* context, QString title, QString message, bool removal);
  QCoro::Task<bool> saveOpenedItem(ItemWrapper edited, ParentItem chosen, ParentItem current);
  QCoro::Task<bool> saveNewItem(ItemWrapper edited, ParentItem chosen);
  QCoro::Task<> reloadAfterVaultSettings(QCoro::Task<> settingsClosed);
  // One rebuild with a new tree key and the selection (none clears it).
  void reloadSelecting(std::optional<VaultItem> selected);
  // Makes the change under a save in steps (a large vault's save goes on
  // over the next turns, the tree drawn meanwhile), reloads the tree on
  // `after`'s listed form, then waits for the save. Should it fail, says so
  // and reloads on `address`, where the read-back file has the item.
  QCoro::Task<> changeSavedInSteps(Vault* vault, std::function<void()> change, std::optional<VaultItem> after,
                                   VaultItem address);
  // The address while the tree lists it (the search's results, or all).
  std::optional<VaultItem> listedNow(std::optional<VaultItem> address) const;

  QPointer<AppServices> services_;
  Options options_;
  bool keyboardVisible_ = false;
  bool closed_ = false;
  bool itemsLayoutVertical_ = true;
  bool stacked_ = true;
  QString searchText_;
  bool settingSearchText_ = false;
  Qt::FocusReason searchFocusReason_ = Qt::OtherFocusReason;
  // While the screen itself gives the search field the keys.
  bool focusingSearch_ = false;
  bool rebuilding_ = false;
  bool rebuildAgain_ = false;
  SelectedItemNotifier* selection_;
  std::int64_t lastSelectionItemId_ = 0;
  std::int64_t lastSelectionVaultIdHash_ = 0;
  // A vault to focus asked for while the screen was covered.
  std::optional<std::int64_t> pendingFocusVault_;
  std::uint64_t selectionChanges_ = 0;
  std::int64_t treeKey_ = 1;
  int currentTab_ = 0;
  ListenerList::Id openVaultsListener_ = 0;
  ListenerList::Id reloadListener_ = 0;

  // The selection to bring back after a cleared search, unless the user
  // selected something meanwhile.
  QTimer reselectTimer_;
  std::optional<VaultItem> reselect_;
  std::uint64_t reselectStamp_ = 0;
  // While the window changes the selection by itself (the delayed
  // re-selection, a tag's pane leaving with its tab): the focus stays put.
  bool selectingByItself_ = false;

  QWidget* treePane_;
  QWidget* treeCard_;
  QVBoxLayout* treeCardLayout_;
  TreePaneHeader* header_;
  ItemsListBox* listBox_ = nullptr;
  ItemPaneFrame* itemPane_;
  QPointer<ItemPaneContent> paneContent_;
  AddItemButton* addButton_ = nullptr;
  SplitView* split_ = nullptr;
  bool splitStacked_ = true;
  QVBoxLayout* root_;
  RecentSearchesMenu* recentMenu_;
};

}  // namespace ostrel
