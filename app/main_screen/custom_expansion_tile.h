#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

#include "app/main_screen/expansion_toggle.h"

class QVariantAnimation;
class QVBoxLayout;

namespace ostrel {

class CustomExpansionTile2;

// Lets the tile's owner open it from outside (when the selection moves
// below it). Bound by the tile while the tile lives.
class CustomExpansionTileController {
 public:
  CustomExpansionTileController() = default;
  CustomExpansionTileController(const CustomExpansionTileController&) = delete;
  CustomExpansionTileController& operator=(const CustomExpansionTileController&) = delete;
  ~CustomExpansionTileController();

  bool isBound() const { return tile_ != nullptr; }
  // Toggles a bound, collapsed tile (its mayToggle still decides); does
  // nothing on an expanded or unbound one.
  void expand();

 private:
  friend class CustomExpansionTile2;
  CustomExpansionTile2* tile_ = nullptr;
};

// An expandable row: the owner's header content above a body of child rows
// that slides open and closed in 200 ms. The owner decides every toggle
// (mayToggle, by the rule of expansion_toggle.h, which the item tree's rows
// follow too) and draws its own chevron; the tile draws none.
class CustomExpansionTile2 : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDurationMs = 200;

  struct Options : ExpansionRule {
    bool initiallyExpanded = false;
  };
  // Builds the child rows each time the body opens; they are parented to the body.
  using BodyBuilder = std::function<std::vector<QWidget*>()>;

  CustomExpansionTile2(QWidget* headerContent, BodyBuilder buildChildren, CustomExpansionTileController& controller,
                       Options options, QWidget* parent = nullptr);
  ~CustomExpansionTile2() override;

  bool isExpanded() const { return expanded_; }
  // The tappable header holding the owner's content.
  QWidget* header() const { return header_; }
  // The column of child rows; null while the tile is closed.
  QWidget* body() const { return column_; }
  // Linear progress of the opening, 0 closed .. 1 open, and the running animation.
  qreal animationValue() const { return value_; }
  const QVariantAnimation& animation() const { return *animation_; }
  // The body's share of its full height (ease-in of the progress).
  qreal heightFactor() const;
  // The header's default text and icon colours at this step.
  QColor headerTextColor() const;
  QColor headerIconColor() const;

  // A header tap: the toggle, then onHeaderTap.
  void handleTap();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  friend class CustomExpansionTileController;
  ExpansionHolder holder();
  void setExpanded(bool expanded);
  void runTo(qreal target);
  void setValue(qreal value);
  void buildBody();
  void dropBody();
  void layoutBody();
  void applyHeaderColors();

  Options options_;
  BodyBuilder buildChildren_;
  CustomExpansionTileController* controller_;
  bool expanded_ = false;
  qreal value_ = 0;
  QVariantAnimation* animation_;
  QVBoxLayout* layout_;
  QWidget* header_;
  QWidget* clip_ = nullptr;    // shows the top heightFactor() of the column
  QWidget* column_ = nullptr;  // the child rows at their full height
};

}  // namespace ostrel
