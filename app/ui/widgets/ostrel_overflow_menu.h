#pragma once

#include <QAction>
#include <QColor>
#include <QMargins>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {

class OstrelKebabButton;

// The danger colour of destructive menu entries, pane rows and their icons.
inline constexpr QRgb kOverflowMenuDangerColor = style::kOnDangerTint;
// The property that marks an entry as destructive (drawn in the danger colour).
inline constexpr char kDestructiveEntryProperty[] = "ostrelDestructive";

// The look of the program's overflow menus.
QColor ostrelOverflowMenuItemColor(const QWidget* context);
// The ink of a destructive entry, as drawn in the context's theme.
QColor ostrelOverflowMenuDangerColor(const QWidget* context);
// Style sheet of the menu's outline: white, radius 10, 1 px of the plain ink at 10 %,
// entries 36 px high with 14 px / 8 px padding in 14 px text.
QString ostrelOverflowMenuShape(const QWidget* context);
// Prepares a menu for that outline (frameless, translucent corners), with its
// raised shadow in a transparent margin around the panel and 12 px icons.
// Where the window system does not blend see-through pixels (X without a
// compositing manager) the margin and the corners would show black: there
// the menu is a square panel without a shadow.
void applyOstrelOverflowMenuStyle(QMenu* menu);
// The margin around a styled menu's panel that holds its shadow: to put the
// panel's corner at p, pop the menu up at p less the margin's left and top.
// Without an argument, that of a menu with its shadow.
QMargins ostrelOverflowMenuShadowMargins();
QMargins ostrelOverflowMenuShadowMargins(const QWidget* menu);
// Whether styled menus are drawn translucent: by default as the window
// system blends; tests set it (nullopt: back to the window system's answer).
void setOverflowMenusTranslucentForTesting(std::optional<bool> translucent);
// Where to pop a styled menu up (its global position, shadow included) so
// that its panel's top-left corner lands at `corner`, kept inside the window:
// moved left where it would pass the window's right edge, and where it would
// pass the bottom, opened upwards to end at `bottomWhenAbove` (or moved up
// when that has no room either).
QPoint ostrelOverflowMenuPosition(const QMenu* menu, QPoint corner, const QWidget* window, int bottomWhenAbove);
// Draws the entries marked destructive (kDestructiveEntryProperty) in the
// danger colour, label as well as icon. Call once the entries are added.
void markDestructiveOverflowEntries(QMenu* menu);
// A row: the icon at 12 px, 4 px, the label at 14 px, all in `color`.
QWidget* ostrelOverflowMenuLabel(const QColor& color, const QString& icon, const QString& label);
// One entry carrying `value` (in the action's data).
QAction* ostrelOverflowMenuItem(const QVariant& value, const QString& icon, const QString& label, const QColor& color,
                                QObject* parent);

// An overflow menu that opens when the pointer comes over its kebab button
// and closes by itself 120 ms after the pointer has left both the button and
// the menu. A chosen value reaches onSelected once, after the menu is gone.
class OstrelHoverOverflowMenu : public QWidget {
  Q_OBJECT
 public:
  using ItemBuilder = std::function<QList<QAction*>(QObject* parent)>;
  static constexpr int kHideDelayMs = 120;
  static constexpr int kMinMenuWidth = 190;

  OstrelHoverOverflowMenu(ItemBuilder itemBuilder, std::function<void(const QVariant&)> onSelected,
                          const QString& label, QWidget* parent = nullptr);
  ~OstrelHoverOverflowMenu() override;

  QMenu* menu() const { return menu_; }
  bool isMenuOpen() const { return menu_ && menu_->isVisible(); }
  bool isHidePending() const { return hideTimer_.isActive(); }
  // Whether a point of the screen lies where the pointer keeps the menu open.
  bool inMenuZone(const QPoint& globalPos) const;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  friend class HoverMenu;
  void open();
  void pointerMoved(const QPoint& globalPos, bool scheduleOutside);
  void onHideTimer();
  void onMenuClosed();
  void deliver();

  ItemBuilder itemBuilder_;
  std::function<void(const QVariant&)> onSelected_;
  OstrelKebabButton* button_;
  QPointer<QMenu> menu_;
  QTimer hideTimer_;
  std::optional<QPoint> lastPointer_;
  std::optional<QVariant> pending_;
};

}  // namespace ostrel
