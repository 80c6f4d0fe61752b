/*
 * Implements a tile whose body of child rows opens and closes under a tappable header. Taps,
 * assistive technology and the controller all go through the toggle functions of
 * expansion_toggle.h, which reach the tile through the ExpansionHolder it hands out. An accepted
 * toggle arrives in setExpanded(), which builds the rows if needed and runs the animation; each
 * step passes through setValue(), which updates the body's height, the header's colours and the
 * border lines together. The rows exist only while the tile is open or moving, and are dropped
 * once closing ends.
 */
#include "app/main_screen/custom_expansion_tile.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEasingCurve>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>
#include <mutex>

#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {

namespace {

// The curve starts at (0, 0) by itself; the fixed end point (1, 1) makes full progress give
// exactly 1.
QEasingCurve cubic(QPointF c1, QPointF c2) {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
  return curve;
}

const QEasingCurve& easeIn() {
  static const QEasingCurve curve = cubic({0.42, 0}, {1, 1});
  return curve;
}

const QEasingCurve& easeOut() {
  static const QEasingCurve curve = cubic({0, 0}, {0.58, 1});
  return curve;
}

QColor lerp(const QColor& a, const QColor& b, qreal t) {
  const auto mix = [t](float x, float y) { return x + (y - x) * static_cast<float>(t); };
  return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                          mix(a.alphaF(), b.alphaF()));
}

// Taps on the owner's content land here unless a control inside takes them.
class ExpansionTileHeader : public QWidget {
 public:
  explicit ExpansionTileHeader(CustomExpansionTile2* tile) : QWidget(tile), tile_(tile) {
    setObjectName("expansionTileHeader");
    setMinimumHeight(0);
  }

  CustomExpansionTile2* tile() const { return tile_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    pressed_ = event->button() == Qt::LeftButton;
    // Accepting the press keeps the mouse with this widget, so the release arrives here even when
    // the pointer has left the header.
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A release outside the header cancels the tap, as does a press or release of another button.
    const bool tap = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    // Comes last because the toggle may run the owner's code, which could delete the tile; no
    // member is touched after it.
    if (tap) tile_->handleTap();
  }

 private:
  CustomExpansionTile2* tile_;
  bool pressed_ = false;
};

// Shows the top of the column of child rows, so the rows slide out from under the header.
class ExpansionBodyClip : public QWidget {
 public:
  ExpansionBodyClip(QWidget* parent, std::function<void()> relayout) : QWidget(parent), relayout_(std::move(relayout)) {
    setObjectName("expansionTileBody");
  }

 protected:
  bool event(QEvent* event) override {
    // The column changed its size (a nested tile opening): follow it.
    if (event->type() == QEvent::LayoutRequest) relayout_();
    return QWidget::event(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // A new width can change the height of rows that wrap. layoutBody() may resize the clip and so
    // come back here, but the same width and progress give the same height, which ends the loop.
    relayout_();
  }

 private:
  std::function<void()> relayout_;
};

// The header reads as a button that is expanded or collapsed, and can be
// pressed by assistive technology like a tap.
class ExpansionTileHeaderAccessible : public QAccessibleWidget {
 public:
  explicit ExpansionTileHeaderAccessible(ExpansionTileHeader* header)
      : QAccessibleWidget(header, QAccessible::Button), header_(header) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    state.expanded = header_->tile()->isExpanded();
    state.collapsed = !state.expanded;
    return state;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    if (name == pressAction()) header_->tile()->handleTap();
  }

 private:
  ExpansionTileHeader* header_;
};

QAccessibleInterface* headerAccessibleFactory(const QString&, QObject* object) {
  // The header class has no meta-object of its own, so the key cannot tell it from a plain QWidget
  // and the cast decides. Null leaves the object to the other factories.
  if (auto* header = dynamic_cast<ExpansionTileHeader*>(object)) return new ExpansionTileHeaderAccessible(header);
  return nullptr;
}

void installAccessibleFactory() {
  static std::once_flag once;
  std::call_once(once, [] { QAccessible::installFactory(&headerAccessibleFactory); });
}

}  // namespace

