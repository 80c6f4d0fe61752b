#pragma once

#include <QColor>
#include <QWidget>
#include <optional>

#include "app/icon_picker/icon_glyph.h"

namespace ostrel {

// An icon control that shows one font glyph in a colour. Without an explicit size
// it takes the tool-bar icon size of its current style, so it follows the icon
// size of wherever it is placed.
class GlyphIconWidget : public QWidget {
  Q_OBJECT

 public:
  GlyphIconWidget(const IconGlyph& glyph, const QColor& color, std::optional<int> size = std::nullopt,
                  QWidget* parent = nullptr);

  const IconGlyph& glyph() const { return glyph_; }
  QColor color() const { return color_; }
  // The explicit size, or the style's icon size when none was given.
  int iconSize() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  IconGlyph glyph_;
  QColor color_;
  std::optional<int> size_;
};

// The control for Font Awesome glyphs: never mirrored.
class FontAwesomeIconWidget : public GlyphIconWidget {
  Q_OBJECT

 public:
  using GlyphIconWidget::GlyphIconWidget;
};

// The control for Material glyphs: flips the glyphs marked mirrored in
// right-to-left layouts.
class MaterialIconWidget : public GlyphIconWidget {
  Q_OBJECT

 public:
  using GlyphIconWidget::GlyphIconWidget;
};

}  // namespace ostrel
