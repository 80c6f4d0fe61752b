/*
 * Builds a screen for choosing an icon and a colour: a search field, a palette of swatches and a
 * hand-painted, scrolling grid of glyphs. Typing filters the catalogue into a list of pointers
 * that the grid shows. A tapped swatch recolours grid and palette; a tapped cell arrives as an
 * index, is resolved to its entry and goes with the current colour to the callback, after which
 * the screen closes. The grid stores no cell positions: painting, hit testing and scrolling derive
 * them from the window width, viewport and scroll value, so their formulas must agree.
 */
#include "app/icon_picker/icon_picker.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "app/icon_picker/example_icon.h"
#include "app/icon_picker/icons.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/glyphs/icon_fonts.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/texts_when_polished.h"

namespace ostrel {
namespace {

constexpr int kBodyMaxWidth = 600;
// Only decides the number of columns; the cells then share the viewport's real width.
constexpr int kGridCellTarget = 45;
constexpr int kGridGap = 8;
constexpr int kGlyphSize = 24;
constexpr int kSwatchHeight = 48;
constexpr int kSwatchGap = 8;
constexpr int kCheckSize = 20;
constexpr int kFadeMs = 200;

// The lower-cased titles, once: every keystroke filters the whole catalogue.
const QList<QString>& lowerCaseTitles() {
  // Index-aligned with awesomeIcons(): title i belongs to icon i, which filterIconCatalogue()
  // relies on.
  static const QList<QString> titles = [] {
    QList<QString> out;
    out.reserve(awesomeIcons().size());
    for (const ExampleIcon& icon : awesomeIcons()) out.append(icon.title().toLower());
    return out;
  }();
  return titles;
}

}  // namespace

const std::array<QRgb, 16>& iconPickerPalette() { return style::kIconColors; }

// One column per 45 px of window width, counted up to 600 px and held between 4 and 10: 360 gives
// 8, 150 gives 3 and so 4, 600 gives 13 and so 10.
int iconPickerGridColumns(int windowWidth) {
  return std::clamp(std::min(windowWidth, kBodyMaxWidth) / kGridCellTarget, 4, 10);
}

IconPickerColorBlockLayout iconPickerColorBlockLayout(int availableWidth) {
  IconPickerColorBlockLayout layout;
  // Takes as many columns as leave tiles at least 48 px wide, unless the minimum of 4 forces
  // narrower ones. The added gap makes up for the last tile having none after it. Width 360: (344
  // + 8) / 56 = 6 columns, 16 colours in 3 rows, height 3 * 48 + 16 + 2 * 8 = 176.
  layout.columns = std::clamp((std::max(availableWidth - 16, 0) + kSwatchGap) / 56, 4, 8);
  const int count = static_cast<int>(iconPickerPalette().size());
  layout.rows = (count + layout.columns - 1) / layout.columns;
  layout.height = layout.rows * kSwatchHeight + 16 + (layout.rows - 1) * kSwatchGap;
  return layout;
}

// A weighted root mean square of the channels in which green counts most; alpha is ignored. Pure
// blue gives about 86 and is dark, pure red about 139 and pure green about 195, both light.
bool iconPickerColorIsDark(const QColor& color) {
  const double r = color.red(), g = color.green(), b = color.blue();
  // std::round takes halves away from zero.
  return std::round(std::sqrt(0.299 * r * r + 0.587 * g * g + 0.114 * b * b)) < 130;
}

// The result points at the elements of awesomeIcons() instead of copying them, so that list must
// outlive it unchanged. Catalogue order is kept. An empty search yields the whole catalogue, any
// other text the titles that contain it regardless of case; spaces are not trimmed.
QList<const ExampleIcon*> filterIconCatalogue(const QString& search) {
  const QList<ExampleIcon>& icons = awesomeIcons();
  QList<const ExampleIcon*> out;
  if (search.isEmpty()) {
    out.reserve(icons.size());
    for (const ExampleIcon& icon : icons) out.append(&icon);
    return out;
  }
  const QString needle = search.toLower();
  const QList<QString>& titles = lowerCaseTitles();
  for (qsizetype i = 0; i < icons.size(); ++i) {
    if (titles[i].contains(needle)) out.append(&icons[i]);
  }
  return out;
}

// ---- the screen ----

IconPicker::IconPicker(IconPickerParams params, QWidget* parent)
    : QWidget(parent),
      onSelected_(std::move(params.onSelected)),
      color_(params.currentColor.value_or(QColor::fromRgba(kIconPickerDefaultColor))),
      search_(params.currentIconTitle.value_or(QString())) {
  setObjectName("iconPicker");

  auto* column = new QWidget();
  column->setMaximumWidth(kBodyMaxWidth);
  auto* stack = new QVBoxLayout(column);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);

