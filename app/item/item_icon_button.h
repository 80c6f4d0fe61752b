#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <memory>
#include <string>

#include "core/utils/links_colors.h"

namespace ostrel {

class GlyphIconWidget;
class ItemWrapper;

// The item's icon colour, or the fallback when it has none.
QColor itemIconColor(const ItemWrapper& item, QColor fallback);
// The glyph of the item's "iconName", or null when it names none.
std::unique_ptr<GlyphIconWidget> namedItemIcon(const ItemWrapper& item, QColor fallback, int size);
utils::Color toCoreColor(const QColor& color);

// The 40 px round button of the edit Info card that shows the item's icon,
// or the initials of its title when it has none; with neither, a picture
// glyph that says an icon can be chosen here.
class ItemIconButton : public QAbstractButton {
 public:
  explicit ItemIconButton(QWidget* parent = nullptr);

  // The item's glyph in the given colour, else the initials of the title.
  void showItem(const ItemWrapper& item, const std::string& title, QColor glyphColor);
  // The letters drawn in the button, empty when it shows a glyph.
  QString initials() const { return initials_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  bool event(QEvent* e) override;

 private:
  QString initials_;
  bool placeholder_ = false;
};

}  // namespace ostrel
