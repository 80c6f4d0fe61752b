/*
 * Builds one item's page, a section bar and an optional find bar over a scrolling column of cards,
 * and keeps it in step with the item map. The constructor makes the frame once; after that, a
 * change goes through rebuild(), which renews the bar, the Info card and the sections in that
 * order. Widgets holding user state, such as block cards, the rights card and the edit-mode Info
 * card, are reused, while the rest is replaced. Replaced widgets are hidden at once and deleted
 * later, and lookups by anchor key rely on that hiding. Callbacks handed to child widgets hold a
 * guarded pointer to the page and do nothing once it is gone.
 */
#include "app/item/item_widget.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "app/app/app_services.h"
#include "app/item/fields/fields_block.h"
#include "app/item/files/item_files_section.h"
#include "app/item/item_dates_card.h"
#include "app/item/item_page_parts.h"
#include "app/item/item_page_sections.h"
#include "app/item/links/item_linked_items_section.h"
#include "app/item/rights/item_access_rights_section.h"
#include "app/item/search/item_text_search.h"
#include "app/l10n/app_localizations.h"
#include "app/main_screen/scroll_to_item_section.h"
#include "app/ui/widgets/layout_tab_order.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/scroll_wheel_guard.h"
#include "app/ui/widgets/texts_when_polished.h"
#include "core/controllers/controller.h"
#include "core/errors.h"
#include "core/utils/text.h"
#include "core/vault/new_field_blocks.h"
#include "core/vault/wrappers/vault_file_wrapper.h"