  auto* clear = new QToolButton();
  clear->setObjectName("iconPickerClearSearch");
  clear->setAutoRaise(true);
  clear->setCursor(Qt::PointingHandCursor);
  clear->setIcon(materialGlyphIcon("close", QColor::fromRgba(style::kHintInk), 20));
  searchField_ = new OstrelTextField(OstrelInputDecoration{.suffixIcon = clear});
  searchField_->setObjectName("iconPickerSearch");
  // Set before textChanged is connected, so the starting text does not run setSearch(); the grid
  // gets its first list directly below. With a current icon title the screen therefore opens
  // already filtered by it.
  searchField_->edit()->setText(search_);
  auto* searchRow = new QVBoxLayout();
  searchRow->setContentsMargins(8, 8, 8, 8);
  searchRow->addWidget(searchField_);
  stack->addLayout(searchRow);

  colorBlock_ = new IconColorBlock();
  colorBlock_->setCurrent(color_);
  auto* cardRow = new QVBoxLayout();
  cardRow->setContentsMargins(8, 4, 8, 4);
  cardRow->addWidget(itemSectionCardShell(this, colorBlock_));
  stack->addLayout(cardRow);

  grid_ = new IconGlyphGrid();
  grid_->setColor(color_);
  grid_->setEntries(filterIconCatalogue(search_));
  stack->addWidget(grid_, 1);

  auto* body = new QWidget();
  auto* centre = new QHBoxLayout(body);
  centre->setContentsMargins(0, 0, 0, 0);
  centre->addWidget(column, 1, Qt::AlignHCenter);

  auto* title = new AppLogoScreenTitle(QString());
  SecondaryScreenScaffold::Params frame;
  frame.title = title;
  frame.body = body;
  frame.navTrail = params.breadcrumb;
  // Going back skips onSelected_, so leaving this way reports no choice, even if the colour was
  // changed.
  frame.onBack = [this] { close(); };
  auto* scaffold = new SecondaryScreenScaffold(std::move(frame));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scaffold);

  applyTextsWhenPolished(this, [this, title, clear](const AppLocalizations& texts) {
    title->setTitle(texts.pickAnIcon());
    searchField_->edit()->setPlaceholderText(texts.searchByIconName());
    clear->setToolTip(texts.clearTooltip());
  });

  connect(searchField_->edit(), &QLineEdit::textChanged, this, [this](const QString& text) { setSearch(text); });
  // Clearing the field emits textChanged, and setSearch() then brings back the full catalogue.
  connect(clear, &QToolButton::clicked, this, [this] { searchField_->edit()->clear(); });
  connect(colorBlock_, &IconColorBlock::colorTapped, this, [this](const QColor& color) { onColorChanged(color); });
  connect(grid_, &IconGlyphGrid::tapped, this, [this](int index) {
    if (index >= 0 && index < grid_->entries().size()) select(*grid_->entries()[index]);
  });
}

// Only the display changes here; the colour is reported when an icon is tapped and select() passes
// color_ along.
void IconPicker::onColorChanged(const QColor& color) {
  color_ = color;
  colorBlock_->setCurrent(color);
  grid_->setColor(color);
}

void IconPicker::setSearch(const QString& search) {
  // setEntries() scrolls back to the top, so unchanged text must not get that far.
  if (search == search_) return;
  search_ = search;
  grid_->setEntries(filterIconCatalogue(search_));
}

// Reports the choice first and closes afterwards; once closed_ is set, further taps report
// nothing.
void IconPicker::select(const ExampleIcon& icon) {
  if (closed_) return;
  // Copies: the callback may close what holds this screen.
  const QString title = icon.title();
  const QColor color = color_;
  if (onSelected_) onSelected_(title, color);
  close();
}

void IconPicker::close() {
  if (closed_) return;
  // Set before popping, so a repeated call cannot pop twice. The pop is tied to being the top page
  // because pop() is not told which page to remove.
  closed_ = true;
  if (Navigator* navigator = Navigator::of(this); navigator != nullptr && navigator->isTopPage(this)) {
    navigator->pop();
  }
}

