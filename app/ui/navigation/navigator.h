#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStackedWidget>
#include <QVariant>
#include <optional>
#include <vector>

#include "app/ui/navigation/pending_result.h"

namespace ostrel {

// The page stack of one window. push() shows a page on top and completes when
// that page is popped, with the result given to pop() (none when the page went
// without one, or was destroyed).
class Navigator : public QStackedWidget {
  Q_OBJECT
 public:
  explicit Navigator(QWidget* parent = nullptr);
  ~Navigator() override;

  // The navigator a widget lives in: its nearest enclosing Navigator, else the
  // navigator of its window (dialogs sit beside the pages, not inside them).
  static Navigator* of(const QWidget* context);

  // The first page; it is never popped.
  void setRootPage(QWidget* page);
  QCoro::Task<std::optional<QVariant>> push(QWidget* page);
  void pop(std::optional<QVariant> result = std::nullopt);
  bool canPop() const { return pages_.size() > 1; }

  int depth() const { return static_cast<int>(pages_.size()); }
  QWidget* topPage() const;
  // The page that holds `widget`, or none.
  QWidget* pageOf(const QWidget* widget) const;
  bool isTopPage(const QWidget* page) const { return page != nullptr && page == topPage(); }

 signals:
  void topChanged();

 private:
  struct PageEntry {
    QPointer<QWidget> page;
    PendingResult result;
  };
  void forget(QObject* page);

  std::vector<PageEntry> pages_;
};

}  // namespace ostrel
