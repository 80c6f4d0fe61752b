#include "app/ui/widgets/focus_ring.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QStackedWidget>
#include <QStyleFactory>
#include <QTabBar>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

constexpr const char* kOwnRingProperty = "ostrelOwnFocusRing";
constexpr const char* kRingName = "ostrelFocusRing";
// The ring's outer edge stands this far outside the control, a 1 px gap
// between them.
constexpr int kOutset = kFocusRingWidth + 1;

// Where typing goes, the caret and the field's own outline show the focus.
bool takesText(const QWidget* widget) {
  if (auto* line = qobject_cast<const QLineEdit*>(widget)) return !line->isReadOnly();
  if (auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return !plain->isReadOnly();
  if (auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->isEditable();
  return qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
}

// Pages, panels, dialog bodies and scrolling areas may hold the focus (to
// pass it on, or while nothing else has it), but the ring belongs to the
// control the keys act on: a container never shows it. Lists and trees are
// moved through with the keys, so they count as controls.
bool isContainer(const QWidget* widget) {
  if (qobject_cast<const QAbstractItemView*>(widget) || qobject_cast<const QAbstractButton*>(widget) ||
      qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSlider*>(widget) ||
      qobject_cast<const QTabBar*>(widget))
    return false;
  if (qobject_cast<const QAbstractScrollArea*>(widget) || qobject_cast<const QStackedWidget*>(widget)) return true;
  const QList<QWidget*> inside = widget->findChildren<QWidget*>();
  return std::any_of(inside.begin(), inside.end(), [widget](const QWidget* child) {
    return child->focusPolicy() != Qt::NoFocus && child->isVisibleTo(widget);
  });
}

// A widget that takes no focus itself holds it only where the code put it
// (a dialog's body while nothing in it is chosen yet): the keys act on
// nothing there, and a ring around such a box stands outside the dialog's
// rounded corners.
bool wantsRing(const QWidget* widget) {
  return !widget->isWindow() && widget->focusPolicy() != Qt::NoFocus && !takesText(widget) &&
         !widget->property(kOwnRingProperty).toBool() && !isContainer(widget);
}

class FocusRing : public QWidget {
 public:
  explicit FocusRing(QWidget* window) : QWidget(window) {
    setObjectName(QString::fromLatin1(kRingName));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }

  // `outer` is the ring's outer edge and `clip` what of it may show, both in
  // the window's coordinates.
  void place(const QRect& outer, const QRect& clip) {
    const QRect shown = outer & clip;
    if (shown.isEmpty()) {
      hide();
      return;
    }
    ring_ = outer.translated(-shown.topLeft());
    setGeometry(shown);
    raise();
    show();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(kFocusRingColor), kFocusRingWidth));
    p.setBrush(Qt::NoBrush);
    const qreal half = kFocusRingWidth / 2.0;
    const qreal radius = style::kControlRadius + half + 1;
    p.drawRoundedRect(QRectF(ring_).adjusted(half, half, -half, -half), radius, radius);
  }

 private:
  QRect ring_;
};

// The application's style without its own focus rectangle (a dotted or
// tinted frame drawn inside buttons): the ring stands in for it.
class NoFocusRectStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_FrameFocusRect) return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }
};

FocusRing* ringOn(const QWidget* window) {
  return window ? window->findChild<FocusRing*>(QString::fromLatin1(kRingName), Qt::FindDirectChildrenOnly) : nullptr;
}

// Follows the focus and the geometry of the focused control and its
// ancestors; the ring is placed once the events of a change are through.
class FocusRings : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::FocusIn: {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Qt also gives the Tab reason when the focused control hides or
        // goes (a dialog closing hands the keys on): no key moved it, so no
        // ring comes (the back arrow showed one after every dialog).
        const bool byTab = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
        if (!byTab || tabPressed_) keyboard_ = ringAfterFocusIn(reason, keyboard_);
        tabPressed_ = false;
        schedule();
        break;
      }
      case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) tabPressed_ = true;
        break;
      }
      case QEvent::FocusOut:
        schedule();
        break;
      case QEvent::MouseButtonPress:
        if (keyboard_) {
          keyboard_ = false;
          schedule();
        }
        break;
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
        if (target_ && watched->isWidgetType() &&
            (watched == target_ || static_cast<QWidget*>(watched)->isAncestorOf(target_)))
          schedule();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void schedule() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] { refresh(); });
  }

  void refresh() {
    pending_ = false;
    QWidget* focus = QApplication::focusWidget();
    QWidget* window = focus ? focus->window() : nullptr;
    if (shown_ && shown_->parentWidget() != window) shown_->hide();
    if (!focus || !keyboard_ || !focus->isVisible() || !wantsRing(focus)) {
      if (shown_) shown_->hide();
      target_ = nullptr;
      return;
    }
    target_ = focus;
    shown_ = ringOn(window);
    if (!shown_) shown_ = new FocusRing(window);
    const QRect box(focus->mapTo(window, QPoint(0, 0)), focus->size());
    // Inside a scrolling page the ring ends where the page's view ends.
    QRect clip = window->rect();
    for (QWidget* w = focus->parentWidget(); w && w != window; w = w->parentWidget()) {
      auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget());
      if (area && area->viewport() == w) clip &= QRect(w->mapTo(window, QPoint(0, 0)), w->size());
    }
    shown_->place(box.adjusted(-kOutset, -kOutset, kOutset, kOutset), clip);
  }

  bool keyboard_ = false;
  // A Tab key came and has not moved the focus yet.
  bool tabPressed_ = false;
  bool pending_ = false;
  QPointer<QWidget> target_;
  QPointer<FocusRing> shown_;
};

}  // namespace

void installFocusRings() {
  static FocusRings* rings = [] {
    QApplication::setStyle(new NoFocusRectStyle(QStyleFactory::create(QApplication::style()->name())));
    auto* made = new FocusRings(qApp);
    qApp->installEventFilter(made);
    return made;
  }();
  Q_UNUSED(rings);
}

bool ringAfterFocusIn(Qt::FocusReason reason, bool before) {
  switch (reason) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
      return true;
    case Qt::MouseFocusReason:
      return false;
    default:
      return before;
  }
}

void drawsOwnFocusRing(QWidget* widget) { widget->setProperty(kOwnRingProperty, true); }

QWidget* focusRingOf(const QWidget* window) {
  FocusRing* ring = ringOn(window);
  return ring && ring->isVisible() ? ring : nullptr;
}

}  // namespace ostrel
