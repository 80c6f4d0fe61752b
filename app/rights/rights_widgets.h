#pragma once

// The per-row controls of every rights list: the tune menu that sets or
// resets a user's explicit right on an item, the badges of an explicit and
// an inherited level, and the small card, banner and icon box of the rights
// screens. None reads storage; each shows what it is given and hands the
// user's action to its callback.

#include <QColor>
#include <QMargins>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QToolButton>
#include <QWidget>
#include <functional>

#include "app/ui/widgets/ostrel_styles.h"

#include "core/rights/item_right_level.h"

class QLabel;

namespace ostrel {

namespace rights_ui {

inline constexpr QRgb kAccent = style::kAccent;
inline constexpr QRgb kGreen = style::kSuccess;
inline constexpr QRgb kRed = style::kDanger;
inline constexpr QRgb kGrey = style::kHintInk;
inline constexpr QRgb kOrange = style::kWarning;
inline constexpr QRgb kInk = style::kTitleInk;

// The icon and colour of a level (the colour of an inherited "none" is grey).
QString levelGlyph(ItemRightLevel level);
QColor levelColor(ItemRightLevel level, bool inherited = false);

}  // namespace rights_ui

// A 24 px tune button; its menu offers "Reset to default" (only when the
// item has an explicit right for the row's user), then the three levels.
class ItemRightTuneMenu : public QToolButton {
  Q_OBJECT
 public:
  ItemRightTuneMenu(bool hasExplicit, std::function<void(ItemRightMenuChoice)> onChoice, QWidget* parent = nullptr);

  // The open menu, or none.
  QMenu* menu() const { return menu_; }
  void openMenu();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool hasExplicit_;
  std::function<void(ItemRightMenuChoice)> onChoice_;
  QPointer<QMenu> menu_;
};

// An explicit level: icon, "RO", "RW" or the caller's label for none, and a
// remove (×) button.
class RightsLevelBadge : public QWidget {
  Q_OBJECT
 public:
  RightsLevelBadge(ItemRightLevel level, std::function<void()> onRemove, const QString& noneLabel,
                   QWidget* parent = nullptr);
  ItemRightLevel level() const { return level_; }
  QString text() const;
  QToolButton* removeButton() const { return remove_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ItemRightLevel level_;
  QLabel* text_;
  QToolButton* remove_;
};

// An inherited level, faded, behind a sub-directory arrow; "—" for none.
class RightsInheritedLevelBadge : public QWidget {
  Q_OBJECT
 public:
  RightsInheritedLevelBadge(ItemRightLevel level, const QString& tooltip, QWidget* parent = nullptr);
  ItemRightLevel level() const { return level_; }
  QString text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ItemRightLevel level_;
  QLabel* text_;
};

// A raised card around a content row.
class RightsCard : public QWidget {
  Q_OBJECT
 public:
  explicit RightsCard(QWidget* content, QMargins insets = {12, 12, 12, 12}, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A tinted box with an icon and a message.
class RightsInfoBanner : public QWidget {
  Q_OBJECT
 public:
  RightsInfoBanner(const QString& message, const QString& glyph, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A rounded square tinted with the colour, the icon centred in it.
class RightsIconBox : public QWidget {
  Q_OBJECT
 public:
  RightsIconBox(const QString& glyph, QColor color, int side, int iconSize, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {side_, side_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString glyph_;
  QColor color_;
  int side_;
  int iconSize_;
};

}  // namespace ostrel