namespace ostrel {

// Anchor keys double as object names: anchorBox() finds a section by comparing them. Block
// sections get "itemSection_block_N" keys, which cannot collide with these three.
const QString ItemWidget::kInfoAnchor = QStringLiteral("itemSection_info");
const QString ItemWidget::kLinkedItemsAnchor = QStringLiteral("itemSection_linkedItems");
const QString ItemWidget::kFilesAnchor = QStringLiteral("itemSection_files");

namespace {

constexpr int kBlockGap = 16;
constexpr int kBottomSpace = 80;

// The stored names of the item's attachments, in order.
std::vector<std::string> attachmentStoredNames(const ItemWrapper& item) {
  std::vector<std::string> names;
  for (const VaultFileWrapper& file : item.filesWrappers()) {
    try {
      names.push_back(file.name());
    } catch (const Error&) {
      // A name that cannot be read still takes a place, so the list keeps its length and order:
      // three files with an unreadable second one give {"a", "", "c"}. Dropping it would make
      // lists of different files compare equal.
      names.emplace_back();
    }
  }
  return names;
}

}  // namespace

// The own find controller must exist before buildFrame(), because bindTextSearch() asks
// textSearch() whether to wrap the scroll area. The parent is shown with false, so opening a page
// reports no change.
ItemWidget::ItemWidget(ItemOpenMode mode, ItemWrapper item, ParentItem parent, ItemWidgetOptions options,
                       QWidget* parentWidget)
    : QWidget(parentWidget),
      mode_(mode),
      item_(std::move(item)),
      parent_(std::move(parent)),
      options_(std::move(options)) {
  setObjectName(mode_ == ItemOpenMode::edit ? QStringLiteral("itemWidgetEdit") : QStringLiteral("itemWidgetView"));
  item_.addMissingLists();
  if (isView() && !options_.externalSearch) ownSearch_ = std::make_unique<ItemTextSearchController>();
  buildFrame();
  updateParentCtrl(false);
  scheduleTitleAutofocus();
}

// The flag is shared, so a holder of a copy can still read it after the page is destroyed. The
// controller is disposed while the find bar and host still exist, as child widgets go only in the
// base destructor.
ItemWidget::~ItemWidget() {
  *alive_ = false;
  if (ownSearch_) ownSearch_->dispose();
}

// In edit mode the parent argument is ignored, so the parent held by the page stays; in view mode
// it is taken over when its name, item id or vault differs. The old actions widget is remembered
// first because replacing the options loses the only pointer to it here.
void ItemWidget::setInputs(ItemWrapper item, ParentItem parent, ItemWidgetOptions options) {
  QWidget* oldActions = options_.sectionBarActions;
  item_ = std::move(item);
  options_ = std::move(options);
  item_.addMissingLists();
  if (isView()) {
    if (!(parent.name == parent_.name && parent.itemId == parent_.itemId &&
          parent.vaultIdHash == parent_.vaultIdHash)) {
      parent_ = std::move(parent);
      updateParentCtrl(false);
    }
  }
  // The page owns the actions widget it was given, so a replaced one is deleted here; the same
  // widget passed again is kept.
  if (oldActions && oldActions != options_.sectionBarActions) oldActions->deleteLater();
  // Order matters around bindTextSearch(): a newly needed own controller is made before it, and an
  // own controller no longer needed is dropped only after the bar and host have been bound to the
  // external one.
  if (isView() && !options_.externalSearch && !ownSearch_) ownSearch_ = std::make_unique<ItemTextSearchController>();
  bindTextSearch();
  if (isView() && options_.externalSearch && ownSearch_) {
    ownSearch_->dispose();
    ownSearch_.reset();
  }
  rebuild();
}

ItemTextSearchController* ItemWidget::textSearch() const {
  if (!isView()) return nullptr;
  return options_.externalSearch ? options_.externalSearch : ownSearch_.get();
}

void ItemWidget::bindTextSearch() {
  ItemTextSearchController* controller = textSearch();
  // Each test covers a case the others miss. On the first call in edit mode the controller and
  // boundSearch_ are both null, yet the scroll area still has to be placed. When a bound
  // controller was destroyed, boundSearch_ reads null too, and only the leftover host shows that
  // the scroll area must be unwrapped.
  if (scrollPlaced_ && controller == boundSearch_ && (controller != nullptr) == (searchHost_ != nullptr)) return;
  scrollPlaced_ = true;
  boundSearch_ = controller;
  // The host wraps the scroll area for one controller: another controller
  // gets a new host, and the cards are made again so their texts claim there.
  ItemTextSearchHost* oldHost = searchHost_;
  // The scroll area gets its new holder before the old host is deleted; left as the old host's
  // child, it would be deleted along with it.
  searchHost_ = nullptr;
  if (controller) {
    searchHost_ = new ItemTextSearchHost(controller, scroll_);
    frame_->addWidget(searchHost_, 1);
  } else {
    frame_->addWidget(scroll_, 1);
  }
  if (oldHost) {
    oldHost->hide();
    oldHost->deleteLater();
    // Emptying the map obliges the caller to rebuild: buildFrame() and setInputs() both call
    // rebuild() afterwards, which makes the cards again.
    for (auto& slot : blockCards_)
      if (slot.anchor) slot.anchor->deleteLater();
    blockCards_.clear();
  }
  if (controller) {
    if (!searchBar_) {
      searchBarBox_ = new QWidget();
      auto* box = new QVBoxLayout(searchBarBox_);
      box->setContentsMargins(0, 8, 0, 0);
      searchBar_ = new ItemTextSearchBar(controller);
      box->addWidget(searchBar_);
      // On the first build there is no section bar yet, so the find bar goes to 0 and moves to 1
      // when rebuildSectionBar() inserts the bar at 0.
      frame_->insertWidget(sectionBar_ ? 1 : 0, searchBarBox_);
    } else {
      searchBar_->setController(controller);
    }
  } else if (searchBarBox_) {
    searchBarBox_->hide();
    // The bar is a child of its box and goes with it, so its pointer only has to be cleared.
    searchBarBox_->deleteLater();
    searchBarBox_ = nullptr;
    searchBar_ = nullptr;
  }
}

void ItemWidget::setDirty() {
  if (options_.onSetDirty) options_.onSetDirty();
}

ScreenNavTrail ItemWidget::hubTrail() const {
  // A title of blanks only, such as "  ", trims to nothing and shows as "…", so the trail entry is
  // never empty.
  const QString title = QString::fromStdString(utils::trimText(item_.title()));
  return ScreenNavTrail::hub(title.isEmpty() ? QStringLiteral("…") : title);
}

// ---- frame ----

void ItemWidget::buildFrame() {
  // The scroll area comes first because bindTextSearch() puts it into the frame, and rebuild()
  // comes after both because it fills the content column.
  frame_ = new QVBoxLayout(this);
  frame_->setContentsMargins(0, 0, 0, 0);
  frame_->setSpacing(0);
  buildScrollArea();
  bindTextSearch();
  ScreenNavTrailScope::provide(this, hubTrail());
  // Its cards and fields make their widgets again as the item changes.
  keepTabChainInLayoutOrder(this);
  rebuild();
  // A page built before it joins its window learns its language then.
  applyTextsWhenPolished(this, [this](const AppLocalizations& texts) {
    // builtWith_ is set by rebuildInfoCard(), so the same texts object means the page already
    // stands in this language and a second full build is spared.
    if (&texts != builtWith_) rebuild();
  });
}

namespace {

// The page takes whatever room its pane gives it. QScrollArea's own hint asks
// the content for its size, which lays out every field of a large item again
// on each layout pass of the window.
class PageScrollArea : public QScrollArea {
 public:
  QSize sizeHint() const override { return {360, 480}; }
};

}  // namespace

void ItemWidget::buildScrollArea() {
  scroll_ = new PageScrollArea();
  guardWheelInside(scroll_);
  scroll_->setObjectName(QStringLiteral("itemPageScroll"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->verticalScrollBar()->setStyleSheet(thinVerticalScrollBarStyle());
  content_ = new QWidget();
  content_->setObjectName(QStringLiteral("itemPageContent"));
  content_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  contentColumn_ = new QVBoxLayout(content_);
  contentColumn_->setContentsMargins(0, 8, 0, 16);
  contentColumn_->setSpacing(0);
  // The Info card is inserted at 0 and the sections at 1, both ahead of this stretch, which takes
  // the spare height and keeps a short item at the top.
  contentColumn_->addStretch(1);
  // QScrollArea needs the content's layout in place before it is given the widget, so this call
  // stays last.
  scroll_->setWidget(content_);
}

void ItemWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateFrameVisibility();
}

// With a find controller the section bar needs room for both bars, 44 + 52 = 96. A page 70 high
// then hides the section bar and keeps the find bar; at 50 both are hidden, while without find the
// section bar would still show.
void ItemWidget::updateFrameVisibility() {
  const bool searching = textSearch() != nullptr;
  const int barMin = searching ? kSectionBarWithSearchMinHeight : kSectionBarMinHeight;
  if (sectionBar_) sectionBar_->setVisible(height() >= barMin);
  if (searchBarBox_) searchBarBox_->setVisible(height() >= kSearchBarMinHeight);
}

QWidget* ItemWidget::anchorBox(const QString& anchorKey) const {
  // Replaced anchors linger as children under the same key until their deferred deletion. They
  // were hidden first, so the visibility test skips them; being relative to the content, it also
  // works while the page itself is not shown.
  for (auto* anchor : content_->findChildren<ItemSectionAnchor*>())
    if (anchor->anchorBox()->objectName() == anchorKey && anchor->isVisibleTo(content_)) return anchor->anchorBox();
  return nullptr;
}

// Visibility is settled after the bar is remade, since a new bar knows nothing of the height
// limits. The tab order comes last because it needs every new widget in its place.
void ItemWidget::rebuild() {
  ScreenNavTrailScope::provide(this, hubTrail());
  rebuildSectionBar();
  rebuildInfoCard();
  rebuildSections();
  updateFrameVisibility();
  orderTabChainByLayout(this);
}

void ItemWidget::rebuildSectionBar() {
  QWidget* actions = options_.sectionBarActions;
  if (sectionBar_) {
    // The actions widget is taken out of the old bar before that bar is deleted, or it would be
    // destroyed with its parent instead of moving to the new bar.
    if (actions && actions->parentWidget()) actions->setParent(nullptr);
    sectionBar_->hide();
    sectionBar_->deleteLater();
  }
  sectionBar_ = new ItemSectionsBreadcrumbBar(
      sectionEntries(),
      [this, guard = QPointer<ItemWidget>(this)](int index) {
        if (!guard) return;
        // Entries are computed at click time, so an index from a bar made for a longer list may
        // lie past the end; the range check then ignores the click.
        const auto entries = sectionEntries();
        if (index >= 0 && index < int(entries.size())) scrollToSection(entries[std::size_t(index)].anchorKey);
      },
      actions);
  sectionBar_->setObjectName(QStringLiteral("itemSectionsBar"));
  frame_->insertWidget(0, sectionBar_);
}

void ItemWidget::rebuildInfoCard() {
  // Rebuilt in view mode; in edit mode made once (and again for another
  // language) and refreshed, so typing never loses focus to a rebuild.
  const auto& texts = appTextsOrEnglish(this);
  // builtWith_ starts as null, so the first build counts as a language change.
  const bool languageChanged = builtWith_ != &texts;
  builtWith_ = &texts;
  if (infoSection_ && !isView() && !languageChanged) {
    refreshTagChips();
    refreshEditIcon();
    return;
  }
  // Text typed but not yet committed as a tag is carried over to the new field when a language
  // change remakes the card in edit mode.
  const QString pendingTag = tagField_ ? tagField_->text() : QString();
  if (infoSection_) {
    infoSection_->hide();
    infoSection_->deleteLater();
    // These widgets are children of the old card and die with it, so the pointers are cleared
    // before the build functions set those the current mode has.
    titleField_ = parentField_ = tagField_ = nullptr;
    addTagButton_ = tagChipsSlot_ = nullptr;
    iconButton_ = nullptr;
  }
  infoSection_ =
      new ItemSectionAnchor(kInfoAnchor, itemPageSectionCard(this, isView() ? buildViewInfo() : buildEditInfo()));
  contentColumn_->insertWidget(0, infoSection_);
  if (tagField_) tagField_->edit()->setText(pendingTag);
}

void ItemWidget::rebuildSections() {
  if (!restSection_) {
    restSection_ = new QWidget();
    restSection_->setObjectName(QStringLiteral("itemPageSections"));
    restLayout_ = new QVBoxLayout(restSection_);
    restLayout_->setContentsMargins(0, 0, 0, 0);
    restLayout_->setSpacing(0);
    contentColumn_->insertWidget(1, restSection_);
  }
  clearSections();
  placeBlockCards();
  placeExtraSections();
  if (isView()) placeViewFooter();
  restLayout_->addSpacing(kBottomSpace);
}

void ItemWidget::clearSections() {
  // Block cards live as long as their block is shown, so their own state
  // (a label being edited, revealed values) follows the block; everything
  // else is made anew. The old pieces go later: a rebuild may run from
  // inside one of their buttons.
  QSet<QWidget*> kept;
  for (const auto& slot : blockCards_)
    if (slot.anchor) kept.insert(slot.anchor);
  if (rights_) kept.insert(rights_);
  // takeAt() hands over the layout item, which must be deleted, but leaves its widget alone. Kept
  // widgets stay children of restSection_ and are added again by the place functions.
  while (QLayoutItem* entry = restLayout_->takeAt(0)) {
    if (QWidget* w = entry->widget(); w && !kept.contains(w)) {
      w->hide();
      w->deleteLater();
    }
    delete entry;
  }
}

// Runs after clearSections() has emptied the layout: a card whose block is still shown is given
// the new inputs, a new block gets a card and anchor, and cards whose block has gone are removed
// at the end.
void ItemWidget::placeBlockCards() {
  const auto& texts = appTextsOrEnglish(this);
  const std::vector<FieldsBlockAt> shown = itemPageShownBlocks(item_, isView());
  QSet<std::int64_t> live;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // The id is read without a test, here and in sectionEntries(), so itemPageShownBlocks() must
    // yield only blocks that have an integer id.
    const std::int64_t id = *shown[i].block.integerId();
    if (live.contains(id)) continue;  // a second block with the same id
    live.insert(id);
    FieldsBlock::Params params = blockParams(id, i == 0, i + 1 == shown.size());
    BlockCard& slot = blockCards_[id];
    if (slot.card) {
      slot.card->setInputs(shown[i].block, std::move(params));
    } else {
      slot.card = new FieldsBlock(shown[i].block, std::move(params));
      slot.anchor = new ItemSectionAnchor(sectionKeyForBlock(id), slot.card);
    }
    if (i > 0 && !isView()) {
      // The row between two cards inserts right after the previous shown block, counted by its
      // position in the item: after a block at position 2, new ones go to 3.
      restLayout_->addSpacing(kBlockGap);
      restLayout_->addWidget(buildSectionActionButtons(texts.itemPageInsertBlankSection(),
                                                       int(shown[i - 1].position) + 1,
                                                       texts.itemPageInsertTemplateSection(), false));
    }
    restLayout_->addSpacing(kBlockGap);
    restLayout_->addWidget(slot.anchor);
    // A page still being built shows its cards with itself, once it has its width.
    if (restSection_->isVisible()) slot.anchor->show();
  }
  // clearSections() spared every known card, so those without a live block are dropped here. They
  // are already out of the layout but are still children of restSection_.
  for (auto it = blockCards_.begin(); it != blockCards_.end();) {
    if (live.contains(it.key())) {
      ++it;
      continue;
    }
    if (it->anchor) {
      it->anchor->hide();
      it->anchor->deleteLater();
    }
    it = blockCards_.erase(it);
  }
  // The closing row appends, as its position is the block count. For an item without blocks it is
  // the only row and inserts at 0.
  if (!isView()) {
    restLayout_->addSpacing(kBlockGap);
    restLayout_->addWidget(buildSectionActionButtons(texts.itemPageAddBlankSection(), int(item_.fieldsBlockCount()),
                                                     texts.itemPageAddTemplateSection(), true));
  }
}

void ItemWidget::placeExtraSections() {
  const QPointer<ItemWidget> guard(this);
  const auto changed = [guard] {
    if (guard) guard->onSectionChanged();
  };
  if (showsLinkedItems()) {
    restLayout_->addSpacing(kBlockGap);
    auto* links =
        new ItemLinkedItemsSection(item_, mode_, changed, item_.vault(AppServices::of(this).controller().openVaults()));
    restLayout_->addWidget(new ItemSectionAnchor(kLinkedItemsAnchor, links));
  }
  if (showsFiles()) {
    restLayout_->addSpacing(kBlockGap);
    // A renamed attachment keeps its row: made anew, the row would take the
    // field the user is typing in away after every key.
    const auto filesChanged = [guard, shown = attachmentStoredNames(item_)] {
      if (!guard) return;
      if (attachmentStoredNames(guard->item_) == shown) {
        guard->setDirty();
      } else {
        guard->onSectionChanged();
      }
    };
    auto* files = new ItemFilesSection(
        item_, mode_, filesChanged,
        [guard](const std::string& name) {
          if (guard) guard->onDeleteFile(QString::fromStdString(name));
        },
        [guard](const std::string& name) {
          if (guard) guard->onViewFile(QString::fromStdString(name));
        });
    restLayout_->addWidget(new ItemSectionAnchor(kFilesAnchor, files));
  }
}

void ItemWidget::placeViewFooter() {
  // One rights card for the page's life: it loads again only for another item.
  if (rights_) {
    rights_->setItem(item_);
  } else {
    rights_ = new ItemAccessRightsSection(item_);
  }
  restLayout_->addSpacing(kBlockGap);
  restLayout_->addWidget(rights_);
  rights_->show();
  restLayout_->addSpacing(kBlockGap);
  restLayout_->addWidget(buildItemDatesCard(this, item_, [guard = QPointer<ItemWidget>(this)] {
    if (guard) guard->openHistory();
  }));
}

FieldsBlock::Params ItemWidget::blockParams(std::int64_t blockId, bool first, bool last) {
  FieldsBlock::Params params;
  params.mode = mode_;
  params.isFirstBlock = first;
  params.isLastBlock = last;
  try {
    params.vaultIdHash = item_.vaultId();
  } catch (const std::exception&) {
    // An item whose vault id cannot be read still gets its card, with 0 as the vault id.
    params.vaultIdHash = 0;
  }
  params.itemId = item_.id();
  const QPointer<ItemWidget> guard(this);
  params.onSetDirty = [guard] {
    if (guard) guard->setDirty();
  };
  // The callbacks carry the block's id, not its index, because a card outlives moves that change
  // its position.
  params.onMoveBlock = [guard, blockId](int delta) {
    if (guard) guard->moveFieldsBlock(blockId, delta);
  };
  params.onRemoveBlock = [guard, blockId] {
    if (guard) guard->onDeleteBlock(blockId);
  };
  params.onMoveField = [guard](std::int64_t dragged, std::int64_t target) {
    if (guard) guard->onMoveField(dragged, target);
  };
  params.onExtractBlock = [guard, blockId] {
    // Without a page the answer is a task yielding false, so the caller keeps its block. The
    // fallback lambda captures nothing, so its coroutine does not depend on the temporary closure.
    return guard ? guard->saveBlockAsChildrenItem(blockId) : []() -> QCoro::Task<bool> { co_return false; }();
  };
  return params;
}

FieldsBlock* ItemWidget::blockCard(std::int64_t blockId) const {
  const auto found = blockCards_.constFind(blockId);
  // Null also covers a card destroyed while its slot remained, since the slot holds a guarded
  // pointer.
  return found == blockCards_.constEnd() ? nullptr : found->card.data();
}

// The order must follow the page from top to bottom: Info, blocks, linked items, files. The blocks
// come from the same function that placeBlockCards() uses, so bar and cards agree.
std::vector<ItemSectionNavEntry> ItemWidget::sectionEntries() const {
  const auto& texts = appTextsOrEnglish(this);
  std::vector<ItemSectionNavEntry> entries{{texts.itemPageInfo(), kInfoAnchor}};
  // Asking for a key may create it, which a const method cannot do directly. The bar is built
  // before the cards, so a new block usually gets its key here.
  auto* self = const_cast<ItemWidget*>(this);
  const auto settings = AppServices::of(this).settings().settings();
  const auto templateName = [&settings](const std::string& type) {
    return QString::fromStdString(fieldBlockTemplateLabel(type, {}, *settings));
  };
  for (const FieldsBlockAt& shown : itemPageShownBlocks(item_, isView()))
    entries.push_back({itemPageSectionLabel(shown.block, texts.itemPageUnnamedSection(), templateName),
                       self->sectionKeyForBlock(*shown.block.integerId())});
  if (showsLinkedItems()) entries.push_back({texts.itemLinkedItemsTitle(), kLinkedItemsAnchor});
  if (showsFiles()) entries.push_back({texts.itemFilesTitle(), kFilesAnchor});
  return entries;
}

bool ItemWidget::showsLinkedItems() const { return ItemLinkedItemsSection::isShown(item_, mode_); }

bool ItemWidget::showsFiles() const { return ItemFilesSection::isShown(item_, mode_); }

// Keys come from a growing counter, not from the id: the first block asked for gets
// "itemSection_block_1", whatever its id. An entry stays when its block goes, so a block that
// returns finds its old key.
QString ItemWidget::sectionKeyForBlock(std::int64_t blockId) {
  auto found = blockKeys_.constFind(blockId);
  if (found != blockKeys_.constEnd()) return *found;
  const QString key = QStringLiteral("itemSection_block_%1").arg(++nextBlockKey_);
  blockKeys_.insert(blockId, key);
  return key;
}

void ItemWidget::scrollToSection(const QString& anchorKey) {
  // The delay lets a rebuild in progress finish first. The anchor is looked up inside the timer
  // because that rebuild may replace it, an unknown key scrolls nowhere, and the page as context
  // cancels the call if it is destroyed.
  QTimer::singleShot(0, this, [this, anchorKey] {
    QWidget* box = anchorBox(anchorKey);
    if (!box) return;
    scrollToItemSection(QPointer<QAbstractScrollArea>(scroll_), QPointer<QWidget>(box));
  });
}

}  // namespace ostrel

#include "moc_item_widget.cpp"
