/*
 * Holds the state of one search and decides when to announce a change and when to scroll. A query
 * or step updates the state, marks a scroll as pending and emits changed; the page then hands its
 * hits to commit, which sorts them by screen position. A commit that differs from the last one is
 * announced again, and only one that matches it releases the pending scroll. The pass gathers the
 * hits of several texts into the list to commit, and the scope tells listeners whether a redraw is
 * due.
 */
#include "app/item/search/item_text_search_controller.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QWidget>

#include "app/item/search/item_text_search_host.h"
#include "app/main_screen/scroll_to_item_section.h"

namespace ostrel {

ItemTextSearchController::ItemTextSearchController(QObject* parent) : QObject(parent) {}

ItemTextSearchController::~ItemTextSearchController() = default;

// Hits and active index are reset before notify, so a listener never sees the old count beside the
// new query.
void ItemTextSearchController::setQuery(const QString& query) {
  if (query == query_) return;
  query_ = query;
  activeIndex_ = 0;
  matchCount_ = 0;
  anchors_.clear();
  // A search that starts scrolls to its first hit once the hits are known.
  pendingScroll_ = isSearching();
  notify();
}

bool ItemTextSearchController::isSearching() const { return query_.trimmed().size() >= kItemSearchMinQueryLength; }

void ItemTextSearchController::next() { step(1); }

void ItemTextSearchController::previous() { step(-1); }

void ItemTextSearchController::step(int delta) {
  if (matchCount_ == 0) return;
  // The second modulo is needed because % keeps the sign in C++: with 5 hits, stepping back from 0
  // gives -1 % 5 = -1, then (-1 + 5) % 5 = 4, the last hit.
  activeIndex_ = ((activeIndex_ + delta) % matchCount_ + matchCount_) % matchCount_;
  // The scroll is only requested here; commit carries it out once the redrawn hits have settled.
  pendingScroll_ = true;
  notify();
}

namespace {

// The top-left corner of the hit on screen, or none while it is not laid out.
std::optional<QPoint> screenPosition(const ItemSearchAnchor& anchor) {
  const ItemSearchKey* key = anchor.key.data();
  if (!key) return std::nullopt;
  QWidget* widget = key->hitWidget();
  // isVisible stays true for a widget that is merely scrolled out of view, so hits outside the
  // viewport still get a position.
  if (!widget || !widget->isVisible() || widget->size().isEmpty()) return std::nullopt;
  const QRect rect = key->hitRect();
  if (rect.isEmpty()) return std::nullopt;
  // Global coordinates make hits from different widgets comparable.
  return widget->mapToGlobal(rect.topLeft());
}

bool sameAnchors(const QList<ItemSearchAnchor>& a, const QList<ItemSearchAnchor>& b) { return a == b; }

}  // namespace

QList<ItemSearchAnchor> sortAnchorsByPosition(QList<ItemSearchAnchor> anchors) {
  QList<std::optional<QPoint>> where;
  where.reserve(anchors.size());
  for (const auto& a : anchors) where.append(screenPosition(a));
  // Hits that are not laid out compare equal to everything, which is no
  // strict ordering: a stable insertion sort stays well-defined with it.
  auto before = [&](qsizetype i, qsizetype j) {
    const auto& pi = where[i];
    const auto& pj = where[j];
    if (pi && pj) {
      if (pi->y() != pj->y()) return pi->y() < pj->y();
      if (pi->x() != pj->x()) return pi->x() < pj->x();
    }
    return anchors[i].matchIndex < anchors[j].matchIndex;
  };
  // Holds indices into anchors. Each new index moves left past the entries it must precede and
  // stops at the first it need not: heights 40, 10, 25 give [0], then [1, 0], then [1, 2, 0].
  QList<qsizetype> order;
  order.reserve(anchors.size());
  for (qsizetype i = 0; i < anchors.size(); ++i) {
    qsizetype at = order.size();
    while (at > 0 && before(i, order[at - 1])) --at;
    order.insert(at, i);
  }
  QList<ItemSearchAnchor> sorted;
  sorted.reserve(anchors.size());
  for (const qsizetype i : order) sorted.append(anchors[i]);
  return sorted;
}

void ItemTextSearchController::commit(const QList<ItemSearchAnchor>& anchors) {
  if (disposed_) return;
  QList<ItemSearchAnchor> sorted = sortAnchorsByPosition(anchors);
  const int oldCount = matchCount_;
  const int oldActive = activeIndex_;
  // Compared before anchors_ is overwritten. Keys count by identity, so a text that makes new key
  // objects for the same hits counts as changed.
  const bool anchorsChanged = !sameAnchors(sorted, anchors_);
  anchors_ = std::move(sorted);
  // An active index beyond the new list falls back to the first hit: index 4 with 3 hits left
  // becomes 0.
  if (anchors_.isEmpty() || activeIndex_ >= anchors_.size()) activeIndex_ = 0;
  matchCount_ = static_cast<int>(anchors_.size());
  const bool changed = matchCount_ != oldCount || activeIndex_ != oldActive;
  if (changed || anchorsChanged) {
    // The page redraws and commits again; the scroll waits for a commit that
    // finds everything in place.
    notify();
    return;
  }
  // Cleared before scrolling, so one request scrolls once and later identical commits leave the
  // user's own scrolling alone.
  const bool scroll = pendingScroll_;
  pendingScroll_ = false;
  if (scroll) scrollToActive();
}

std::optional<int> ItemTextSearchController::visualIndexOf(const ItemSearchKey* key, int matchIndex) const {
  for (qsizetype i = 0; i < anchors_.size(); ++i) {
    if (anchors_[i].key.data() == key && anchors_[i].matchIndex == matchIndex) return static_cast<int>(i);
  }
  return std::nullopt;
}

// Cannot be undone. Existing listeners are disconnected, and the flag stops notify and commit for
// those that connect later.
void ItemTextSearchController::dispose() {
  disposed_ = true;
  disconnect(this, &ItemTextSearchController::changed, nullptr, nullptr);
}

void ItemTextSearchController::setRevealer(Revealer revealer) { revealer_ = std::move(revealer); }

void ItemTextSearchController::notify() {
  if (!disposed_) emit changed();
}

void ItemTextSearchController::scrollToActive() {
  if (anchors_.isEmpty()) return;
  const auto& anchor = anchors_[std::clamp(activeIndex_, 0, static_cast<int>(anchors_.size()) - 1)];
  const ItemSearchKey* key = anchor.key.data();
  if (!key) return;
  QWidget* widget = key->hitWidget();
  if (!widget) return;
  QRect rect = key->hitRect();
  // A hit without a box of its own is approximated by its whole widget.
  if (rect.isEmpty()) rect = widget->rect();
  if (revealer_) {
    revealer_(widget, rect);
  } else {
    revealInScrollAreas(widget, rect);
  }
}

// Walks outwards from the widget, so nested scroll areas each get their own target.
void revealInScrollAreas(QWidget* widget, const QRect& rect, double alignment, int durationMs) {
  if (!widget) return;
  for (QWidget* w = widget->parentWidget(); w; w = w->parentWidget()) {
    auto* area = qobject_cast<QAbstractScrollArea*>(w);
    if (!area) continue;
    QWidget* viewport = area->viewport();
    // Passes over an area that holds the widget outside its viewport, where scrolling would not
    // move it.
    if (!viewport->isAncestorOf(widget)) continue;
    const QRect inViewport(widget->mapTo(viewport, rect.topLeft()), rect.size());
    QScrollBar* bar = area->verticalScrollBar();
    const int freeSpace = viewport->height() - inViewport.height();
    // For a 600-pixel viewport, a hit 15 high at 900, the bar at 0 and alignment 0.3, the free
    // space is 585 and 175 of it stays above the hit, so the target is 725.
    const int target = bar->value() + inViewport.top() - static_cast<int>(alignment * freeSpace);
    QEasingCurve easeInOut(QEasingCurve::BezierSpline);
    easeInOut.addCubicBezierSegment({0.42, 0}, {0.58, 1}, {1, 1});
    static_cast<void>(animateVerticalScroll(QPointer<QAbstractScrollArea>(area), target, durationMs, easeInOut));
  }
}

int ItemTextSearchPass::claim(const void* owner, const QList<ItemSearchKey*>& keys) {
  QList<ItemSearchAnchor> anchors;
  anchors.reserve(keys.size());
  for (qsizetype i = 0; i < keys.size(); ++i) anchors.append({QPointer<ItemSearchKey>(keys[i]), static_cast<int>(i)});
  auto it = std::find_if(claims_.begin(), claims_.end(), [&](const Claim& c) { return c.owner == owner; });
  // Replacing in place keeps the order of the texts. After claims of 2 and 3 hits the third text
  // starts at 5; if the first claims again with 4, it still starts at 0 and the second now starts
  // at 4.
  if (it != claims_.end()) {
    it->anchors = std::move(anchors);
  } else {
    claims_.append({owner, std::move(anchors)});
  }
  return startOf(owner);
}

void ItemTextSearchPass::unclaim(const void* owner) {
  claims_.removeIf([&](const Claim& c) { return c.owner == owner; });
}

QList<ItemSearchAnchor> ItemTextSearchPass::anchors() const {
  QList<ItemSearchAnchor> all;
  for (const auto& c : claims_) all.append(c.anchors);
  return all;
}

// The owner is only compared as an address. One without a claim gets the total of all claims.
int ItemTextSearchPass::startOf(const void* owner) const {
  int start = 0;
  for (const auto& c : claims_) {
    if (c.owner == owner) break;
    start += static_cast<int>(c.anchors.size());
  }
  return start;
}

ItemTextSearchHost* ItemTextSearchScope::maybeOf(const QWidget* widget) {
  // The search starts at the parent, so a host passed in does not find itself.
  for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (auto* host = qobject_cast<ItemTextSearchHost*>(w)) return host;
  }
  return nullptr;
}

bool ItemTextSearchScope::updateShouldNotify(const ItemTextSearchScope& old) const {
  // The pass and the commit callback are not compared, so a difference in them alone causes no
  // redraw.
  return controller.data() != old.controller.data() || query != old.query || activeIndex != old.activeIndex ||
         matchCount != old.matchCount;
}

}  // namespace ostrel

#include "moc_item_text_search_controller.cpp"
