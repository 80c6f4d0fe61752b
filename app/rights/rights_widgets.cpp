/*
 * Builds and paints the small controls that rights lists are made of: a button with a menu of
 * levels, badges for explicit and inherited levels, and a card, a banner and an icon box. One pair
 * of functions maps a level to its glyph and colour, and the menu and both badges go through it,
 * so a change there reaches all of them. The badges fix their icons and labels at construction,
 * while the boxes behind them are drawn in paintEvent. User actions leave through callbacks given
 * to the constructors; no control changes its own level or removes itself afterwards.
 */
#include "app/rights/rights_widgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_overflow_menu.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace rights_ui {

// There is no default case, so a compiler that checks switches over enums can point out a level
// added later. Until it gets a case, such a level falls through to the same glyph as none.
QString levelGlyph(ItemRightLevel level) {
  switch (level) {
    case ItemRightLevel::ro:
      return QStringLiteral("visibility");
    case ItemRightLevel::rw:
      return QStringLiteral("edit");
    case ItemRightLevel::none:
      break;
  }
  return QStringLiteral("do_not_disturb_on");
}

// The inherited flag matters for none alone: an explicit block is red, an inherited one grey. The
// other two levels return before the flag is read.
QColor levelColor(ItemRightLevel level, bool inherited) {
  switch (level) {
    case ItemRightLevel::ro:
      return QColor::fromRgba(kAccent);
    case ItemRightLevel::rw:
      return QColor::fromRgba(kGreen);
    case ItemRightLevel::none:
      break;
  }
  return QColor::fromRgba(inherited ? kGrey : kRed);
}

}  // namespace rights_ui

namespace {

using rights_ui::levelColor;
using rights_ui::levelGlyph;

// The label has no parent yet; the layout it is added to hands it to the widget that owns the
// layout.
QLabel* glyph(const QString& name, const QColor& color, int size) {
  auto* label = new QLabel();
  label->setPixmap(materialGlyphPixmap(name, color, size));
  label->setFixedSize(size, size);
  return label;
}

// Opens its own painter on the widget, so it may be called only from that widget's paintEvent,
// with no other painter active on it.
void paintBox(QWidget* widget, const QColor& fill, const QColor& border, qreal radius) {
  QPainter p(widget);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(border, 1));
  p.setBrush(fill);
  // A 1 px pen is centred on its path, so the rectangle is drawn half a pixel inside the edge. On
  // a 100 px wide widget the path runs from 0.5 to 99.5 and the line fills the outermost pixels
  // instead of being half cut off.
  p.drawRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

}  // namespace

// hasExplicit is fixed for the life of the button. After a choice that sets or clears the explicit
// right, the owner has to build a new button for the reset entry to appear or go.
ItemRightTuneMenu::ItemRightTuneMenu(bool hasExplicit, std::function<void(ItemRightMenuChoice)> onChoice,
                                     QWidget* parent)
    : QToolButton(parent), hasExplicit_(hasExplicit), onChoice_(std::move(onChoice)) {
  setObjectName("itemRightTuneMenu");
  setFixedSize(24, 24);
  setCursor(Qt::PointingHandCursor);
  connect(this, &QToolButton::clicked, this, [this] { openMenu(); });
}

void ItemRightTuneMenu::openMenu() {
  // One menu at a time. The menu deletes itself on closing, which clears the QPointer, so this
  // guard lifts without any reset here.
  if (menu_) return;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  auto* menu = new QMenu(this);
  menu->setObjectName("itemRightTuneMenuPopup");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  applyOstrelOverflowMenuStyle(menu);
  menu->setMinimumWidth(190);
  const QColor itemColor = ostrelOverflowMenuItemColor(this);
  if (hasExplicit_) {
    menu->addAction(ostrelOverflowMenuItem(static_cast<int>(ItemRightMenuChoice::reset), "restart_alt",
                                           texts.rightsResetToDefault(), itemColor, menu));
    menu->addSeparator();
  }
  const std::pair<ItemRightMenuChoice, QString> levels[] = {{ItemRightMenuChoice::ro, texts.rightsReadOnly()},
                                                            {ItemRightMenuChoice::rw, texts.rightsReadWrite()},
                                                            {ItemRightMenuChoice::none, texts.rightsBlocked()}};
  for (const auto& [choice, label] : levels) {
    // Relies on each choice being numbered one above its level, so that choice 2 stands for level
    // 1. Reordering either enum still compiles but gives entries the wrong glyph and colour.
    const auto level = static_cast<ItemRightLevel>(static_cast<int>(choice) - 1);
    menu->addAction(
        ostrelOverflowMenuItem(static_cast<int>(choice), levelGlyph(level), label, levelColor(level), menu));
  }
  connect(menu, &QMenu::triggered, this, [this](QAction* action) {
    // The number stored in the action is the choice passed in when the entry was made, so the cast
    // back mirrors the ones above.
    const auto choice = static_cast<ItemRightMenuChoice>(action->data().toInt());
    if (onChoice_) onChoice_(choice);
  });
  // Stored before the popup is shown. popup() returns at once, unlike exec(), so the choice
  // arrives later through the signal connected above.
  menu_ = menu;
  // Both offsets follow from the fixed height of 24: y 28 is 4 px below the button and y -4 is 4
  // px above it. Change them together with the size.
  menu->popup(ostrelOverflowMenuPosition(menu, mapToGlobal(QPoint(0, 28)), window(), mapToGlobal(QPoint(0, -4)).y()));
}

