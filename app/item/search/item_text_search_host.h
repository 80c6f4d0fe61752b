#pragma once

#include <QPointer>
#include <QWidget>

#include "app/item/search/item_text_search_controller.h"

class QScrollArea;

namespace ostrel {

class ItemSearchableText;

// Wraps an item page's scroll area for one controller. The searchable texts
// inside find it up their parent chain, claim their hits in its pass and ask
// for a commit; the commit runs once after the frame, when every text has
// been laid out, and hands the pass's hits to the controller.
class ItemTextSearchHost : public QWidget {
  Q_OBJECT
 public:
  ItemTextSearchHost(ItemTextSearchController* controller, QScrollArea* scrollArea, QWidget* parent = nullptr);
  ~ItemTextSearchHost() override;

  ItemTextSearchController* controller() const { return controller_; }
  QScrollArea* scrollArea() const { return scrollArea_; }
  const ItemTextSearchScope& scope() const { return scope_; }
  ItemTextSearchPass& pass() { return pass_; }

  // At most one commit waits at a time; it runs after the current frame.
  void scheduleCommit();
  bool commitScheduled() const { return commitScheduled_; }

  // Texts register while they are inside this host, so that they can be told
  // when the host goes away.
  void attachText(ItemSearchableText* text);
  void detachText(ItemSearchableText* text);

 signals:
  // The controller's query, active index, match count or the controller
  // itself changed: the texts below redraw and claim again.
  void scopeChanged();

 private:
  void onControllerChanged();
  ItemTextSearchScope makeScope() const;

  QPointer<ItemTextSearchController> controller_;
  QScrollArea* scrollArea_;
  ItemTextSearchPass pass_;
  ItemTextSearchScope scope_;
  bool commitScheduled_ = false;
  QList<QPointer<ItemSearchableText>> texts_;
};

}  // namespace ostrel
