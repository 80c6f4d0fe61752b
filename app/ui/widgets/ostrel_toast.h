#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>

#include "core/utils/clock.h"

class QLabel;
class QTimer;
class QToolButton;

namespace ostrel {

// Toasts: one short notice at a time in the top-right corner of each window,
// above every page and dialog. A new toast replaces the one on screen in its
// window; other windows keep theirs. The calls return at once. A context
// goes to the overlay of the window that holds it, a top-level window that
// holds the App (the host's main window) to the App's one; a context outside
// any window shows nothing.
void showSuccessSnackBar(QWidget* context, const QString& message);  // 4 s
void showErrorSnackBar(QWidget* context, const QString& message);    // 5 s
void showInfoSnackBar(QWidget* context, const QString& message);     // 4 s
// A success toast that follows the one on screen once that one ends (its
// time runs out or it is closed), so both are read in order; at once when
// none is showing in the window. One waits at a time in a window.
void showSuccessSnackBarAfterCurrent(QWidget* context, const QString& message);
// Removes the toasts on screen in every window, and any waiting one.
void hideOstrelToast();

class OstrelToastCard;
// The toast on screen (the one shown last when several windows show one), or none.
OstrelToastCard* currentOstrelToast();

enum class ToastKind { success, error, info };

// The card of one toast: surface, border and shadow, a countdown fill that
// shrinks towards the left edge, the kind's image, the message and a close
// button. When its countdown ends it calls onTimeout.
class OstrelToastCard : public QWidget {
  Q_OBJECT
 public:
  OstrelToastCard(const QWidget* context, const QString& message, ToastKind kind, int durationMs,
                  std::function<void()> onTimeout);

  ToastKind kind() const { return kind_; }
  QString message() const;
  int durationMs() const { return durationMs_; }
  // How far the countdown has run, 0 to 1.
  qreal progress() const { return progress_; }
  void setTimeout(std::function<void()> onTimeout) { onTimeout_ = std::move(onTimeout); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void tick();

  ToastKind kind_;
  int durationMs_;
  // The App's clock (the system's outside the App): countdowns read its
  // monotonic time, so tests move them on by hand.
  const Clock* clock_;
  qint64 startMs_;
  qreal progress_ = 0;
  bool dark_;
  QColor surface_;
  QColor border_;
  QColor fill_;
  std::function<void()> onTimeout_;
  class LineHeightLabel* message_;
  QToolButton* close_;
  QTimer* ticker_;
};

}  // namespace ostrel
