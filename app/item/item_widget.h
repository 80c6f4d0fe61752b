#pragma once

// The item page: one item in view or edit mode over the item map behind its
// ItemWrapper. In edit mode every change goes into that map at once (in the
// item screen: the screen's deep copy) and is reported through onSetDirty;
// storing the item is the opener's business. Only extracting a block to a
// sub-item writes to the vault at once.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/item/fields/fields_block.h"
#include "app/item/item_open_mode.h"
#include "app/main_screen/item_sections_breadcrumb.h"
#include "app/ui/generic/screen_nav_trail.h"
#include "core/vault/vault_item.h"
#include "core/vault/wrappers/item_wrapper.h"

class QHBoxLayout;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace ostrel {

class AppLocalizations;
class ItemAccessRightsSection;
class ItemIconButton;
class ItemTextSearchBar;
class ItemTextSearchController;
class ItemTextSearchHost;
class OstrelTextField;

// The optional inputs of an item page.
struct ItemWidgetOptions {
  // Called after every change the page makes to the item map.
  std::function<void()> onSetDirty;
  // Called when the user picks another parent.
  std::function<void(const ParentItem&)> onUpdateParent;
  // View mode: a tag chip was tapped.
  std::function<void(const QString& tag)> onTagTap;
  // Shown at the right end of the section bar; the page takes it.
  QWidget* sectionBarActions = nullptr;
  // Find controller owned by the caller (view mode).
  ItemTextSearchController* externalSearch = nullptr;
  // Edit mode: focus the title field when the page opens.
  bool autofocusTitleField = false;
};

class ItemWidget : public QWidget {
  Q_OBJECT
 public:
  // The section bar needs this much height (plus the find bar's with a find
  // controller), the find bar this much.
  static constexpr int kSectionBarMinHeight = 44;
  static constexpr int kSectionBarWithSearchMinHeight = 96;
  static constexpr int kSearchBarMinHeight = 52;

  // mode is view or edit, never history.
  ItemWidget(ItemOpenMode mode, ItemWrapper item, ParentItem parent, ItemWidgetOptions options = {},
             QWidget* parentWidget = nullptr);
  ~ItemWidget() override;

  // The owner rebuilt the page with new inputs (the mode stays). In view
  // mode the title, tags and parent follow the new item; the page's state
  // (anchors, scroll position) is kept.
  void setInputs(ItemWrapper item, ParentItem parent, ItemWidgetOptions options);

  ItemOpenMode mode() const { return mode_; }
  bool isView() const { return mode_ == ItemOpenMode::view; }
  const ItemWrapper& item() const { return item_; }
  const ParentItem& currentParent() const { return parent_; }
  // The effective find controller: none in edit mode, else the external one
  // or the page's own.
  ItemTextSearchController* textSearch() const;

  // ---- operations on the item ----
  // Appends the pending tag field's trimmed text to the tags unless it is
  // there already, and empties the field; blank text changes nothing.
  void commitPendingTag();
  // Removes the first occurrence of the tag.
  void deleteTag(const QString& tag);
  // Shows the parent's name; with setDirty, reports the parent and the change.
  void updateParentCtrl(bool setDirty = true);
  QCoro::Task<> openIconPicker();
  QCoro::Task<> openTagPicker();
  QCoro::Task<> openParentPicker();
  void moveFieldsBlock(std::int64_t blockId, std::int64_t delta);
  void onDeleteBlock(std::int64_t blockId);
  // A dropped field; reports the change even when nothing moved.
  void onMoveField(std::int64_t fieldId, std::int64_t targetId);
  // Stores the block as a new child item of this item in the vault at once.
  // True when it was stored; only then may the caller remove the block.
  QCoro::Task<bool> saveBlockAsChildrenItem(std::int64_t blockId);
  QCoro::Task<> onDeleteFile(QString storedName);
  void onViewFile(const QString& storedName);
  // View mode: the item in the item screen's history tab, through the main screen.
  void openHistory();
  // The linked items or the files changed: rebuild and report.
  void onSectionChanged();