bool ItemRightTuneMenu::event(QEvent* event) {
  // The language is known once the button sits in its window.
  if (event->type() == QEvent::Polish) setToolTip(appTextsOrEnglish(this).rightsEditItemAccess());
  return QToolButton::event(event);
}

// Replaces the tool button's own painting entirely, so an icon or text set on the button would not
// show. The 16 px glyph sits at 4, which is (24 - 16) / 2.
void ItemRightTuneMenu::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(style::withOpacity(rights_ui::kAccent, underMouse() ? 0.18 : 0.10));
  p.drawRoundedRect(QRectF(rect()), 5.7, 5.7);
  p.drawPixmap(4, 4, materialGlyphPixmap("tune", QColor::fromRgba(rights_ui::kAccent), 16, devicePixelRatioF()));
}

// The label for none comes from the caller, while RO and RW are fixed. The remove button only
// reports the click through onRemove, which may be empty; the badge stays until its owner takes it
// away.
RightsLevelBadge::RightsLevelBadge(ItemRightLevel level, std::function<void()> onRemove, const QString& noneLabel,
                                   QWidget* parent)
    : QWidget(parent), level_(level) {
  setObjectName("rightsLevelBadge");
  const QColor color = levelColor(level);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 4, 4, 4);
  row->setSpacing(0);
  row->addWidget(glyph(levelGlyph(level), color, 14));
  row->addSpacing(4);
  text_ = new QLabel(level == ItemRightLevel::ro   ? QStringLiteral("RO")
                     : level == ItemRightLevel::rw ? QStringLiteral("RW")
                                                   : noneLabel);
  text_->setObjectName("rightsBadgeText");
  style::applyText(text_, style::font(11, 700, -0.11), color);
  row->addWidget(text_);
  row->addSpacing(2);
  remove_ = new QToolButton();
  remove_->setObjectName("rightsBadgeRemove");
  remove_->setCursor(Qt::PointingHandCursor);
  remove_->setAutoRaise(true);
  remove_->setIcon(materialGlyphIcon("close", color, 14));
  remove_->setIconSize(QSize(14, 14));
  remove_->setFixedSize(18, 18);
  // The radius of 9 is half the button's 18 px side, which makes the hover tint a circle.
  remove_->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 9px; background: transparent; }"
                                        "QToolButton:hover { background: %1; }")
                             .arg(style::qss(style::withOpacity(color, 0.15))));
  connect(remove_, &QToolButton::clicked, this, [onRemove = std::move(onRemove)] {
    if (onRemove) onRemove();
  });
  row->addWidget(remove_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString RightsLevelBadge::text() const { return text_->text(); }

void RightsLevelBadge::paintEvent(QPaintEvent*) {
  const QColor color = levelColor(level_);
  qreal fill = 0.10;
  // The tint doubles from 0.10 to 0.20 on a dark scheme, and for read-write on either scheme. The
  // scheme is looked up at each paint, so a change shows on the next one.
  if (style::ColorScheme::of(this).dark || level_ == ItemRightLevel::rw) fill = 0.20;
  paintBox(this, style::withOpacity(color, fill), style::withOpacity(color, 0.35), 6);
}

RightsInheritedLevelBadge::RightsInheritedLevelBadge(ItemRightLevel level, const QString& tooltip, QWidget* parent)
    : QWidget(parent), level_(level) {
  setObjectName("rightsInheritedLevelBadge");
  setToolTip(tooltip);
  const QColor color = levelColor(level, true);
  auto* row = new QHBoxLayout(this);
  // The right margin is 8, not the 4 of the explicit badge, because no remove button ends this
  // row.
  row->setContentsMargins(8, 4, 8, 4);
  row->setSpacing(0);
  row->addWidget(glyph("subdirectory_arrow_right", style::withOpacity(color, 0.75), 12));
  row->addSpacing(3);
  row->addWidget(glyph(levelGlyph(level), style::withOpacity(color, 0.75), 13));
  row->addSpacing(4);
  text_ = new QLabel(level == ItemRightLevel::ro   ? QStringLiteral("RO")
                     : level == ItemRightLevel::rw ? QStringLiteral("RW")
                                                   : QStringLiteral("\u2014"));
  text_->setObjectName("rightsBadgeText");
  QFont font = style::font(11, 600, -0.11);
  font.setItalic(true);
  style::applyText(text_, font, style::withOpacity(color, 0.85));
  row->addWidget(text_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString RightsInheritedLevelBadge::text() const { return text_->text(); }

void RightsInheritedLevelBadge::paintEvent(QPaintEvent*) {
  const QColor color = levelColor(level_, true);
  paintBox(this, style::withOpacity(color, style::ColorScheme::of(this).dark ? 0.08 : 0.06),
           style::withOpacity(color, 0.35), 6);
}

RightsCard::RightsCard(QWidget* content, QMargins insets, QWidget* parent) : QWidget(parent) {
  setObjectName("rightsCard");
  auto* layout = new QVBoxLayout(this);
  // The card's margin of 12 below it is part of the widget.
  layout->setContentsMargins(insets.left(), insets.top(), insets.right(), insets.bottom() + 12);
  layout->addWidget(content);
}

void RightsCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The bottom inset is the 12 px margin plus half the pen. In a widget 100 px high the card ends
  // at 87.5, and the shadow, moved down by 1, ends at 88.5 within the margin.
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -12.5);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(style::alpha(style::kShadow, 14)));
  // Painted before the card, which then covers all of the shadow but a thin rim at the lower edge.
  p.drawRoundedRect(card.translated(0, 1), 12, 12);
  p.setPen(QPen(style::withOpacity(palette().color(QPalette::Mid), 0.35), 1));
  p.setBrush(style::ColorScheme::of(this).dark ? palette().color(QPalette::Base) : QColor(Qt::white));
  p.drawRoundedRect(card, 12, 12);
}

