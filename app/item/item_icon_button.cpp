/*
 * Draws a round button with one of three faces: the item's glyph, the initials of its title or a
 * placeholder picture. showItem chooses the face and stores what paintEvent needs for the two
 * painted ones; the glyph is a child widget that lies over the painted circle. The free functions
 * carry the item's icon name and colour between the core and Qt.
 */
#include "app/item/item_icon_button.h"

#include <QEvent>
#include <QPainter>

#include "app/icon_picker/glyph_icon_widget.h"
#include "app/icon_picker/icons.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "core/utils/text.h"
#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {

QColor itemIconColor(const ItemWrapper& item, QColor fallback) {
  const auto color = item.iconColor();
  if (!color) return fallback;
  return QColor::fromRgbF(float(color->red), float(color->green), float(color->blue), float(color->alpha));
}

std::unique_ptr<GlyphIconWidget> namedItemIcon(const ItemWrapper& item, QColor fallback, int size) {
  const auto* name = item.object().if_contains("iconName");
  // A missing, empty or non-text name gives null, and showItem then goes on to the title.
  if (!name || !name->is_string() || name->get_string().empty()) return nullptr;
  return awesomeIconWidgetByName(QString::fromStdString(std::string(name->get_string())), itemIconColor(item, fallback),
                                 size);
}

utils::Color toCoreColor(const QColor& color) {
  return utils::Color::fromArgb8(std::uint8_t(color.alpha()), std::uint8_t(color.red()), std::uint8_t(color.green()),
                                 std::uint8_t(color.blue()));
}

ItemIconButton::ItemIconButton(QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(40, 40);
  setCursor(Qt::PointingHandCursor);
  setObjectName(QStringLiteral("itemIconButton"));
}

void ItemIconButton::showItem(const ItemWrapper& item, const std::string& title, QColor glyphColor) {
  // The former glyph goes whatever the new face is: the branch below adds a new child and does not
  // reuse one.
  for (auto* child : findChildren<GlyphIconWidget*>(Qt::FindDirectChildrenOnly)) child->deleteLater();
  QString initials;
  bool placeholder = false;
  if (auto icon = namedItemIcon(item, glyphColor, 20)) {
    // The button becomes the owner through setParent. A child added to a visible parent stays
    // hidden until show is called.
    GlyphIconWidget* glyph = icon.release();
    glyph->setParent(this);
    glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    glyph->resize(20, 20);
    // Centred: (40 - 20) / 2 = 10 px on each side.
    glyph->move(10, 10);
    glyph->show();
  } else if (utils::trimText(title).empty()) {
    // The core's letters for no title ("NO") would read as the word.
    placeholder = true;
  } else {
    initials = QString::fromStdString(utils::twoLettersFromText(title));
  }
  // A glyph leaves both members at their empty values, so going from initials to a glyph also
  // repaints and clears the letters.
  if (initials != initials_ || placeholder != placeholder_) {
    initials_ = initials;
    placeholder_ = placeholder;
    update();
  }
}

void ItemIconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor::fromRgba(style::kHairline), 1));
  const QColor fill = underMouse() ? style::withOpacity(style::kAccent, 0.10)
                                   : style::themedInk(this, QColor::fromRgba(style::kControl));
  p.setBrush(fill);
  // The 1 px outline is centred on the ellipse's edge; half a pixel inward it runs from 0.5 to
  // 39.5 and is not cut off.
  p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  if (!initials_.isEmpty()) {
    QFont font(QStringLiteral("BrownieStencil"));
    font.setPixelSize(16);
    font.setWeight(QFont::Black);
    p.setFont(font);
    // The theme's accent on the theme's control fill: the light accent read
    // 3.9:1 on the dark one.
    p.setPen(style::accentInkOn(this, style::shownOver(fill, style::Palette::of(this).surface), 4.5));
    p.drawText(rect(), Qt::AlignCenter, initials_);
  } else if (placeholder_) {
    p.drawPixmap(
        10, 10,
        materialGlyphPixmap(QStringLiteral("image"), style::withOpacity(style::kAccent, 0.6), 20, devicePixelRatioF()));
  }
}

bool ItemIconButton::event(QEvent* e) {
  // The fill depends on underMouse, so entering and leaving each need a repaint.
  if (e->type() == QEvent::Enter || e->type() == QEvent::Leave) update();
  return QAbstractButton::event(e);
}

}  // namespace ostrel
