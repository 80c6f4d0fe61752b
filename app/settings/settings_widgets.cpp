/*
 * Builds the pieces that settings pages are put together from: cards, titles, notes, text fields,
 * a danger panel, switch rows and a dropdown. The free functions return widgets without a parent,
 * so whoever places the result in a layout gives it its owner. Larger pieces are made of smaller
 * ones: the danger panel uses the title row, which uses the icon tile, and the switch row takes
 * its subtitle from the description label. The dropdown is drawn in two places: its own paint
 * event draws the closed face, and an item delegate draws each row of the open list.
 */
#include "app/settings/settings_widgets.h"

#include <QAbstractItemView>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_switch.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/plain_tool_tip.h"

namespace ostrel::settings_ui {
namespace {

constexpr int kRowHeight = 52;
// Shared by the list rows, the switch titles and the closed dropdown, so a change here shows in
// all three.
constexpr QRgb kPlainInk = style::kText;

QLabel* glyphLabel(const QString& glyph, QColor color, int size, QSize box) {
  auto* label = new QLabel();
  label->setPixmap(materialGlyphPixmap(glyph, color, size));
  label->setFixedSize(box);
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet("background: transparent;");
  return label;
}

// One row of the open list: a 28 px tile with the icon (filled accent when
// selected), the label cut with an ellipsis, a check mark after the current one.
class ChoiceDelegate : public QStyledItemDelegate {
 public:
  explicit ChoiceDelegate(QComboBox* combo) : QStyledItemDelegate(combo), combo_(combo) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The base width covers the label; the extra 80 px make room for the tile, the gaps and the
    // check mark that paint() adds around it.
    return {QStyledItemDelegate::sizeHint(option, index).width() + 80, kRowHeight};
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // Compared with the combo's current index, not the view's highlight, so the filled tile and
    // the check mark stay on the chosen row while the pointer moves over others.
    const bool selected = index.row() == combo_->currentIndex();
    const QRect r = option.rect;
    if (option.state & QStyle::State_MouseOver) p->fillRect(r, style::withOpacity(style::kAccent, 0.06));
    const QRect tile(r.left() + 12, r.center().y() - 14, 28, 28);
    QPainterPath tilePath;
    tilePath.addRoundedRect(tile, 8, 8);
    p->fillPath(tilePath, selected ? QColor::fromRgba(style::kAccent) : QColor::fromRgba(style::kAccentTint));
    const QString glyph = index.data(ChoiceDropdown::kGlyphRole).toString();
    // The 28 px tile less 5 px on each side leaves 18 px, the glyph's size. The pixmap is made for
    // the painter's pixel ratio so it stays sharp on scaled screens.
    p->drawPixmap(tile.adjusted(5, 5, -5, -5),
                  materialGlyphPixmap(glyph, selected ? QColor(Qt::white) : QColor::fromRgba(style::kAccent), 18,
                                      p->device()->devicePixelRatioF()));
    const int checkRoom = selected ? 32 : 8;
    // QRect::right() is the last pixel inside, so in a 300 px row starting at 0 the tile ends at
    // 39 and the text starts at 51. The label then gets 240 px, or 216 px on the selected row,
    // which keeps 32 px free for the check mark.
    QRect text(tile.right() + 12, r.top(), r.right() - tile.right() - 12 - checkRoom, r.height());
    const QFont font = style::font(14, selected ? 600 : 500);
    p->setFont(font);
    p->setPen(style::themedInk(combo_->view(), QColor::fromRgba(kPlainInk)));
    // Measured with the font that was just set: the selected row's heavier weight can need the
    // ellipsis sooner.
    p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width()));
    if (selected) {
      p->drawPixmap(
          QRect(r.right() - 28, r.center().y() - 9, 18, 18),
          materialGlyphPixmap("check", QColor::fromRgba(style::kAccent), 18, p->device()->devicePixelRatioF()));
    }
    // The view uses one painter for its rows; without this the pen, font and antialiasing would
    // carry over to the next one.
    p->restore();
  }

 private:
  QComboBox* combo_;
};

}  // namespace

// The inner column becomes the parent of each child, so a widget can stand in one card only.
// Children appear from top to bottom in list order.
QWidget* sectionCard(const QWidget* context, const QList<QWidget*>& children, int spacing) {
  auto* inner = new QWidget();
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(spacing);
  for (QWidget* child : children) column->addWidget(child);
  return itemSectionCardShell(context, inner);
}

QWidget* sectionIcon(const QString& glyph, QColor color, QColor background) {
  auto* tile = new QLabel();
  tile->setObjectName("settingsSectionIcon");
  tile->setPixmap(materialGlyphPixmap(glyph, color, 24));
  tile->setFixedSize(40, 40);
  tile->setAlignment(Qt::AlignCenter);
  tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;").arg(style::qss(background)));
  return tile;
}

// An invalid titleColor selects the default title ink. The label takes all the width the fixed 40
// px icon leaves, and wraps within it.
QWidget* titleRow(const QString& glyph, const QString& title, QColor color, QColor background, QColor titleColor) {
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addWidget(sectionIcon(glyph, color, background));
  auto* label = new QLabel(title);
  label->setObjectName("settingsCardTitle");
  label->setWordWrap(true);
  style::applyText(label, style::font(16, 600), titleColor.isValid() ? titleColor : QColor::fromRgba(style::kTitleInk));
  layout->addWidget(label, 1);
  return row;
}

