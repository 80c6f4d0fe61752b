#include "app/ui/widgets/ostrel_overflow_menu.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>

#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_option_card.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "platform/linux/window_compositing.h"

namespace ostrel {

QColor ostrelOverflowMenuItemColor(const QWidget* context) {
  const auto scheme = style::ColorScheme::of(context);
  return scheme.dark ? scheme.onSurface : QColor::fromRgba(style::kTitleInk);
}

QColor ostrelOverflowMenuDangerColor(const QWidget* context) {
  return style::themedInk(context, QColor::fromRgba(kOverflowMenuDangerColor));
}

QString ostrelOverflowMenuShape(const QWidget* context) {
  const auto scheme = style::ColorScheme::of(context);
  const QColor side =
      scheme.dark ? style::withOpacity(QColor(Qt::white), 0.12) : QColor::fromRgba(style::alpha(style::kText, 0x1A));
  // Style sheets draw an entry's icon at its left edge: it is moved in to the
  // entries' 14 px padding (less the 1 px border), 4 px before the label. The
  // label moves along with it while the entry's width does not count the
  // move, so the right padding takes those 13 px on top of its own 14.
  return QStringLiteral(
             "QMenu { background: %4; border: 1px solid %1; border-radius: 10px; padding: 6px 0px; }"
             "QMenu::item { min-height: 20px; padding: 8px 27px 8px 14px; color: %2; font-size: 14px;"
             " border-radius: 0px; }"
             "QMenu::item:selected { background: %3; }"
             "QMenu::icon { left: 13px; }"
             "QMenu::separator { height: 0px; }")
      .arg(style::qss(side), style::qss(ostrelOverflowMenuItemColor(context)),
           style::qss(style::withOpacity(style::kAccent, 0.08)), style::qss(ostrelMainScreenPaneSurface(context)));
}

namespace {

constexpr int kMenuIconSize = 12;
constexpr int kMenuRadius = 10;
constexpr int kShadowBlur = 6;
constexpr int kShadowOffsetY = 2;
constexpr qreal kShadowOpacity = 0.12;
// Set on a menu drawn square and opaque, without its shadow margin.
constexpr char kSquareMenuProperty[] = "ostrelSquareMenu";

std::optional<bool>& translucentMenusForTesting() {
  static std::optional<bool> translucent;
  return translucent;
}

bool menusCanBeTranslucent() {
  if (translucentMenusForTesting()) return *translucentMenusForTesting();
  return platform::windowSystemBlendsTranslucency();
}

// Menu entries draw their icons at 12 px instead of the style's small-icon size.
class OverflowMenuStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_SmallIconSize) return kMenuIconSize;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

QStyle* overflowMenuStyle() {
  static auto* style = new OverflowMenuStyle();  // shared by every menu, lives as long as the process
  return style;
}

// Paints the raised menu's shadow into the transparent margin around its
// panel, before the menu draws itself: a top-level popup gets no shadow from
// the window system once it is frameless and translucent.
class MenuShadow : public QObject {
 public:
  static MenuShadow* instance() {
    static auto* shadow = new MenuShadow();
    return shadow;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    auto* menu = static_cast<QWidget*>(watched);
    const QRectF panel = QRectF(menu->rect()).marginsRemoved(ostrelOverflowMenuShadowMargins());
    QPainter painter(menu);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Layers that grow outwards and add up to the full opacity under the panel.
    QColor layer(Qt::black);
    layer.setAlphaF(static_cast<float>(kShadowOpacity / kShadowBlur));
    painter.setBrush(layer);
    for (int grow = kShadowBlur; grow >= 1; --grow) {
      const QRectF shape = panel.translated(0, kShadowOffsetY).adjusted(-grow, -grow, grow, grow);
      painter.drawRoundedRect(shape.adjusted(grow / 2.0, grow / 2.0, -grow / 2.0, -grow / 2.0),
                              kMenuRadius + grow / 2.0, kMenuRadius + grow / 2.0);
    }
    return false;
  }
};

}  // namespace

QMargins ostrelOverflowMenuShadowMargins() {
  return {kShadowBlur, kShadowBlur - kShadowOffsetY, kShadowBlur, kShadowBlur + kShadowOffsetY};
}

QMargins ostrelOverflowMenuShadowMargins(const QWidget* menu) {
  if (menu != nullptr && menu->property(kSquareMenuProperty).toBool()) return {};
  return ostrelOverflowMenuShadowMargins();
}

void setOverflowMenusTranslucentForTesting(std::optional<bool> translucent) {
  translucentMenusForTesting() = translucent;
}