// ---- the glyph grid ----

IconGlyphGrid::IconGlyphGrid(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName("iconGlyphGrid");
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Without tracking, Qt sends move events only while a button is held, and the hover tint would
  // not follow the pointer.
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  setAttribute(Qt::WA_TranslucentBackground);
  verticalScrollBar()->setSingleStep(24);
  useThinScrollBars(this);
}

// The hovered and pressed indices refer to the old list, so they are dropped with it. The scroll
// range depends on the number of entries and has to be recomputed here.
void IconGlyphGrid::setEntries(QList<const ExampleIcon*> entries) {
  entries_ = std::move(entries);
  hovered_ = pressed_ = -1;
  verticalScrollBar()->setValue(0);
  updateScrollRange();
  viewport()->update();
}

void IconGlyphGrid::setColor(const QColor& color) {
  color_ = color;
  viewport()->update();
}

// Goes by the window's width, whereas cellSide() divides the viewport's: a grid narrower than its
// window keeps the column count and gets smaller cells.
int IconGlyphGrid::columns() const { return iconPickerGridColumns(window()->width()); }

int IconGlyphGrid::cellSide() const {
  const int cols = columns();
  // Takes off a gap at both edges and one between neighbouring columns, then shares out the rest:
  // 360 px in 8 columns gives (360 - 16 - 56) / 8 = 36. Pixels lost in the division stay free at
  // the right. The minimum of 1 keeps the side positive in a very narrow viewport.
  return std::max(1, (viewport()->width() - 2 * kGridGap - (cols - 1) * kGridGap) / cols);
}

// In viewport coordinates with the scroll value already taken off, so the top is negative for
// cells scrolled out above. With 8 columns of 36 px, unscrolled, index 10 is row 1, column 2, at x
// 8 + 2 * 44 = 96 and y 8 + 44 = 52.
QRect IconGlyphGrid::cellRect(int index) const {
  const int cols = columns();
  const int side = cellSide();
  const int row = index / cols;
  const int col = index % cols;
  return {kGridGap + col * (side + kGridGap), kGridGap + row * (side + kGridGap) - verticalScrollBar()->value(), side,
          side};
}

// Scrolls just far enough to show the cell with a gap beside it and leaves a fully visible cell
// alone. At scroll value 100, a cell whose top is at -20 gives 100 - 20 - 8 = 72, which puts its
// top at 8. The scroll bar limits the value to its range.
void IconGlyphGrid::ensureVisible(int index) {
  const QRect cell = cellRect(index);
  if (cell.top() < 0) {
    verticalScrollBar()->setValue(verticalScrollBar()->value() + cell.top() - kGridGap);
  } else if (cell.bottom() > viewport()->height()) {
    verticalScrollBar()->setValue(verticalScrollBar()->value() + cell.bottom() - viewport()->height() + kGridGap);
  }
}

// The inverse of cellRect(), with -1 where there is no entry. With 8 columns of 36 px, unscrolled,
// point (100, 60) becomes x 92 and y 52, thus column 2, row 1, index 10.
int IconGlyphGrid::indexAt(const QPoint& point) const {
  const int cols = columns();
  const int side = cellSide();
  const int x = point.x() - kGridGap;
  const int y = point.y() + verticalScrollBar()->value() - kGridGap;
  // Must come before the divisions: they truncate towards zero, so -3 / 44 would count as column
  // 0.
  if (x < 0 || y < 0) return -1;
  const int col = x / (side + kGridGap);
  const int row = y / (side + kGridGap);
  // The gaps between cells belong to no cell.
  if (col >= cols || x % (side + kGridGap) >= side || y % (side + kGridGap) >= side) return -1;
  const int index = row * cols + col;
  return index < entries_.size() ? index : -1;
}

// Needed whenever the entries or the viewport size change. The content height matches cellRect():
// 20 entries in 8 columns of 36 px make 3 rows and 16 + 108 + 16 = 140 px, so a viewport 100 px
// high scrolls from 0 to 40.
void IconGlyphGrid::updateScrollRange() {
  const int cols = columns();
  const int side = cellSide();
  const int rows = static_cast<int>((entries_.size() + cols - 1) / cols);
  const int content = rows == 0 ? 0 : 2 * kGridGap + rows * side + (rows - 1) * kGridGap;
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
}

