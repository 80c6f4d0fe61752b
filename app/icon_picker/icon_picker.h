#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QList>
#include <QRgb>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "app/ui/generic/screen_nav_trail.h"
#include "app/ui/widgets/ostrel_styles.h"

class QVariantAnimation;

namespace ostrel {

class ExampleIcon;
class OstrelTextField;

// The sixteen colours an item's icon can take, in the order they are shown.
const std::array<QRgb, 16>& iconPickerPalette();
// Pink: the colour of an item that has none yet.
inline constexpr QRgb kIconPickerDefaultColor = style::kIconDefaultColor;

// Columns of the glyph grid for a window of this width: one per 45 px of at
// most 600, from 4 to 10.
int iconPickerGridColumns(int windowWidth);

// The palette's block for the width available inside its card.
struct IconPickerColorBlockLayout {
  int columns = 0;
  int rows = 0;
  int height = 0;
};
IconPickerColorBlockLayout iconPickerColorBlockLayout(int availableWidth);

// Whether a check mark on this colour is drawn white: its perceived
// brightness, rounded, is below 130.
bool iconPickerColorIsDark(const QColor& color);

// The catalogue entries whose lower-cased title contains the lower-cased
// search text (taken as typed, blanks included), in catalogue order; all of
// them for an empty search.
QList<const ExampleIcon*> filterIconCatalogue(const QString& search);

struct IconPickerParams {
  // Receives the chosen glyph's title and the current colour (required).
  std::function<void(const QString& title, const QColor& color)> onSelected;
  // The item's "iconName": the search starts with it.
  std::optional<QString> currentIconTitle;
  // The item's "iconColor": selected at the start.
  std::optional<QColor> currentColor;
  std::optional<ScreenNavTrail> breadcrumb;
};

class IconGlyphGrid;
class IconColorBlock;

// Picks a glyph of the catalogue and a colour. Pushed on the navigator; a tap
// on a glyph reports it with the current colour and closes the screen, every
// other way out reports nothing.
class IconPicker : public QWidget {
  Q_OBJECT
 public:
  explicit IconPicker(IconPickerParams params, QWidget* parent = nullptr);

  QColor currentColor() const { return color_; }
  QString search() const { return search_; }
  void onColorChanged(const QColor& color);

  OstrelTextField* searchField() const { return searchField_; }
  IconGlyphGrid* grid() const { return grid_; }
  IconColorBlock* colorBlock() const { return colorBlock_; }

 private:
  void setSearch(const QString& search);
  void select(const ExampleIcon& icon);
  void close();

  std::function<void(const QString&, const QColor&)> onSelected_;
  QColor color_;
  QString search_;
  OstrelTextField* searchField_ = nullptr;
  IconGlyphGrid* grid_ = nullptr;
  IconColorBlock* colorBlock_ = nullptr;
  bool closed_ = false;
};

// The scrolling grid of glyph cards. Paints only the visible cells, so the
// whole catalogue costs no widget per entry.
class IconGlyphGrid : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit IconGlyphGrid(QWidget* parent = nullptr);

  void setEntries(QList<const ExampleIcon*> entries);
  void setColor(const QColor& color);
  const QList<const ExampleIcon*>& entries() const { return entries_; }
  int columns() const;
  // The cell of entry `index` in viewport coordinates (after scrolling).
  QRect cellRect(int index) const;
  // Scrolls until entry `index` is in view.
  void ensureVisible(int index);

 signals:
  void tapped(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  int cellSide() const;
  int indexAt(const QPoint& viewportPoint) const;
  void updateScrollRange();

  QList<const ExampleIcon*> entries_;
  QColor color_;
  int hovered_ = -1;
  int pressed_ = -1;
};

// One palette colour; selected when it is the current colour.
class IconColorSwatch : public QWidget {
  Q_OBJECT
 public:
  IconColorSwatch(QColor color, QWidget* parent = nullptr);
  QColor color() const { return color_; }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  // The check mark's opacity now (0 to 1; it fades in 200 ms).
  qreal markOpacity() const { return markOpacity_; }

 signals:
  void tapped(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QColor color_;
  bool selected_ = false;
  qreal markOpacity_ = 0;
  QVariantAnimation* fade_;
};

// The palette, laid out from the width it is given.
class IconColorBlock : public QWidget {
  Q_OBJECT
 public:
  explicit IconColorBlock(QWidget* parent = nullptr);
  void setCurrent(const QColor& color);
  const QList<IconColorSwatch*>& swatches() const { return swatches_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 signals:
  void colorTapped(const QColor& color);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QList<IconColorSwatch*> swatches_;
};

}  // namespace ostrel
