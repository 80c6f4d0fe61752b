#include "app/main_screen/scroll_to_item_section.h"

#include <QAbstractScrollArea>
#include <QCoro/QCoroTimer>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace ostrel {
namespace {

constexpr int kSectionScrollMs = 300;
constexpr const char* kRequestProperty = "scrollRequest";

QVariantAnimation* scrollAnimation(QAbstractScrollArea* scroll) {
  QScrollBar* bar = scroll->verticalScrollBar();
  auto* animation = bar->findChild<QVariantAnimation*>("verticalScrollAnimation", Qt::FindDirectChildrenOnly);
  if (animation == nullptr) {
    animation = new QVariantAnimation(bar);
    animation->setObjectName("verticalScrollAnimation");
    QObject::connect(animation, &QVariantAnimation::valueChanged, bar,
                     [bar](const QVariant& value) { bar->setValue(value.toInt()); });
  }
  return animation;
}

}  // namespace

QCoro::Task<> animateVerticalScroll(QPointer<QAbstractScrollArea> scroll, int target, int durationMs,
                                    QEasingCurve curve) {
  if (scroll == nullptr) co_return;
  QScrollBar* bar = scroll->verticalScrollBar();
  target = std::clamp(target, bar->minimum(), bar->maximum());
  QPointer<QVariantAnimation> animation = scrollAnimation(scroll);
  animation->stop();
  if (bar->value() == target) co_return;
  animation->setStartValue(bar->value());
  animation->setEndValue(target);
  animation->setDuration(durationMs);
  animation->setEasingCurve(curve);
  animation->start();
  // Checked once a frame: a signal could come again after a later request
  // restarted the animation, so nothing here waits on one.
  // An earlier request is done once a later one took the animation over.
  const int request = animation->property(kRequestProperty).toInt() + 1;
  animation->setProperty(kRequestProperty, request);
  while (animation != nullptr && animation->state() != QAbstractAnimation::Stopped &&
         animation->property(kRequestProperty).toInt() == request)
    co_await QCoro::sleepFor(std::chrono::milliseconds(16));
}

QCoro::Task<> scrollToItemSection(QPointer<QAbstractScrollArea> scroll, ItemSectionAnchorTop anchor,
                                  int stickyHeaderInset) {
  if (scroll == nullptr || !anchor || !anchor()) co_return;
  // The element's box is read once the current frame is laid out.
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  if (scroll == nullptr) co_return;
  const std::optional<int> top = anchor();
  if (!top) co_return;
  QScrollBar* bar = scroll->verticalScrollBar();
  const int target = std::clamp(bar->value() + *top - stickyHeaderInset, bar->minimum(), bar->maximum());
  if (std::abs(target - bar->value()) < 1) co_return;
  QEasingCurve easeInOut(QEasingCurve::BezierSpline);
  easeInOut.addCubicBezierSegment({0.42, 0}, {0.58, 1}, {1, 1});
  // Started in a statement of its own: arguments that live across the
  // suspension are a known source of double destruction with this compiler.
  QCoro::Task<> scrolling = animateVerticalScroll(scroll, target, kSectionScrollMs, easeInOut);
  co_await scrolling;
}

QCoro::Task<> scrollToItemSection(QPointer<QAbstractScrollArea> scroll, QPointer<QWidget> anchor,
                                  int stickyHeaderInset) {
  QPointer<QAbstractScrollArea> area = scroll;
  ItemSectionAnchorTop top = [area, anchor]() -> std::optional<int> {
    if (area == nullptr || anchor == nullptr || !anchor->isVisible()) return std::nullopt;
    return anchor->mapTo(area->viewport(), QPoint(0, 0)).y();
  };
  QCoro::Task<> scrolling = scrollToItemSection(scroll, std::move(top), stickyHeaderInset);
  co_await scrolling;
}

}  // namespace ostrel