void IconGlyphGrid::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  const int cols = columns();
  const int side = cellSide();
  const int stride = side + kGridGap;
  const int scroll = verticalScrollBar()->value();
  // Limits painting to the rows that can touch the viewport: with a stride of 44, scroll value 100
  // and a height of 200, rows 2 to 6.
  const int firstRow = std::max(0, (scroll - kGridGap) / stride);
  const int lastRow = (scroll + viewport()->height()) / stride;
  const QColor shadow(0, 0, 0, 36);
  const QColor surface = QColor::fromRgba(style::kSurface);
  for (int row = firstRow; row <= lastRow; ++row) {
    for (int col = 0; col < cols; ++col) {
      const int index = row * cols + col;
      // Indices rise in painting order, so the first one past the end finishes both loops.
      if (index >= entries_.size()) return;
      const QRectF cell = cellRect(index);
      // A card of low elevation: a soft edge below, then the surface.
      p.setPen(Qt::NoPen);
      p.setBrush(shadow);
      p.drawRoundedRect(cell.translated(0, 1).adjusted(-0.5, 0, 0.5, 0.5), 4, 4);
      p.setBrush(surface);
      p.drawRoundedRect(cell, 4, 4);
      if (index == pressed_ || index == hovered_) {
        p.setBrush(QColor::fromRgba(index == pressed_ ? style::alpha(style::kAccent, 0x33) : style::kAccentTint));
        p.drawRoundedRect(cell, 4, 4);
      }
      const IconGlyph& glyph = entries_[index]->iconData();
      // The glyph keeps its size whatever the cell measures; only its centre follows the cell.
      const QRectF square(cell.center().x() - kGlyphSize / 2.0, cell.center().y() - kGlyphSize / 2.0, kGlyphSize,
                          kGlyphSize);
      paintIconGlyph(p, square, glyph.font, glyph.codePoint, color_,
                     glyph.mirrored && layoutDirection() == Qt::RightToLeft);
    }
  }
}

void IconGlyphGrid::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // A new width changes the cell side and perhaps the column count, a new height the visible
  // share, and the range depends on all of them.
  updateScrollRange();
}

void IconGlyphGrid::mouseMoveEvent(QMouseEvent* event) {
  const int index = indexAt(event->position().toPoint());
  // Repaints only when the pointer enters another cell or a gap, not for each move within a cell.
  if (index != hovered_) {
    hovered_ = index;
    viewport()->setCursor(index >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    viewport()->update();
  }
}

void IconGlyphGrid::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  // The press is only remembered and tinted; whether it is a tap is decided on release.
  pressed_ = indexAt(event->position().toPoint());
  viewport()->update();
}

void IconGlyphGrid::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
  const int index = indexAt(event->position().toPoint());
  // The test for a valid index is needed because a press and a release that both miss the cells
  // would match as -1 and -1.
  const bool tap = index >= 0 && index == pressed_;
  pressed_ = -1;
  viewport()->update();
  // Emitted last, after the state is reset, because the slot in IconPicker closes the screen.
  if (tap) emit tapped(index);
}

void IconGlyphGrid::leaveEvent(QEvent* event) {
  hovered_ = -1;
  viewport()->update();
  QAbstractScrollArea::leaveEvent(event);
}

bool IconGlyphGrid::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int index = indexAt(help->pos());
    if (index >= 0) {
      // The rectangle passed along makes Qt hide the tip once the pointer leaves this cell, so a
      // neighbour's title can replace it.
      QToolTip::showText(help->globalPos(), entries_[index]->title(), viewport(), cellRect(index));
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  // Leaving the viewport clears the hover here; leaveEvent() does the same for the scroll area as
  // a whole.
  if (event->type() == QEvent::Leave) {
    hovered_ = -1;
    viewport()->update();
  }
  return QAbstractScrollArea::viewportEvent(event);
}

// ---- the palette ----

IconColorSwatch::IconColorSwatch(QColor color, QWidget* parent)
    : QWidget(parent), color_(color), fade_(new QVariantAnimation(this)) {
  setObjectName("iconColorSwatch");
  setCursor(Qt::PointingHandCursor);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  QColor shadowColor = color;
  shadowColor.setAlphaF(0.35);
  shadow->setColor(shadowColor);
  shadow->setOffset(0, 2);
  shadow->setBlurRadius(3);
  setGraphicsEffect(shadow);
  fade_->setDuration(kFadeMs);
  // Storing the value at each step also gives setSelected() the point from which to reverse a
  // running fade.
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    markOpacity_ = value.toReal();
    update();
  });
}

