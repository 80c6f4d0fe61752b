#include "app/item/search/item_text_search_host.h"

#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/item/search/item_searchable_text.h"

namespace ostrel {

ItemTextSearchHost::ItemTextSearchHost(ItemTextSearchController* controller, QScrollArea* scrollArea, QWidget* parent)
    : QWidget(parent), controller_(controller), scrollArea_(scrollArea) {
  setObjectName(QStringLiteral("itemTextSearchHost"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (scrollArea_) layout->addWidget(scrollArea_);
  scope_ = makeScope();
  if (controller_) {
    connect(controller_, &ItemTextSearchController::changed, this, &ItemTextSearchHost::onControllerChanged);
  }
}

ItemTextSearchHost::~ItemTextSearchHost() {
  // The texts are children and go after this body: they must not reach back
  // into a pass that is being torn down.
  const auto texts = texts_;
  texts_.clear();
  for (const auto& text : texts) {
    if (text) text->detachFromHost();
  }
}

ItemTextSearchScope ItemTextSearchHost::makeScope() const {
  ItemTextSearchScope scope;
  scope.controller = controller_;
  scope.pass = const_cast<ItemTextSearchPass*>(&pass_);
  QPointer<ItemTextSearchHost> self(const_cast<ItemTextSearchHost*>(this));
  scope.scheduleCommit = [self] {
    if (self) self->scheduleCommit();
  };
  if (controller_) {
    scope.query = controller_->query();
    scope.activeIndex = controller_->activeIndex();
    scope.matchCount = controller_->matchCount();
  }
  return scope;
}

void ItemTextSearchHost::onControllerChanged() {
  ItemTextSearchScope next = makeScope();
  const bool redraw = next.updateShouldNotify(scope_);
  scope_ = std::move(next);
  if (!redraw) return;
  // Every text below claims again in this frame; the commit after it sees
  // all of them.
  pass_.reset();
  scheduleCommit();
  // Many texts and fields may rebuild at once, and each row they show would
  // lay the whole page out again. The page's layouts wait while they do, and
  // run once after all of them.
  QWidget* page = scrollArea_ ? scrollArea_->widget() : nullptr;
  QList<QPointer<QLayout>> held;
  if (page != nullptr)
    for (QLayout* layout : page->findChildren<QLayout*>())
      if (layout->isEnabled()) {
        layout->setEnabled(false);
        held.append(layout);
      }
  emit scopeChanged();
  for (const QPointer<QLayout>& layout : held)
    if (layout) layout->setEnabled(true);
  if (page != nullptr && page->layout() != nullptr) page->layout()->activate();
}

void ItemTextSearchHost::scheduleCommit() {
  if (commitScheduled_) return;
  commitScheduled_ = true;
  // The context object drops the callback when the host is gone.
  QTimer::singleShot(0, this, [this] {
    commitScheduled_ = false;
    if (controller_) controller_->commit(pass_.anchors());
  });
}

void ItemTextSearchHost::attachText(ItemSearchableText* text) {
  if (!texts_.contains(text)) texts_.append(text);
}

void ItemTextSearchHost::detachText(ItemSearchableText* text) {
  texts_.removeIf([&](const QPointer<ItemSearchableText>& t) { return t.isNull() || t.data() == text; });
}

}  // namespace ostrel

#include "moc_item_text_search_host.cpp"