QPoint ostrelOverflowMenuPosition(const QMenu* menu, QPoint corner, const QWidget* window, int bottomWhenAbove) {
  const QMargins shadow = ostrelOverflowMenuShadowMargins(menu);
  const QSize panel = menu->sizeHint().shrunkBy(shadow);
  QPoint at = corner;
  if (window != nullptr) {
    const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    if (at.x() + panel.width() > area.right() + 1) at.setX(area.right() + 1 - panel.width());
    at.setX(std::max(at.x(), area.left()));
    if (at.y() + panel.height() > area.bottom() + 1) {
      at.setY(bottomWhenAbove - panel.height() >= area.top() ? bottomWhenAbove - panel.height()
                                                             : area.bottom() + 1 - panel.height());
      at.setY(std::max(at.y(), area.top()));
    }
  }
  return at - QPoint(shadow.left(), shadow.top());
}

void markDestructiveOverflowEntries(QMenu* menu) {
  for (QAction* entry : menu->actions()) {
    // The style sheet draws the default entry in red; menus have one destructive entry at most.
    if (entry->property(kDestructiveEntryProperty).toBool()) menu->setDefaultAction(entry);
  }
}

void applyOstrelOverflowMenuStyle(QMenu* menu) {
  menu->setWindowFlags(menu->windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
  menu->setStyle(overflowMenuStyle());
  if (!menusCanBeTranslucent()) {
    // Opaque: every pixel of the window is the panel's, its corners square.
    menu->setProperty(kSquareMenuProperty, true);
    menu->setStyleSheet(ostrelOverflowMenuShape(menu) +
                        QStringLiteral("QMenu { border-radius: 0px; margin: 0px; }"
                                       "QMenu::item:default { color: %1; font-weight: normal; }")
                            .arg(ostrelOverflowMenuDangerColor(menu).name()));
    return;
  }
  menu->setAttribute(Qt::WA_TranslucentBackground);
  const QMargins m = ostrelOverflowMenuShadowMargins();
  menu->setStyleSheet(ostrelOverflowMenuShape(menu) +
                      QStringLiteral("QMenu { margin: %1px %2px %3px %4px; }"
                                     "QMenu::item:default { color: %5; font-weight: normal; }")
                          .arg(m.top())
                          .arg(m.right())
                          .arg(m.bottom())
                          .arg(m.left())
                          .arg(ostrelOverflowMenuDangerColor(menu).name()));
  menu->installEventFilter(MenuShadow::instance());
}

QWidget* ostrelOverflowMenuLabel(const QColor& color, const QString& icon, const QString& label) {
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  auto* glyph = new QLabel();
  glyph->setPixmap(materialGlyphPixmap(icon, color, 12, row->devicePixelRatioF()));
  glyph->setFixedSize(12, 12);
  layout->addWidget(glyph);
  auto* text = new QLabel(label);
  style::applyText(text, style::font(14, 400, -0.14), color);
  layout->addWidget(text);
  row->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return row;
}

QAction* ostrelOverflowMenuItem(const QVariant& value, const QString& icon, const QString& label, const QColor& color,
                                QObject* parent) {
  auto* action = new QAction(materialGlyphIcon(icon, color, 12), label, parent);
  action->setData(value);
  return action;
}

// The menu watches the pointer while it holds the mouse (as an open popup
// does): everything the pointer does in the window reaches it.
class HoverMenu : public QMenu {
 public:
  explicit HoverMenu(OstrelHoverOverflowMenu* owner) : owner_(owner) {}

 protected:
  void mouseMoveEvent(QMouseEvent* event) override {
    if (owner_) owner_->pointerMoved(event->globalPosition().toPoint(), true);
    QMenu::mouseMoveEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    if (owner_) owner_->pointerMoved(QCursor::pos(), true);
    QMenu::leaveEvent(event);
  }
  void mousePressEvent(QMouseEvent* event) override {
    // A press on the kebab button is absorbed: it neither toggles the menu nor
    // reaches what lies below. Other presses outside close the menu as usual.
    if (owner_ && !rect().contains(event->position().toPoint()) &&
        owner_->rect().contains(owner_->mapFromGlobal(event->globalPosition().toPoint()))) {
      event->accept();
      return;
    }
    QMenu::mousePressEvent(event);
  }

 private:
  QPointer<OstrelHoverOverflowMenu> owner_;
};

OstrelHoverOverflowMenu::OstrelHoverOverflowMenu(ItemBuilder itemBuilder,
                                                 std::function<void(const QVariant&)> onSelected, const QString& label,
                                                 QWidget* parent)
    : QWidget(parent), itemBuilder_(std::move(itemBuilder)), onSelected_(std::move(onSelected)) {
  setObjectName("ostrelHoverOverflowMenu");
  setAccessibleName(label);
  setFocusPolicy(Qt::NoFocus);  // opens on hover only
  setCursor(Qt::PointingHandCursor);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  button_ = new OstrelKebabButton();
  button_->setAttribute(Qt::WA_TransparentForMouseEvents);  // this widget takes the pointer
  layout->addWidget(button_);
  setFixedSize(24, 24);
  hideTimer_.setSingleShot(true);
  hideTimer_.setInterval(kHideDelayMs);
  connect(&hideTimer_, &QTimer::timeout, this, &OstrelHoverOverflowMenu::onHideTimer);
}

OstrelHoverOverflowMenu::~OstrelHoverOverflowMenu() {
  hideTimer_.stop();
  pending_.reset();  // an undelivered choice is dropped
  if (menu_) {
    disconnect(menu_, nullptr, this, nullptr);
    delete menu_;
  }
}

void OstrelHoverOverflowMenu::enterEvent(QEnterEvent* event) {
  lastPointer_ = event->globalPosition().toPoint();
  hideTimer_.stop();
  if (!isMenuOpen()) open();
  QWidget::enterEvent(event);
}

void OstrelHoverOverflowMenu::mousePressEvent(QMouseEvent* event) { event->accept(); }

void OstrelHoverOverflowMenu::open() {
  if (menu_) delete menu_;
  auto* menu = new HoverMenu(this);
  menu_ = menu;
  menu->setObjectName("ostrelHoverOverflowMenuPopup");
  applyOstrelOverflowMenuStyle(menu);
  const QMargins shadow = ostrelOverflowMenuShadowMargins(menu);
  menu->setMinimumWidth(kMinMenuWidth + shadow.left() + shadow.right());
  // Only entries that carry a value; dividers and the rest are dropped.
  for (QAction* action : itemBuilder_ ? itemBuilder_(menu) : QList<QAction*>{}) {
    if (action->isSeparator() || !action->data().isValid()) continue;
    action->setParent(menu);
    menu->addAction(action);
  }
  markDestructiveOverflowEntries(menu);
  connect(menu, &QMenu::triggered, this, [this](QAction* action) {
    pending_ = action->data();
    hideTimer_.stop();
    // The menu hides itself before it reports the action.
    if (!isMenuOpen()) deliver();
  });
  connect(menu, &QMenu::aboutToHide, this, &OstrelHoverOverflowMenu::onMenuClosed);
  // The panel starts at the button's left edge, 4 px below it, unless the
  // window's edge is nearer: then it ends there, or 4 px above the button.
  menu->popup(
      ostrelOverflowMenuPosition(menu, mapToGlobal(QPoint(0, height() + 4)), window(), mapToGlobal(QPoint(0, -4)).y()));
}

bool OstrelHoverOverflowMenu::inMenuZone(const QPoint& globalPos) const {
  const QRect button(mapToGlobal(QPoint(0, 0)), size());
  if (button.contains(globalPos)) return true;
  if (!menu_ || !menu_->isVisible()) return false;
  const QRect menuRect = menu_->geometry().marginsRemoved(ostrelOverflowMenuShadowMargins());
  if (!menuRect.isValid()) return true;  // still being laid out
  QRect hot = menuRect.adjusted(-4, -4, 4, 4);
  if (button.center().y() <= menuRect.center().y()) {
    const int gap = menuRect.top() - (button.bottom() + 1);
    hot.setTop(gap > 0 && gap <= 16 ? button.bottom() + 1 : std::max(hot.top(), button.bottom() + 1));
  } else {
    const int gap = button.top() - (menuRect.bottom() + 1);
    hot.setBottom(gap > 0 && gap <= 16 ? button.top() - 1 : std::min(hot.bottom(), button.top() - 1));
  }
  return hot.contains(globalPos);
}

void OstrelHoverOverflowMenu::pointerMoved(const QPoint& globalPos, bool scheduleOutside) {
  lastPointer_ = globalPos;
  if (!isMenuOpen()) return;
  if (inMenuZone(globalPos)) {
    hideTimer_.stop();
  } else if (scheduleOutside && !hideTimer_.isActive()) {
    hideTimer_.start();  // not restarted: 120 ms after the first move outside
  }
}

void OstrelHoverOverflowMenu::onHideTimer() {
  if (!isMenuOpen()) return;
  if (lastPointer_ && inMenuZone(*lastPointer_)) return;
  menu_->close();
}

void OstrelHoverOverflowMenu::onMenuClosed() {
  hideTimer_.stop();
  if (menu_) menu_->deleteLater();
  deliver();
}

void OstrelHoverOverflowMenu::deliver() {
  if (!pending_) return;
  QVariant value = *std::exchange(pending_, std::nullopt);
  // After the menu has gone from the screen, exactly once.
  QTimer::singleShot(0, this, [this, value] {
    if (onSelected_) onSelected_(value);
  });
}

}  // namespace ostrel

#include "moc_ostrel_overflow_menu.cpp"