CustomExpansionTileController::~CustomExpansionTileController() {
  // Tile and controller may be destroyed in either order; each clears the other's pointer to it.
  if (tile_ != nullptr) tile_->controller_ = nullptr;
}

void CustomExpansionTileController::expand() {
  if (tile_ != nullptr) expandFromOutside(tile_->options_, tile_->holder());
}

CustomExpansionTile2::CustomExpansionTile2(QWidget* headerContent, BodyBuilder buildChildren,
                                           CustomExpansionTileController& controller, Options options, QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      buildChildren_(std::move(buildChildren)),
      controller_(&controller),
      animation_(new QVariantAnimation(this)),
      layout_(new QVBoxLayout(this)) {
  installAccessibleFactory();
  setObjectName("customExpansionTile");
  // Header and body sit inside the 1-px border lines in both states.
  layout_->setContentsMargins(0, 1, 0, 1);
  layout_->setSpacing(0);

  auto* header = new ExpansionTileHeader(this);
  auto* headerLayout = new QVBoxLayout(header);
  headerLayout->setContentsMargins(0, 0, 0, 0);
  headerLayout->setSpacing(0);
  if (headerContent != nullptr) headerLayout->addWidget(headerContent);
  header_ = header;
  layout_->addWidget(header_);

  animation_->setEasingCurve(QEasingCurve::Linear);
  connect(animation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { setValue(value.toReal()); });
  connect(animation_, &QVariantAnimation::finished, this, [this] {
    // Also fires at the end of an opening, where the rows must stay.
    if (!expanded_) dropBody();
  });

  // No page storage key is ever given here, so the owner's flag decides.
  expanded_ = options_.initiallyExpanded;
  if (expanded_) {
    // Open from the start: the body shows at once, without animating.
    buildBody();
    value_ = 1;
  }
  applyHeaderColors();
  // buildBody() laid the rows out while the progress was still 0, so an initially open tile needs
  // this second pass to get its full height.
  layoutBody();

  // A controller serves one tile at a time. The tile it served before is unbound first, so that it
  // keeps no pointer to a controller it no longer belongs to.
  if (controller_->tile_ != nullptr) controller_->tile_->controller_ = nullptr;
  controller_->tile_ = this;
}

CustomExpansionTile2::~CustomExpansionTile2() {
  animation_->stop();
  if (controller_ != nullptr && controller_->tile_ == this) controller_->tile_ = nullptr;
}

qreal CustomExpansionTile2::heightFactor() const { return easeIn().valueForProgress(value_); }

QColor CustomExpansionTile2::headerTextColor() const {
  const auto scheme = style::ColorScheme::of(this);
  // Both ends are the same colour, so the text stays constant while the icon colour moves to the
  // accent.
  return lerp(scheme.onSurface, scheme.onSurface, easeIn().valueForProgress(value_));
}

QColor CustomExpansionTile2::headerIconColor() const {
  const auto scheme = style::ColorScheme::of(this);
  return lerp(scheme.onSurface, QColor::fromRgba(style::kAccent), easeIn().valueForProgress(value_));
}

void CustomExpansionTile2::handleTap() { tapExpansionHeader(options_, holder()); }

ExpansionHolder CustomExpansionTile2::holder() {
  QPointer<CustomExpansionTile2> self(this);
  // The first two functions use the tile directly and are valid only while it lives. alive() holds
  // a QPointer instead, so it can still be asked after a callback has deleted the tile.
  return {
      .expanded = [this] { return expanded_; },
      .setExpanded = [this](bool expanded) { setExpanded(expanded); },
      .alive = [self] { return self != nullptr; },
  };
}

void CustomExpansionTile2::setExpanded(bool expanded) {
  // The flag is set first because runTo() and the finished handler read it to decide whether the
  // body is dropped, and the rows are built before the animation so that it has a height to
  // reveal.
  expanded_ = expanded;
  if (expanded_) buildBody();
  runTo(expanded_ ? 1 : 0);
  // Only a real change is announced: a refused toggle keeps the state that
  // assistive technology already reports.
  QAccessible::State changed;
  // These bits name which states changed, not their new values; those are read from the header's
  // state(), which already sees the new flag.
  changed.expanded = true;
  changed.collapsed = true;
  QAccessibleStateChangeEvent event(header_, changed);
  QAccessible::updateAccessibility(&event);
}

void CustomExpansionTile2::runTo(qreal target) {
  // Starts from where the progress stands, so a second toggle reverses a
  // running animation instead of jumping; the time left shrinks with the way.
  animation_->stop();
  // The full way takes 200 ms, so closing a tile that stands at 0.25 takes 50 ms.
  const int duration = static_cast<int>(std::lround(kDurationMs * std::abs(target - value_)));
  if (duration <= 0) {
    setValue(target);
    // No animation runs here, so its finished signal cannot drop the body. This happens when a
    // tile is closed before its opening has made a first step.
    if (!expanded_) dropBody();
    return;
  }
  animation_->setStartValue(value_);
  animation_->setEndValue(target);
  animation_->setDuration(duration);
  animation_->start();
}

void CustomExpansionTile2::setValue(qreal value) {
  value_ = value;
  layoutBody();
  applyHeaderColors();
  update();
}

void CustomExpansionTile2::buildBody() {
  if (clip_ != nullptr) return;  // still closing: the same rows open again
  clip_ = new ExpansionBodyClip(this, [this] { layoutBody(); });
  column_ = new QWidget(clip_);
  column_->setObjectName("expansionTileChildren");
  auto* column = new QVBoxLayout(column_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (buildChildren_) {
    // The layout gives the rows to the column, so they are deleted with the clip.
    for (QWidget* child : buildChildren_()) column->addWidget(child);
  }
  layout_->addWidget(clip_);
  column_->show();
  // A child added to a widget that is already visible stays hidden until it is shown.
  clip_->setVisible(true);
  layoutBody();
}

void CustomExpansionTile2::dropBody() {
  if (clip_ == nullptr) return;
  clip_->hide();
  // Deletion waits for the event loop, as this can run inside a signal or an event handler. The
  // pointers are cleared at once, so body() reports a closed tile and the next opening builds new
  // rows.
  clip_->deleteLater();
  clip_ = nullptr;
  column_ = nullptr;
}

void CustomExpansionTile2::layoutBody() {
  if (clip_ == nullptr) return;
  const int width = clip_->width();
  const int full = column_->hasHeightForWidth() ? column_->heightForWidth(width) : column_->sizeHint().height();
  // The column keeps its full height and only the clip grows. With rows 200 high and a progress of
  // 0.5, the ease-in factor is about 0.315 and the clip shows the top 63 pixels.
  clip_->setFixedHeight(static_cast<int>(std::lround(full * heightFactor())));
  column_->setGeometry(0, 0, width, full);
}

void CustomExpansionTile2::applyHeaderColors() {
  QPalette palette = header_->palette();
  const QColor text = headerTextColor();
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Text, text);
  // Set on the header and not on the tile: a palette change of the tile itself would call
  // changeEvent() and come back here.
  header_->setPalette(palette);
}

void CustomExpansionTile2::paintEvent(QPaintEvent*) {
  // Ease-out makes the lines appear ahead of the body, which follows the ease-in curve. They fill
  // the 1-pixel margins the layout keeps free at the top and bottom.
  const QColor line =
      lerp(QColor(0, 0, 0, 0), style::ColorScheme::of(this).outline, easeOut().valueForProgress(value_));
  if (line.alpha() == 0) return;
  QPainter painter(this);
  painter.fillRect(QRect(0, 0, width(), 1), line);
  painter.fillRect(QRect(0, height() - 1, width(), 1), line);
}

void CustomExpansionTile2::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The theme's colours, not the owner's inputs, decide the header's colours.
  if (event->type() == QEvent::PaletteChange) applyHeaderColors();
}

}  // namespace ostrel