  // ---- section actions (edit mode) ----
  void addGenericBlockAt(int position);
  QCoro::Task<> addTemplateBlockAt(int position);
  void pasteCopiedDataToItem();
  // After a block was inserted: rebuilds, reports it and scrolls there.
  void showInsertedBlock(std::optional<std::int64_t> blockId);
  // The anchor key of a block, made on first use and kept for the page's life.
  QString sectionKeyForBlock(std::int64_t blockId);
  // After the current frame, scrolls so the anchor stands at the top.
  void scrollToSection(const QString& anchorKey);

  // ---- what the page shows ----
  std::vector<ItemSectionNavEntry> sectionEntries() const;
  bool showsLinkedItems() const;
  bool showsFiles() const;
  // Rebuilds the content from the item map.
  void rebuild();

  // Controls, for tests and the owner.
  OstrelTextField* titleField() const { return titleField_; }
  OstrelTextField* parentField() const { return parentField_; }
  OstrelTextField* tagField() const { return tagField_; }
  QScrollArea* scrollArea() const { return scroll_; }
  ItemSectionsBreadcrumbBar* sectionBar() const { return sectionBar_; }
  ItemTextSearchBar* searchBar() const { return searchBar_; }
  // The card of a shown block, or null.
  FieldsBlock* blockCard(std::int64_t blockId) const;
  // The content's anchor box of that key, or null.
  QWidget* anchorBox(const QString& anchorKey) const;

  static const QString kInfoAnchor;
  static const QString kLinkedItemsAnchor;
  static const QString kFilesAnchor;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setDirty();
  ScreenNavTrail hubTrail() const;

  // The frame: section bar, find bar, scrolling content (item_widget.cpp).
  void buildFrame();
  void buildScrollArea();
  void updateFrameVisibility();
  void bindTextSearch();
  void rebuildSectionBar();
  void rebuildInfoCard();
  void rebuildSections();
  void clearSections();
  void placeBlockCards();
  void placeExtraSections();
  void placeViewFooter();
  FieldsBlock::Params blockParams(std::int64_t blockId, bool first, bool last);

  // The Info card (item_widget_info.cpp).
  QWidget* buildViewInfo();
  QWidget* buildViewTitle();
  void addViewParentPath(QVBoxLayout* column);
  QWidget* buildEditInfo();
  QHBoxLayout* buildEditTitleRow();
  QWidget* buildEditParentField();
  QWidget* buildEditTagField();
  void refreshTagChips();
  void refreshEditIcon();
  void scheduleTitleAutofocus();
  void onTitleEdited(const QString& text);
  void onPendingTagEdited();

  // The rows of section buttons (item_widget_blocks.cpp).
  QWidget* buildSectionActionButtons(const QString& blankLabel, int position, const QString& templateLabel,
                                     bool includePaste);

  ItemOpenMode mode_;
  ItemWrapper item_;
  ParentItem parent_;
  ItemWidgetOptions options_;

  // Edit mode: the Info card and its inputs live as long as the page, so
  // typing never loses focus to a rebuild.
  OstrelTextField* titleField_ = nullptr;
  OstrelTextField* parentField_ = nullptr;
  OstrelTextField* tagField_ = nullptr;
  QWidget* addTagButton_ = nullptr;
  ItemIconButton* iconButton_ = nullptr;
  QWidget* tagChipsSlot_ = nullptr;

  QVBoxLayout* frame_ = nullptr;
  ItemSectionsBreadcrumbBar* sectionBar_ = nullptr;
  QWidget* searchBarBox_ = nullptr;
  ItemTextSearchBar* searchBar_ = nullptr;
  ItemTextSearchHost* searchHost_ = nullptr;
  // In view mode without a controller from the owner, the page's own.
  std::unique_ptr<ItemTextSearchController> ownSearch_;
  QPointer<ItemTextSearchController> boundSearch_;
  bool scrollPlaced_ = false;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QVBoxLayout* contentColumn_ = nullptr;
  QWidget* infoSection_ = nullptr;
  QWidget* restSection_ = nullptr;
  QVBoxLayout* restLayout_ = nullptr;
  struct BlockCard {
    QPointer<FieldsBlock> card;
    QPointer<QWidget> anchor;
  };
  QHash<std::int64_t, BlockCard> blockCards_;
  QPointer<ItemAccessRightsSection> rights_;
  QHash<std::int64_t, QString> blockKeys_;
  std::uint64_t nextBlockKey_ = 0;
  const AppLocalizations* builtWith_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostrel
