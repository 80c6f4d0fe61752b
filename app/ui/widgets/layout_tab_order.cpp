#include "app/ui/widgets/layout_tab_order.h"

#include <QLayout>
#include <QSet>
#include <QVariant>
#include <QWidget>

namespace ostrel {
namespace {

constexpr const char* kTabOrderRootProperty = "ostrelTabChainInLayoutOrder";
constexpr const char* kTabOrderDueProperty = "ostrelTabChainOrderDue";

bool takesTab(const QWidget* widget) { return (widget->focusPolicy() & Qt::TabFocus) != 0; }

void collect(QWidget* widget, QList<QWidget*>& out);

void collectLayout(QLayout* layout, QSet<QWidget*>& placed, QList<QWidget*>& out) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (QWidget* w = item->widget()) {
      placed.insert(w);
      collect(w, out);
    } else if (QLayout* inner = item->layout()) {
      collectLayout(inner, placed, out);
    }
  }
}

// The widgets inside `widget` that Tab stops on, in the order shown.
void collectChildren(QWidget* widget, QList<QWidget*>& out) {
  QSet<QWidget*> placed;
  if (QLayout* layout = widget->layout()) collectLayout(layout, placed, out);
  for (QObject* child : widget->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (w != nullptr && !placed.contains(w)) collect(w, out);
  }
}

void collect(QWidget* widget, QList<QWidget*>& out) {
  if (widget->isWindow()) return;  // a dialog has its own chain
  // One that hands its focus to another is reached through that one.
  if (takesTab(widget) && widget->focusProxy() == nullptr) out << widget;
  collectChildren(widget, out);
}

}  // namespace

void orderTabChainByLayout(QWidget* root) {
  root->setProperty(kTabOrderDueProperty, false);
  QList<QWidget*> chain;
  collectChildren(root, chain);
  if (chain.isEmpty()) return;
  // setTabOrder moves the second widget after the first, and only takes
  // widgets that accept the focus: the page itself lends the first place
  // for a moment, so the chain stays where the page is in its window.
  const Qt::FocusPolicy policy = root->focusPolicy();
  if (!takesTab(root)) root->setFocusPolicy(Qt::TabFocus);
  QWidget* previous = root;
  for (QWidget* next : chain) {
    QWidget::setTabOrder(previous, next);
    previous = next;
  }
  root->setFocusPolicy(policy);
}

void keepTabChainInLayoutOrder(QWidget* root) {
  root->setProperty(kTabOrderRootProperty, true);
  orderTabChainByLayout(root);
}

void partRebuilt(QWidget* part) {
  QWidget* root = part;
  while (root != nullptr && !root->property(kTabOrderRootProperty).toBool()) {
    if (root->isWindow()) return;
    root = root->parentWidget();
  }
  if (root == nullptr || root->property(kTabOrderDueProperty).toBool()) return;
  // Once for all the parts made again in one go: a page of many fields
  // makes each again as it opens.
  root->setProperty(kTabOrderDueProperty, true);
  QMetaObject::invokeMethod(
      root,
      [root] {
        if (root->property(kTabOrderDueProperty).toBool()) orderTabChainByLayout(root);
      },
      Qt::QueuedConnection);
}

}  // namespace ostrel
