#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>

#include "app/item/search/item_text_match.h"

class QWidget;

namespace ostrel {

// The identity of one painted hit (or of a whole text whose hits share one
// place). Its box tells where the hit stands on screen.
class ItemSearchKey : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // The widget that paints the hit and the hit's box in its coordinates; a
  // null widget or an empty box while it is not laid out.
  virtual QWidget* hitWidget() const = 0;
  virtual QRect hitRect() const = 0;
};

// One highlighted hit: its key and its index among the hits of its own text.
struct ItemSearchAnchor {
  QPointer<ItemSearchKey> key;
  int matchIndex = 0;

  friend bool operator==(const ItemSearchAnchor& a, const ItemSearchAnchor& b) {
    return a.key.data() == b.key.data() && a.matchIndex == b.matchIndex;
  }
};

// The state of one search in an item page: the query, the hits in screen
// order and the active one. Listeners follow `changed`.
class ItemTextSearchController : public QObject {
  Q_OBJECT
 public:
  explicit ItemTextSearchController(QObject* parent = nullptr);
  ~ItemTextSearchController() override;

  const QString& query() const { return query_; }
  // A new query resets the hits until the next commit; the same query again
  // changes nothing.
  void setQuery(const QString& query);
  // The trimmed query has three characters or more.
  bool isSearching() const;

  int activeIndex() const { return activeIndex_; }
  int matchCount() const { return matchCount_; }
  const QList<ItemSearchAnchor>& anchors() const { return anchors_; }
  bool pendingScroll() const { return pendingScroll_; }

  // Move the active hit, wrapping at both ends; nothing without hits.
  void next();
  void previous();

  // The hits a page painted in one frame: sorted by screen position, then by
  // index within their text. Notifies when the hits, count or active index
  // changed; otherwise brings the active hit into view when asked to.
  void commit(const QList<ItemSearchAnchor>& anchors);

  // The position of (key, matchIndex) among the committed hits.
  std::optional<int> visualIndexOf(const ItemSearchKey* key, int matchIndex) const;

  // The owner lets go: no commit or notification from now on.
  void dispose();
  bool isDisposed() const { return disposed_; }

  // How the active hit is brought into view; by default the enclosing scroll
  // areas move it to 30 % of their free height in 200 ms. Tests replace it.
  using Revealer = std::function<void(QWidget* widget, const QRect& rect)>;
  void setRevealer(Revealer revealer);

 signals:
  void changed();

 private:
  void step(int delta);
  void notify();
  void scrollToActive();

  QString query_;
  int activeIndex_ = 0;
  int matchCount_ = 0;
  QList<ItemSearchAnchor> anchors_;
  bool pendingScroll_ = false;
  bool disposed_ = false;
  Revealer revealer_;
};

// Sorts anchors by where their hits stand on screen (top first, then left),
// hits at the same place or not laid out by their index within their text.
QList<ItemSearchAnchor> sortAnchorsByPosition(QList<ItemSearchAnchor> anchors);

// Scrolls every scroll area around widget so that rect (in widget's
// coordinates) stands at `alignment` of the area's free height.
void revealInScrollAreas(QWidget* widget, const QRect& rect, double alignment = 0.3, int durationMs = 200);

// The hits claimed during one frame, one claim per searchable text in the
// order the texts first claimed; a text that claims again keeps its place.
class ItemTextSearchPass {
 public:
  void reset() { claims_.clear(); }
  // Anchors (keys[i], i) for the text `owner`; returns how many anchors the
  // claims before it hold.
  int claim(const void* owner, const QList<ItemSearchKey*>& keys);
  void unclaim(const void* owner);
  QList<ItemSearchAnchor> anchors() const;
  int startOf(const void* owner) const;
  int claimCount() const { return static_cast<int>(claims_.size()); }

 private:
  struct Claim {
    const void* owner;
    QList<ItemSearchAnchor> anchors;
  };
  QList<Claim> claims_;
};

class ItemTextSearchHost;

// What a searchable text sees of the search around it: the controller, the
// frame's pass, the commit request and the controller's query, active index
// and match count when the scope was made.
struct ItemTextSearchScope {
  QPointer<ItemTextSearchController> controller;
  ItemTextSearchPass* pass = nullptr;
  std::function<void()> scheduleCommit;
  QString query;
  int activeIndex = 0;
  int matchCount = 0;

  // The host around widget, or none.
  static ItemTextSearchHost* maybeOf(const QWidget* widget);
  // Texts below redraw only when this says so.
  bool updateShouldNotify(const ItemTextSearchScope& old) const;
};

}  // namespace ostrel
