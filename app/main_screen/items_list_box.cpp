#include "app/main_screen/items_list_box.h"

#include <QLabel>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <exception>
#include <string>
#include <utility>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/main_screen/items_tree.h"
#include "core/log.h"

namespace ostrel {

ItemsListBox::ItemsListBox(Inputs inputs, TreeBuilder buildTree, QWidget* parent, ListBuilders lists)
    : QWidget(parent),
      services_(&AppServices::of(parent)),
      controller_(services_->controller()),
      inputs_(std::move(inputs)),
      buildTree_(std::move(buildTree)),
      lists_(std::move(lists)),
      stack_(new QStackedLayout(this)),
      empty_(new QWidget(this)),
      loading_(new QLabel(this)),
      buildTimer_(new QTimer(this)) {
  setObjectName("itemsListBox");
  if (!lists_.items) lists_.items = [this](const ListItemsOptions& options) { return controller_.listItems(options); };
  if (!lists_.pinned) lists_.pinned = [this] { return controller_.listPinnedItems(); };
  if (!lists_.tags) lists_.tags = [this] { return controller_.listItemsByTags(); };

  buildTimer_->setSingleShot(true);
  buildTimer_->setInterval(0);
  connect(buildTimer_, &QTimer::timeout, this, [this] { runNextBuild(); });

  stack_->setContentsMargins(0, 0, 0, 0);
  empty_->setObjectName("itemsListEmpty");
  loading_->setObjectName("itemsListLoading");
  loading_->setAlignment(Qt::AlignCenter);
  loading_->setText(appTextsOrEnglish(this).loadingItems());
  stack_->addWidget(empty_);
  stack_->addWidget(loading_);

  // The open-vault list walks a copy of its listeners: a call may still come
  // after this box removed itself, so it must not reach a dead box.
  QPointer<ItemsListBox> self(this);
  openVaultsListener_ = controller_.openVaultList().addListener([self] {
    if (self != nullptr) self->onOpenVaultsChanged();
  });
  reloadItems();
  refresh();
}

ItemsListBox::~ItemsListBox() {
  // At exit the services may be gone before the widgets.
  if (services_) controller_.openVaultList().removeListener(openVaultsListener_);
}

void ItemsListBox::setInputs(Inputs inputs) {
  const bool newKey = inputs.treeKey != inputs_.treeKey;
  const bool newText = inputs.searchText != inputs_.searchText;
  inputs_ = std::move(inputs);
  if (newKey)
    reloadItems();
  else if (newText)
    reloadSearch();
  refresh();
}

bool ItemsListBox::isSearchMode() const { return !inputs_.searchText.trimmed().isEmpty(); }

void ItemsListBox::reloadItems() {
  reloadSearch();
  otherGeneration_ = generation_;
  startBuilder(&ItemsListBox::pinned_, lists_.pinned, generation_, &ItemsListBox::otherGeneration_);
  startBuilder(&ItemsListBox::tags_, lists_.tags, generation_, &ItemsListBox::otherGeneration_);
}

void ItemsListBox::reloadSearch() {
  const std::uint64_t generation = ++generation_;
  itemsGeneration_ = generation;
  ListItemsOptions options;
  if (isSearchMode()) options.filterText = inputs_.searchText.toStdString();
  startBuilder(
      &ItemsListBox::items_, [build = lists_.items, options] { return build(options); }, generation,
      &ItemsListBox::itemsGeneration_);
}

void ItemsListBox::startBuilder(Slot slot, std::function<ItemListing()> build, std::uint64_t generation,
                                Generation current) {
  pending_.push_back({slot, std::move(build), generation, current});
  if (!buildTimer_->isActive()) buildTimer_->start();
}

void ItemsListBox::runNextBuild() {
  // Each list is built on a turn of its own over the live documents, so the
  // window paints between them, and lands in its slot only while its load
  // is still the newest. The tree takes the new lists once, on a turn of its
  // own after the last: each taking costs about as much as a list's build.
  while (!pending_.empty() && pending_.front().generation != this->*pending_.front().current) pending_.pop_front();
  if (!services_) return;
  if (pending_.empty()) {
    if (std::exchange(refreshDue_, false))
      refresh();
    else if (std::exchange(showDue_, false) && tree_ != nullptr)
      stack_->setCurrentWidget(tree_);
    return;
  }
  PendingBuild next = std::move(pending_.front());
  pending_.pop_front();
  std::shared_ptr<const ItemListing> list;
  try {
    list = std::make_shared<const ItemListing>(next.build());
  } catch (const std::exception& e) {
    // The slot keeps its last list; the user sees the previous tree.
    log::warn("items list", std::string("building a list failed: ") + e.what());
  }
  // Armed once the build is done: armed before it, the next turn would fall
  // due ahead of the frames that came due meanwhile and run before them.
  buildTimer_->start();
  if (list == nullptr || next.generation != this->*next.current) return;  // failed, or a newer load started
  this->*next.slot = std::move(list);
  refreshDue_ = true;
}

void ItemsListBox::onOpenVaultsChanged() {
  reloadItems();
  refresh();
}

ItemsTreeInputs ItemsListBox::treeInputs() const {
  return {items_, pinned_, tags_, inputs_.callbacks, inputs_.selection, isSearchMode()};
}

QWidget* ItemsListBox::itemList() const { return stack_->currentWidget(); }

void ItemsListBox::refresh() {
  if (!services_) return;
  if (controller_.openVaultList().count() == 0) {
    // The tree goes with the last vault; one opened later starts a fresh tree.
    // Taken out first: hiding it moves the focus, which may rebuild the box.
    showDue_ = false;
    if (ItemsTreeWidget* tree = std::exchange(tree_, nullptr)) {
      stack_->removeWidget(tree);
      tree->hide();
      tree->deleteLater();
    }
    stack_->setCurrentWidget(empty_);
    return;
  }
  if (items_ == nullptr || pinned_ == nullptr || tags_ == nullptr) {
    stack_->setCurrentWidget(loading_);
    return;
  }
  if (tree_ == nullptr) {
    tree_ = buildTree_ ? buildTree_(treeInputs(), this) : new ItemsTree(treeInputs(), this);
    stack_->addWidget(tree_);
    // Shown, it lays out every row of its lists, which costs about as much
    // as building it: that is a turn of its own.
    showDue_ = true;
    buildTimer_->start();
    return;
  }
  tree_->setInputs(treeInputs());
  showDue_ = false;
  stack_->setCurrentWidget(tree_);
}

}  // namespace ostrel

#include "moc_items_list_box.cpp"