// Plain text is forced because QLabel would otherwise guess, and could render a text holding tags
// as markup.
QLabel* description(const QString& text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  style::applyText(label, style::font(13), QColor::fromRgba(style::kHintInk));
  return label;
}

// Starts from the font description() has set and changes only the slant, so both keep the same
// size.
QLabel* note(const QString& text) {
  QLabel* label = description(text);
  QFont font = label->font();
  font.setItalic(true);
  label->setFont(font);
  return label;
}

OstrelTextField* textField(const QString& prefixGlyph, const QString& label, const QString& hint) {
  OstrelInputDecoration decoration{.labelText = label, .hintText = hint};
  // An empty glyph name leaves the decoration without a prefix icon.
  if (!prefixGlyph.isEmpty())
    decoration.prefixIcon = glyphLabel(prefixGlyph, style::Palette::of(nullptr).glyph, 22, QSize(40, 40));
  return new OstrelTextField(decoration);
}

// A press goes straight to onPressed; the zone asks for no confirmation of its own.
QWidget* dangerZone(const QString& objectName, const QString& title, const QString& text, const QString& buttonText,
                    const char* buttonName, std::function<void()> onPressed) {
  auto* zone = new QFrame();
  zone->setObjectName(objectName);
  // Drawn from the desktop's theme: the zone is built before it has a page.
  const style::Palette palette = style::Palette::of(zone);
  // Half the danger tint on white in the light theme (it stands on the
  // page's blue); the see-through tint itself over a dark page.
  const QColor tint = palette.dangerTint;
  // Each channel is averaged with white, so 0.8 becomes 0.9. The result is opaque, as fromRgbF
  // defaults to full alpha.
  const QColor fill =
      palette.dark ? tint : QColor::fromRgbF((tint.redF() + 1) / 2, (tint.greenF() + 1) / 2, (tint.blueF() + 1) / 2);
  // The id selector keeps the fill and border off the labels inside. objectName therefore has to
  // be usable as a style sheet id, or the rule does not match.
  zone->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 20px; }")
                          .arg(objectName, style::qss(fill), style::qss(palette.dangerEdge)));
  auto* column = new QVBoxLayout(zone);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(12);
  column->addWidget(titleRow("warning_amber", title, palette.onDangerTint,
                             style::withOpacity(palette.dangerEdge, palette.dark ? 0.3 : 0.5), palette.onDangerTint));
  // Escaped rich text only for the 1.35 line height.
  auto* sentence = new QLabel(QStringLiteral("<div style=\"line-height:135%\">%1</div>").arg(text.toHtmlEscaped()));
  sentence->setObjectName("dangerZoneText");
  sentence->setTextFormat(Qt::RichText);
  sentence->setWordWrap(true);
  sentence->setStyleSheet("background: transparent; border: none;");
  style::applyText(sentence, style::font(14), palette.onDangerTint);
  column->addWidget(sentence);
  auto* button = new QPushButton(plainButtonText(buttonText));
  button->setObjectName(buttonName);
  button->setCursor(Qt::PointingHandCursor);
  button->setMinimumHeight(style::kButtonMinHeight);
  button->setIcon(materialGlyphIcon("delete_forever", QColor(Qt::white), 18));
  button->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px; font-size: 14px;"
                     " font-weight: 600;"
                     " padding: 0 16px; } QPushButton:hover { background: %2; }")
          .arg(style::qss(style::kErrorRed), style::qss(QColor::fromRgba(style::kErrorRed).darker(106))));
  // The callback lives in the connection and goes away with the button. Calling an empty
  // std::function would throw, hence the check.
  QObject::connect(button, &QPushButton::clicked, button, [onPressed = std::move(onPressed)] {
    if (onPressed) onPressed();
  });
  column->addWidget(button);
  return zone;
}

SwitchRow::SwitchRow(const QString& title, const QString& subtitle, bool on, std::function<void(bool)> onToggled) {
  setObjectName("settingsSwitchRow");
  auto* titleLabel = new QLabel(title);
  titleLabel->setObjectName("settingsSwitchTitle");
  titleLabel->setWordWrap(true);
  style::applyText(titleLabel, style::font(14, 500), QColor::fromRgba(kPlainInk));
  // An empty subtitle is passed on as a null label rather than as a blank line.
  switch_ =
      layOutSwitchRow(this, titleLabel, subtitle.isEmpty() ? nullptr : description(subtitle), on, std::move(onToggled));
}

Dropdown::Dropdown(const QString& prefixGlyph, const QList<DropdownChoice>& choices, const QVariant& current,
                   std::function<void(const QVariant&)> onChosen)
    : ChoiceDropdown(choices, current, std::move(onChosen), nullptr), prefixGlyph_(prefixGlyph) {
  setObjectName("settingsDropdown");
  // The delegate reads the current index back from this combo and has it as its parent, so it does
  // not outlive the pointer it keeps.
  setItemDelegate(new ChoiceDelegate(this));
}

// Replaces the combo's own painting. The icon is the fixed prefix glyph, not that of the chosen
// entry, and a null pixmap stands for none. It is made anew on each paint, so it follows the
// current palette and pixel ratio.
void Dropdown::paintEvent(QPaintEvent*) {
  const QPixmap glyph = prefixGlyph_.isEmpty() ? QPixmap()
                                               : materialGlyphPixmap(prefixGlyph_, style::Palette::of(this).glyph, 22,
                                                                     devicePixelRatioF());
  paintKitDropdown(this, glyph, currentText(), style::font(14), QColor::fromRgba(kPlainInk));
}

}  // namespace ostrel::settings_ui

#include "moc_settings_widgets.cpp"