RightsInfoBanner::RightsInfoBanner(const QString& message, const QString& glyphName, QWidget* parent)
    : QWidget(parent) {
  setObjectName("rightsInfoBanner");
  auto* row = new QHBoxLayout(this);
  // Outer margin 16 at the sides and 12 below, then 12 inside.
  row->setContentsMargins(28, 12, 28, 24);
  row->setSpacing(10);
  auto* icon = glyph(glyphName, QColor::fromRgba(rights_ui::kAccent), 20);
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* text = new QLabel(message);
  text->setObjectName("rightsInfoBannerText");
  text->setWordWrap(true);
  // The kit's ink on the kit's tint, in its dark value on a dark page.
  style::applyText(text, style::font(13), QColor::fromRgba(style::kText));
  row->addWidget(text, 1);
}

void RightsInfoBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(style::withOpacity(rights_ui::kAccent, 0.20), 1));
  p.setBrush(style::withOpacity(rights_ui::kAccent, 0.12));
  // Must match the layout margins set in the constructor. A widget of 200 by 80 gets a box from x
  // 16.5 to 183.5 and y 0.5 to 67.5, leaving the text 12 px inside it.
  p.drawRoundedRect(QRectF(rect()).adjusted(16.5, 0.5, -16.5, -12.5), 12, 12);
}

RightsIconBox::RightsIconBox(const QString& glyphName, QColor color, int side, int iconSize, QWidget* parent)
    : QWidget(parent), glyph_(glyphName), color_(color), side_(side), iconSize_(iconSize) {
  setFixedSize(side, side);
}

void RightsIconBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(style::withOpacity(color_, 0.12));
  p.drawRoundedRect(QRectF(rect()), 10, 10);
  // Integer division: side 36 with icon 20 gives 8, and 40 with 22 gives 9. An odd difference
  // rounds down, putting the icon half a pixel towards the top left.
  const int at = (side_ - iconSize_) / 2;
  p.drawPixmap(at, at, materialGlyphPixmap(glyph_, color_, iconSize_, devicePixelRatioF()));
}

}  // namespace ostrel

#include "moc_rights_widgets.cpp"
