#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <optional>

#include "app/ui/navigation/overlay_host.h"
#include "app/ui/navigation/pending_result.h"

namespace ostrel {

// A dialog drawn inside its window: a scrim over the whole window with the
// dialog's panel centred on it, at least 24 px from the window's edges. The
// dialog ends with close(result); a click on the scrim or Esc closes it with
// none when its options allow.
class ModalLayer : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    bool barrierDismissible = true;  // a click outside the panel closes with none
    bool escapeDismisses = true;     // plain Esc closes with none
    int insetPadding = 24;
  };

  // Shows `panel` in the window of `context` and completes when it closes:
  // none when dismissed, or at once when the context has no window any more
  // (the panel is then deleted unseen).
  static QCoro::Task<std::optional<QVariant>> show(QWidget* context, QWidget* panel, Options options);
  static QCoro::Task<std::optional<QVariant>> show(QWidget* context, QWidget* panel) {
    return show(context, panel, Options{});
  }

  // The layer that holds `widget`, or none.
  static ModalLayer* of(const QWidget* widget);
  // Where a dialog asked for from `context` goes: with the dialogs, or in the
  // higher layer of the entry that asked (above the lock screen when the lock
  // screen asked, so it is not hidden under it).
  static OverlayLayer overlayLayerFor(const QWidget* context);

  // Closes with `result`; later calls do nothing.
  void close(std::optional<QVariant> result);
  // Closes with none from the event loop, after the current event.
  void dismissLater();
  bool isClosing() const { return result_.isCompleted(); }
  // Off while the dialog waits for an outcome it must still show: neither Esc
  // nor a click outside closes it then, whatever its options say.
  void setDismissible(bool on) { dismissible_ = on; }

  QWidget* panel() const { return panel_; }
  ~ModalLayer() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // An open dialog follows a change of the window's language.
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  // The second press of a double click whose first click opened this dialog
  // comes as a press and then a double click, before the event loop turns.
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  // Enter that no control inside took presses the panel's default button.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  ModalLayer(QWidget* panel, Options options);
  bool onKey(class QKeyEvent* event);

  QPointer<QWidget> panel_;
  Options options_;
  PendingResult result_;
  OverlayLayer layer_ = OverlayLayer::Dialogs;
  bool dismissible_ = true;
  // A click on the scrim closes the dialog once the event loop turns.
  bool scrimDismissPending_ = false;
  // The language the panel's texts were last given in.
  QString shownLanguage_;
};

}  // namespace ostrel