void IconColorSwatch::setSelected(bool selected) {
  // IconColorBlock::setCurrent() calls this on all swatches, so one whose state stays the same
  // must not restart its fade.
  if (selected == selected_) return;
  selected_ = selected;
  fade_->stop();
  // Starts from the opacity reached so far, so a change in mid-fade does not jump: deselected at
  // 0.6, the mark fades from 0.6 to 0.
  fade_->setStartValue(markOpacity_);
  fade_->setEndValue(selected ? 1.0 : 0.0);
  fade_->start();
  update();
}

void IconColorSwatch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF tile = QRectF(rect()).adjusted(2, 2, -2, -2);
  p.setPen(Qt::NoPen);
  p.setBrush(color_);
  p.drawRoundedRect(tile, 8, 8);
  // The white frame follows selected_ at once, while the check mark below follows markOpacity_ and
  // so can outlast the frame during the fade.
  if (selected_) {
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(tile.adjusted(1, 1, -1, -1), 7, 7);
  }
  if (markOpacity_ > 0) {
    if (const std::optional<char32_t> check = materialCodePoint(u"check")) {
      // Set after the tile and frame are drawn, so only the check mark is translucent.
      p.setOpacity(markOpacity_);
      const QRectF square(tile.center().x() - kCheckSize / 2.0, tile.center().y() - kCheckSize / 2.0, kCheckSize,
                          kCheckSize);
      paintIconGlyph(p, square, IconFont::MaterialIcons, *check,
                     iconPickerColorIsDark(color_) ? QColor(Qt::white) : QColor(Qt::black));
    }
  }
}

void IconColorSwatch::mouseReleaseEvent(QMouseEvent* event) {
  // Qt sends the release to the widget that took the press, even when the pointer has moved off
  // it; the position test lets the user drag away to cancel.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit tapped(color_);
}

IconColorBlock::IconColorBlock(QWidget* parent) : QWidget(parent) {
  setObjectName("iconColorBlock");
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The height depends on how many rows the width allows, so the parent layout has to ask
  // heightForWidth().
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // The swatches are in no layout; resizeEvent() places them by their position in swatches_, which
  // is palette order.
  for (QRgb rgba : iconPickerPalette()) {
    auto* swatch = new IconColorSwatch(QColor::fromRgba(rgba), this);
    connect(swatch, &IconColorSwatch::tapped, this, &IconColorBlock::colorTapped);
    swatches_.append(swatch);
  }
}

void IconColorBlock::setCurrent(const QColor& color) {
  // All four components must match: a colour outside the palette marks none.
  for (IconColorSwatch* swatch : swatches_) swatch->setSelected(swatch->color().rgba() == color.rgba());
}

int IconColorBlock::heightForWidth(int width) const { return iconPickerColorBlockLayout(width).height; }

// Assumes the full body width less 8 px on either side, the card row's margins in IconPicker: 584
// px gives 8 columns, 2 rows and a height of 120.
QSize IconColorBlock::sizeHint() const { return {kBodyMaxWidth - 16, heightForWidth(kBodyMaxWidth - 16)}; }

void IconColorBlock::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const IconPickerColorBlockLayout layout = iconPickerColorBlockLayout(width());
  // What remains after the margins and gaps is shared equally: at width 360 with 6 columns, (360 -
  // 16 - 40) / 6 = 50.
  const int tileWidth = std::max(1, (width() - 16 - (layout.columns - 1) * kSwatchGap) / layout.columns);
  for (int i = 0; i < swatches_.size(); ++i) {
    const int row = i / layout.columns;
    const int col = i % layout.columns;
    swatches_[i]->setGeometry(8 + col * (tileWidth + kSwatchGap), 8 + row * (kSwatchHeight + kSwatchGap), tileWidth,
                              kSwatchHeight);
  }
  // Changing the height brings another resizeEvent(); the comparison ends the repetition once the
  // height fits the width.
  if (height() != layout.height) setFixedHeight(layout.height);
}

}  // namespace ostrel

#include "moc_icon_picker.cpp"
