/*
 * Paints the tappable rows of a pane and builds the scrolling column that holds them. A row gets a
 * Look from ordinary() or danger(), keeps it, and measures and paints itself from that. The column
 * appends heading, sections and notes to one vertical layout, so the order of the calls is the
 * order on screen. Its sections are recognised later by their object name, which makes that name
 * part of the spacing logic.
 */
#include "app/ui/widgets/pane_action_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/line_height_label.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

constexpr int kRowPaddingH = 10;
constexpr int kRowPaddingV = 8;
constexpr int kLabelPx = 14;
constexpr int kHeadingPx = 20;
constexpr int kHeadingTop = 8;
constexpr int kHeadingBottom = 24;
constexpr int kCountGap = 9;
constexpr int kCardPadding = 12;

// Asked for at paint time, so the ink follows the scheme the row finds around it at that moment.
QColor ordinaryInk(const QWidget* context) {
  const auto scheme = style::ColorScheme::of(context);
  return scheme.dark ? scheme.onSurface : QColor::fromRgba(style::kTitleInk);
}

}  // namespace

QColor paneSecondaryTextColor(const QWidget* context) {
  // On a dark page the dark palette's muted ink: a desktop's own text dimmed
  // to 60 % is too faint where that text is grey (qt6ct's waves, 3.8:1).
  const style::Palette inks = style::Palette::of(context);
  if (inks.dark) return inks.muted;
  return style::withOpacity(style::ColorScheme::of(context).onSurface, 0.6);
}

PaneActionRow::PaneActionRow(Look look, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), look_(std::move(look)) {
  // The parameter has been moved from, so the label is read from look_ from here on.
  setText(look_.label);
  setAccessibleName(look_.label);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);  // repainted as the pointer enters and leaves
  setFont(style::font(kLabelPx));
  // The width stretches with the column while the height stays at the hint: a 30 px tile and 8 px
  // above and below, 46 px.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // An empty onTap is allowed: the row still reacts to the pointer, but a tap does nothing.
  connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
}

void PaneActionRow::setLabel(const QString& label) {
  // The label is held three times: look_ is what gets measured and painted, the button text and
  // the accessible name are copies. Change them together.
  look_.label = label;
  setText(label);
  setAccessibleName(label);
  // The hinted width depends on the label, so the layout has to ask again.
  updateGeometry();
  update();
}

PaneActionRow::Look PaneActionRow::ordinary(const QString& icon, const QString& label) {
  // The last colour is left invalid on purpose: paintEvent() then picks the ordinary ink itself.
  return {icon, label, QColor::fromRgba(style::kAccentTint), QColor::fromRgba(style::kAccent), QColor()};
}

PaneActionRow::Look PaneActionRow::danger(const QString& icon, const QString& label) {
  // Built before the row has a page: the desktop's theme decides.
  const QColor ink = style::themedInk(nullptr, QColor::fromRgba(kPaneDangerInk));
  // Icon and label share one ink. It is valid, so paintEvent() uses it as it stands and never
  // falls back to the ordinary one.
  return {icon, label, style::themedInk(nullptr, QColor::fromRgba(kPaneDangerTile)), ink, ink};
}

// 10 + 30 + 8 + 10 = 58 px around the label: a label 100 px wide gives a hint of 158 by 46.
QSize PaneActionRow::sizeHint() const {
  const int textWidth = fontMetrics().horizontalAdvance(look_.label);
  return {kRowPaddingH * 2 + kTile + kGap + textWidth, kTile + kRowPaddingV * 2};
}

// Leaves the label out, so a long one cannot force the pane wider; paintEvent() shortens it with
// an ellipsis instead.
QSize PaneActionRow::minimumSizeHint() const { return {kRowPaddingH * 2 + kTile + kGap, kTile + kRowPaddingV * 2}; }

void PaneActionRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Pressed is tested first, because the pointer is normally still over the row while the button
  // is down.
  const qreal tint = isDown() ? 0.12 : (underMouse() ? 0.08 : 0.04);
  p.setPen(Qt::NoPen);
  p.setBrush(style::withOpacity(style::kAccent, tint));
  p.drawRoundedRect(QRectF(rect()), kRadius, kRadius);

  const QRectF tile(kRowPaddingH, (height() - kTile) / 2.0, kTile, kTile);
  p.setBrush(look_.tile);
  p.drawRoundedRect(tile, 8, 8);
  // Rendered for this screen's pixel ratio, so the glyph stays sharp on a scaled display.
  const QPixmap glyph = materialGlyphPixmap(look_.icon, look_.iconColor, kIcon, devicePixelRatioF());
  p.drawPixmap(QPointF(tile.center().x() - kIcon / 2.0, tile.center().y() - kIcon / 2.0), glyph);

  p.setPen(look_.labelColor.isValid() ? look_.labelColor : ordinaryInk(this));
  p.setFont(font());
  // The text starts at 10 + 30 + 8 = 48 and stops 10 short of the right edge: 242 px in a row 300
  // wide.
  const QRect text = rect().adjusted(kRowPaddingH + kTile + kGap, 0, -kRowPaddingH, 0);
  p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
             fontMetrics().elidedText(look_.label, Qt::ElideRight, text.width()));
}

