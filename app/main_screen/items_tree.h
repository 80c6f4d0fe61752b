#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <optional>

#include "app/controllers/items_tree_state.h"
#include "app/main_screen/item_lines_view.h"
#include "app/main_screen/items_tree_inputs.h"

class QLabel;
class QStackedLayout;
class QStackedWidget;
class QVariantAnimation;

namespace ostrel {

class ControllerKeys;
class ItemSectionsBreadcrumbBar;
class ItemsTreeTabBar;

// The tabbed tree of the tree pane: Items (the open vaults' trees, or the
// search results), Pinned and Tags, each a list of tree rows. It turns a
// row's open request into the action of its tab, and scrolls its lists to an
// item, a vault or a tag when other parts ask through the items-tree key.
class ItemsTree : public ItemsTreeWidget, public ItemsTreeState {
  Q_OBJECT
 public:
  enum Tab { itemsTab = 0, pinnedTab = 1, tagsTab = 2 };
  static constexpr int kTabBarHeight = 40;
  static constexpr int kTopBarHeight = 44;
  static constexpr int kItemsBottomSpace = 108;
  static constexpr int kListBottomSpace = 100;
  static constexpr int kTagRowExtent = 58;
  static constexpr int kTabSwitchMs = 300;
  static constexpr int kScrollMs = 500;
  static constexpr int kVaultScrollMs = 300;
  static constexpr int kRetryMs = 600;
  static constexpr int kLateRetryMs = 1000;
  static constexpr int kReselectScrollMs = 250;
  static constexpr int kUnbuiltRowEstimate = 50;

  explicit ItemsTree(const ItemsTreeInputs& inputs, QWidget* parent = nullptr);
  ~ItemsTree() override;

  void setInputs(const ItemsTreeInputs& inputs) override;

  // Reached through the items-tree key.
  void focusTagInByTagsTab(const QString& tag) override;
  void onSelectItem(const VaultItem& item) override;
  void switchToTab(int tab) override;
  QCoro::Task<> scrollToVault(std::int64_t vaultIdHash) override;
  // A row's double click, or the item menu's show-in-items.
  void onOpenItem(const VaultItem& item);
  // Scrolls the Items list to the row; attempt 0 for a new request.
  void scrollToItem(const VaultItem& item, int attempt);

  int currentTab() const { return currentTab_; }
  bool isSearchMode() const { return inputs_.searchMode; }
  std::optional<QString> pendingTag() const { return pendingTag_; }
  ItemLinesView* itemsList() const { return itemsList_; }
  ItemLinesView* pinnedList() const { return pinnedList_; }
  ItemLinesView* tagsList() const { return tagsList_; }
  // The Items list's place to start from for the top entry with that index.
  int estimateScrollOffsetForTreeIndex(int index) const;

 private:
  void buildTopBar();
  // A row's secondary click: the menu of its kind, when the menus are installed.
  void showRowMenu(ItemLinesView::MenuKind kind, const VaultItem& item, const QPoint& globalPos);
  void rebuildBreadcrumb();
  void refreshLists();
  void handleTabSelection(int tab, bool settled);
  void applyPendingTagSelection();
  void selectWithoutScrolling(const VaultItem& item);
  void clearMainScreenSearch(bool restoreSelection);
  std::optional<int> preciseScrollOffsetFor(const VaultItem& item) const;
  std::optional<int> vaultRootScrollOffset(std::int64_t vaultIdHash) const;
  std::optional<int> rootEntryIndex(std::int64_t vaultIdHash) const;
  bool itemsListShown() const;
  void animateScrollTo(ItemLinesView* list, int offset, int ms, QEasingCurve curve);
  // Runs step after ms (0: after the next frame) while the tree is shown.
  void later(int ms, std::function<void()> step);

  ControllerKeys& keys_;
  ItemsTreeInputs inputs_;
  SelectedItemNotifier* rowsSelection_ = nullptr;  // the one the rows listen to
  int currentTab_ = itemsTab;
  int previousTab_ = itemsTab;
  std::optional<QString> pendingTag_;
  std::vector<std::int64_t> breadcrumbVaults_;

  QStackedLayout* shown_;  // nothing while no vault is open, else the tabs
  QWidget* nothing_;
  QWidget* tabs_;
  ItemsTreeTabBar* tabBar_;
  QVariantAnimation* tabAnimation_;
  QStackedWidget* pages_;
  QWidget* topBar_ = nullptr;
  ItemSectionsBreadcrumbBar* breadcrumb_ = nullptr;
  QWidget* collapseAll_ = nullptr;
  QStackedWidget* itemsStack_;
  ItemLinesView* itemsList_;
  QLabel* noSearchMatch_;
  QStackedWidget* pinnedStack_;
  ItemLinesView* pinnedList_;
  QLabel* noPinned_;
  QStackedWidget* tagsStack_;
  ItemLinesView* tagsList_;
  QLabel* noTags_;
};

}  // namespace ostrel
