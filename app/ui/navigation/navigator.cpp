/*
 * Keeps a stack of pages, each paired with the pending result that its push() awaits, and shows
 * the last one. A page leaves through pop(), through its own destruction, which reaches forget(),
 * or with the navigator itself; each way completes its result, so the awaiting coroutine can go
 * on.
 */
#include "app/ui/navigation/navigator.h"

#include <algorithm>
#include <string>

#include "app/ui/navigation/overlay_host.h"
#include "core/log.h"

namespace ostrel {
namespace {

// As the dialogs: which screen, by name.
std::string screenName(const QWidget* page) {
  const QString name = page->objectName();
  return name.isEmpty() ? std::string(page->metaObject()->className()) : name.toStdString();
}

}  // namespace

Navigator::Navigator(QWidget* parent) : QStackedWidget(parent) { setObjectName("ostrelNavigator"); }

Navigator::~Navigator() {
  // Awaiting flows must not hang when the window goes away.
  for (auto& entry : pages_) {
    // The base class deletes the child pages after pages_ is gone, so their destroyed signals must
    // no longer reach forget().
    if (entry.page) disconnect(entry.page, &QObject::destroyed, this, &Navigator::forget);
    entry.result.complete(std::nullopt);
  }
}

Navigator* Navigator::of(const QWidget* context) {
  for (const QWidget* w = context; w != nullptr; w = w->parentWidget()) {
    if (auto* nav = qobject_cast<Navigator*>(const_cast<QWidget*>(w))) return nav;
  }
  if (auto* host = OverlayHost::of(context)) return host->navigator();
  return nullptr;
}

void Navigator::setRootPage(QWidget* page) {
  // Only an empty stack takes a root; otherwise the call leaves the page untouched.
  if (!pages_.empty()) return;
  pages_.push_back(PageEntry{page, {}});
  addWidget(page);
  setCurrentWidget(page);
  connect(page, &QObject::destroyed, this, &Navigator::forget);
  emit topChanged();
}

QCoro::Task<std::optional<QVariant>> Navigator::push(QWidget* page) {
  PageEntry entry{page, {}};
  // The entry moves into the stack and pop() later takes it away, so the coroutine awaits its own
  // copy of the result.
  PendingResult result = entry.result;
  pages_.push_back(std::move(entry));
  addWidget(page);
  setCurrentWidget(page);
  connect(page, &QObject::destroyed, this, &Navigator::forget);
  log::info("ui", "a screen shows: " + screenName(page));
  emit topChanged();
  co_return co_await result;
}

void Navigator::pop(std::optional<QVariant> result) {
  if (!canPop()) return;
  // Taken off first, so that topPage() below already means the page underneath.
  PageEntry entry = std::move(pages_.back());
  pages_.pop_back();
  if (entry.page) {
    log::info("ui", "a screen closed: " + screenName(entry.page));
    disconnect(entry.page, &QObject::destroyed, this, &Navigator::forget);
    removeWidget(entry.page);
    entry.page->hide();
    // Off the window at once: a popped screen no longer shows dialogs or toasts.
    entry.page->setParent(nullptr);
    // Deferred, since pop() may be called from one of the page's own handlers.
    entry.page->deleteLater();
  }
  if (auto* top = topPage()) setCurrentWidget(top);
  // Completed after the switch, so the flow that resumes finds the page beneath already current.
  entry.result.complete(std::move(result));
  emit topChanged();
}

QWidget* Navigator::topPage() const { return pages_.empty() ? nullptr : pages_.back().page.data(); }

QWidget* Navigator::pageOf(const QWidget* widget) const {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    // Only a direct child of the navigator can be a page, so the climb goes on to that level.
    if (w->parentWidget() != this) continue;
    for (const auto& e : pages_)
      if (e.page == w) return e.page;
    return nullptr;
  }
  return nullptr;
}

void Navigator::forget(QObject* page) {
  // QPointer is already null when destroyed is emitted, so the entry is normally found by its null
  // page, not by the address.
  auto it = std::find_if(pages_.begin(), pages_.end(),
                         [page](const PageEntry& e) { return e.page == page || e.page.isNull(); });
  if (it == pages_.end()) return;
  // Read before the erase. With pages A, B, C, losing B leaves C current and emits nothing; losing
  // C makes B current.
  const bool wasTop = std::next(it) == pages_.end();
  it->result.complete(std::nullopt);
  pages_.erase(it);
  if (wasTop) {
    if (auto* top = topPage()) setCurrentWidget(top);
    emit topChanged();
  }
}

}  // namespace ostrel

#include "moc_navigator.cpp"