PaneColumn::PaneColumn(QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("paneScroll");
  scroll->setFrameShape(QFrame::NoFrame);
  // The page follows the viewport's width; without this it would keep its own size and the
  // centring below would have no room to work in.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(thinVerticalScrollBarStyle());
  scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll);

  // The column keeps at most 600 px in the middle of whatever width it gets.
  auto* page = new QWidget();
  auto* centre = new QHBoxLayout(page);
  centre->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget(page);
  content->setObjectName("paneContent");
  content->setMaximumWidth(kMaxWidth);
  // Only the vertical alignment is given, so the content still widens up to its maximum. A 900 px
  // page leaves 150 px on either side. Aligned to the top, a short column keeps its natural height
  // and is not spread over the pane.
  centre->addWidget(content, 1, Qt::AlignTop);
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  // setWidget() takes ownership of the page and switches its auto-fill on, so the page's own
  // setting has to come after this call.
  scroll->setWidget(page);
  // The scroll area fills what it holds with the window's grey: the pane lies
  // on its card, which must show through as the one background.
  page->setAutoFillBackground(false);
}

// The pane must not have a layout yet, as a widget accepts only one. The column becomes the pane's
// child and is deleted with it.
PaneColumn* PaneColumn::fill(QWidget* pane) {
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* column = new PaneColumn(pane);
  layout->addWidget(column);
  return column;
}

QLabel* PaneColumn::addHeading(const QString& text, const QString& countLine) {
  column_->addSpacing(kHeadingTop);
  auto* heading = new QLabel(text);
  heading->setObjectName("paneHeading");
  heading->setTextFormat(Qt::PlainText);
  heading->setAlignment(Qt::AlignHCenter);
  heading->setWordWrap(true);
  // The kit's accent, not the desktop's highlight: a dark desktop's highlight
  // is often as dark as the pane (qt6ct's deep blue on its grey, 1.01:1). Large
  // text: 3:1 on the pane.
  style::applyText(heading, style::font(kHeadingPx, 600),
                   style::accentInkOn(this, ostrelMainScreenBackground(this), 3.0));
  column_->addWidget(heading);
  // Null, the default argument, means no count line; an empty string that is not null still adds
  // the label and its gap.
  if (!countLine.isNull()) {
    column_->addSpacing(kCountGap);
    auto* count = new QLabel(countLine);
    count->setObjectName("paneCountLine");
    count->setTextFormat(Qt::PlainText);
    count->setAlignment(Qt::AlignHCenter);
    style::applyText(count, style::font(kLabelPx), paneSecondaryTextColor(this));
    column_->addWidget(count);
  }
  column_->addSpacing(kHeadingBottom);
  return heading;
}

// Takes the rows over through the layout and returns the outermost widget of the section, which is
// the card shell when asCard is set.
QWidget* PaneColumn::addSection(const QList<PaneActionRow*>& rows, bool asCard) {
  auto* section = new QWidget();
  auto* layout = new QVBoxLayout(section);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kRowGap);
  for (PaneActionRow* row : rows) layout->addWidget(row);
  if (asCard) {
    section->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    // From here on the variable means the shell, so the name, the spacing and the return value
    // below apply to the whole card.
    section = itemSectionCardShell(this, section);
  }
  section->setObjectName("paneSection");
  // Sections stand 16 apart; the first follows the heading's own space.
  bool first = true;
  // Spacers have no widget and are skipped. The new section is not in the column yet, so it cannot
  // find itself: the first call adds no gap, the second adds 16 px, also when a note stands
  // between the two.
  for (int i = 0; i < column_->count(); ++i) {
    if (QWidget* w = column_->itemAt(i)->widget(); w && w->objectName() == "paneSection") first = false;
  }
  if (!first) column_->addSpacing(kSectionGap);
  column_->addWidget(section);
  return section;
}

QLabel* PaneColumn::addNote(const QString& text, qreal lineHeight) {
  QLabel* note = nullptr;
  if (lineHeight > 1.0) {
    // The label wants its line height in pixels: a factor of 1.5 gives 14 * 1.5 = 21.
    note = new LineHeightLabel(text, static_cast<int>(std::lround(kLabelPx * lineHeight)));
  } else {
    note = new QLabel(text);
    note->setWordWrap(true);
  }
  note->setTextFormat(Qt::PlainText);
  note->setAlignment(Qt::AlignHCenter);
  style::applyText(note, style::font(kLabelPx), paneSecondaryTextColor(this));
  column_->addWidget(note);
  return note;
}

void PaneColumn::addSpacing(int px) { column_->addSpacing(px); }

}  // namespace ostrel

#include "moc_pane_action_row.cpp"
