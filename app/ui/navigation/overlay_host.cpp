/*
 * Stacks widgets over one window in ordered layers. The entry list is kept sorted by layer, oldest
 * first within a layer, and raising the widgets in that order makes the list the stacking order on
 * screen. Lookups climb from a widget to the nearest ancestor that has a host as a direct child,
 * and the host follows the window's size through an event filter. Entries are held by QPointer, so
 * destroyed widgets turn null and are pruned.
 */
#include "app/ui/navigation/overlay_host.h"

#include <QEvent>
#include <algorithm>

#include "app/ui/navigation/key_hub.h"
#include "app/ui/navigation/navigator.h"

namespace ostrel {

OverlayHost::OverlayHost(QWidget* window) : QObject(window), window_(window), keyHub_(new KeyHub(window, this)) {
  setObjectName("ostrelOverlayHost");
  window->installEventFilter(this);
}

OverlayHost* OverlayHost::ensure(QWidget* window) {
  // Direct children only, so a host deeper in the widget tree is not mistaken for this window's
  // own.
  if (auto* existing = window->findChild<OverlayHost*>(QString(), Qt::FindDirectChildrenOnly)) return existing;
  return new OverlayHost(window);
}

OverlayHost* OverlayHost::of(const QWidget* context) {
  for (const QWidget* w = context; w != nullptr; w = w->parentWidget()) {
    if (auto* host = w->findChild<OverlayHost*>(QString(), Qt::FindDirectChildrenOnly)) return host;
  }
  return nullptr;
}

void OverlayHost::insert(QWidget* entry, OverlayLayer layer, bool fillWindow) {
  prune();
  // Inserting a widget again moves it: its old entry goes, and it becomes the newest of the given
  // layer.
  entries_.erase(
      std::remove_if(entries_.begin(), entries_.end(), [entry](const Entry& e) { return e.widget == entry; }),
      entries_.end());
  if (entry->parentWidget() != window_) entry->setParent(window_);
  // After the last entry of its layer, so the newest of a layer is on top.
  auto pos = std::find_if(entries_.begin(), entries_.end(),
                          [layer](const Entry& e) { return static_cast<int>(e.layer) > static_cast<int>(layer); });
  // With layer values 0, 0, 2 in the list, a new entry of layer 1 lands before the 2, and so does
  // one of layer 0, after the two older ones.
  entries_.insert(pos, Entry{entry, layer, fillWindow});
  connect(entry, &QObject::destroyed, this, [this] {
    prune();
    emit entriesChanged();
  });
  if (fillWindow) entry->setGeometry(window_->rect());
  // A newly parented widget sits above its siblings, so higher layers must be raised over it again
  // before it shows.
  restack();
  entry->show();
  emit entriesChanged();
}

void OverlayHost::remove(QWidget* entry) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [entry](const Entry& e) { return e.widget == entry; });
  // A widget that is not an entry is neither hidden nor deleted.
  if (it == entries_.end()) return;
  entries_.erase(it);
  entry->hide();
  // Its later destruction emits entriesChanged once more, through the connection made in insert().
  entry->deleteLater();
  emit entriesChanged();
}

QList<QWidget*> OverlayHost::entries(OverlayLayer layer) const {
  QList<QWidget*> out;
  for (const auto& e : entries_)
    if (e.layer == layer && e.widget) out.append(e.widget);
  return out;
}

std::optional<OverlayLayer> OverlayHost::layerOf(const QWidget* widget) const {
  for (const auto& e : entries_)
    if (e.widget && (e.widget == widget || e.widget->isAncestorOf(widget))) return e.layer;
  return std::nullopt;
}

OverlayLayer OverlayHost::layerFor(const QWidget* context, OverlayLayer wanted) const {
  const std::optional<OverlayLayer> asking = layerOf(context);
  // The higher layer wins: asked from layer 3 for layer 2 gives 3, from layer 1 gives 2. A context
  // outside the entries gets the wanted layer.
  return asking && static_cast<int>(*asking) > static_cast<int>(wanted) ? *asking : wanted;
}

QWidget* OverlayHost::topEntry(OverlayLayer layer) const {
  // Walks from the top down and skips hidden entries; isVisibleTo() still counts an entry whose
  // window itself is not shown.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if (it->layer == layer && it->widget && it->widget->isVisibleTo(window_)) return it->widget;
  return nullptr;
}

bool OverlayHost::coveredAbove(OverlayLayer layer, OverlayLayer upTo) const {
  // The given layer is left out and upTo is included, so from 1 up to 3 the layers 2 and 3 are
  // checked.
  for (int l = static_cast<int>(layer) + 1; l <= static_cast<int>(upTo); ++l)
    if (hasEntries(static_cast<OverlayLayer>(l))) return true;
  return false;
}

Navigator* OverlayHost::navigator() const {
  for (const auto& e : entries_)
    if (e.layer == OverlayLayer::Pages && e.widget) {
      if (auto* nav = qobject_cast<Navigator*>(e.widget.data())) return nav;
      // Or held by a wrapper around it (the root's privacy overlay).
      if (auto* nav = e.widget->findChild<Navigator*>(QString(), Qt::FindDirectChildrenOnly)) return nav;
    }
  return nullptr;
}

bool OverlayHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Resize) {
    // The loop uses the widgets without a null check, so destroyed ones must go first.
    prune();
    for (const auto& e : entries_)
      if (e.fill) e.widget->setGeometry(window_->rect());
    emit windowResized(window_->size());
  }
  return QObject::eventFilter(watched, event);
}

void OverlayHost::restack() {
  // Each raise() goes above the ones before it, so the last entry ends on top.
  for (const auto& e : entries_)
    if (e.widget) e.widget->raise();
}

void OverlayHost::prune() {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.widget.isNull(); }),
                 entries_.end());
}

}  // namespace ostrel

#include "moc_overlay_host.cpp"
