#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <optional>

namespace ostrel {

class KeyHub;
class Navigator;

// Layers inside one window, bottom to top. The lock screen covers dialogs and
// the on-screen keyboard; toasts stand above everything.
enum class OverlayLayer { Pages = 0, Dialogs, Keyboard, LockScreen, Toasts };

// Keeps the child widgets of a window in their layers. Everything the user sees
// above the current page (dialogs, keyboards, the lock screen, toasts) is an
// entry here, never a separate top-level window.
class OverlayHost : public QObject {
  Q_OBJECT
 public:
  // The host of `window`, created on first use.
  static OverlayHost* ensure(QWidget* window);
  // The host of the window that holds `context`; none when the context is gone
  // or is not inside a window with a host.
  static OverlayHost* of(const QWidget* context);

  QWidget* window() const { return window_; }

  // Reparents `entry` to the window and raises it into its layer, above the
  // entries already there. Full-window entries follow the window's size; the
  // others place themselves (see windowResized).
  void insert(QWidget* entry, OverlayLayer layer, bool fillWindow = true);
  // Takes the entry out and deletes it (later, so a handler of the entry may
  // still be running).
  void remove(QWidget* entry);

  QList<QWidget*> entries(OverlayLayer layer) const;
  // The layer of the entry that holds `widget`; none outside every entry.
  std::optional<OverlayLayer> layerOf(const QWidget* widget) const;
  // Where an entry of `wanted` asked for from `context` goes: that layer, or
  // the layer of the entry holding the context when that one lies higher, so
  // what a screen opens never hides under the screen itself (the lock
  // screen's keyboard and dialogs stack above it).
  OverlayLayer layerFor(const QWidget* context, OverlayLayer wanted) const;
  QWidget* topEntry(OverlayLayer layer) const;
  bool hasEntries(OverlayLayer layer) const { return topEntry(layer) != nullptr; }
  // Whether anything of a layer above `layer` is showing.
  bool coveredAbove(OverlayLayer layer, OverlayLayer upTo = OverlayLayer::LockScreen) const;

  // The page navigator of the window (the first Navigator in the pages layer,
  // or directly inside an entry there).
  Navigator* navigator() const;

  // Where the keys of this window meet its screens' handlers.
  KeyHub& keyHub() const { return *keyHub_; }

 signals:
  void windowResized(QSize size);
  void entriesChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit OverlayHost(QWidget* window);
  struct Entry {
    QPointer<QWidget> widget;
    OverlayLayer layer;
    bool fill;
  };
  void restack();
  void prune();

  QWidget* window_;
  KeyHub* keyHub_;
  QList<Entry> entries_;
};

}  // namespace ostrel
