/*
 * Shows a value as numbered character cells in a modal dialog, so it can be copied by eye.
 * showTypeOnDeviceDlg builds the title, the grid and the scroll area around it, then waits until
 * the modal layer completes. Width drives the layout: fit() derives it from the window and hands
 * it to the grid, which works out rows, heights and cell positions from it on demand and caches
 * none of them. Painting and measuring share the same helpers, so the height reserved for a row
 * matches what is drawn in it.
 */
#include "app/item/type_on_device_dialog.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/utils/secret_text.h"
#include "core/crypto/secure_bytes.h"
#include "core/utils/type_on_device_layout.h"

namespace ostrel {

namespace {

constexpr double kTypeDialogHeightShare = 0.55;
// Drawn in place of the cells when the value is empty.
const QString kEmptyMark = QStringLiteral("—");
// Each cell, top to bottom: its number, the character, the hint if any.
constexpr int kNumberPx = 11;
constexpr int kCharacterPx = 22;
constexpr int kHintPx = 9;
constexpr int kEmptyMarkPx = 16;
constexpr qreal kNumberGap = 4;
constexpr qreal kHintGap = 2;
// A hint line takes 9 * 1.15 = 10.35 px, so a two-line hint with its gap adds 2 + 20.7 = 22.7 px
// to its row.
constexpr qreal kHintLineHeightFactor = 1.15;
constexpr int kHintMaxLines = 2;

// Monospace, so digits line up (Qt 6.4 has no font-feature switch for "tnum").
QFont monoFont(int px, int weight = 400) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(px);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

QFont hintFont() { return style::font(kHintPx, 500); }
qreal hintLineHeight() { return kHintPx * kHintLineHeightFactor; }
qreal numberLineHeight() { return QFontMetricsF(monoFont(kNumberPx)).height(); }
qreal characterLineHeight() { return QFontMetricsF(monoFont(kCharacterPx, 600)).height(); }

// The switch has no default: `none` breaks out of it and reaches the empty string at the end,
// which callers read as "no hint".
QString hintText(const AppLocalizations& texts, TypeOnDeviceHint hint) {
  switch (hint) {
    case TypeOnDeviceHint::digitZero:
      return texts.typeOnDeviceDigitZero();
    case TypeOnDeviceHint::letterCapitalO:
      return texts.typeOnDeviceLetterCapitalO();
    case TypeOnDeviceHint::letterSmallO:
      return texts.typeOnDeviceLetterSmallO();
    case TypeOnDeviceHint::digitOne:
      return texts.typeOnDeviceDigitOne();
    case TypeOnDeviceHint::lowerL:
      return texts.typeOnDeviceLowerL();
    case TypeOnDeviceHint::capitalI:
      return texts.typeOnDeviceCapitalI();
    case TypeOnDeviceHint::pipe:
      return texts.typeOnDevicePipe();
    case TypeOnDeviceHint::space:
      return texts.typeOnDeviceSpace();
    case TypeOnDeviceHint::lineBreak:
      return texts.typeOnDeviceLineBreak();
    case TypeOnDeviceHint::none:
      break;
  }
  return {};
}

// The content box: exactly the grid's width, at most 55 % of the window tall.
class TypeOnDeviceContent : public QScrollArea {
 public:
  // setWidget makes the scroll area the owner of the grid. fit() comes last because it measures
  // the grid and then fixes this box's own size.
  TypeOnDeviceContent(TypeOnDeviceGrid* grid, QWidget* window) : grid_(grid), window_(window) {
    setObjectName(QStringLiteral("typeOnDeviceContent"));
    setWidget(grid);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    useThinScrollBars(this);
    fit();
  }
  // The grid must get its new width first, since its height depends on how many cells fit in a
  // row. In a window 1000 px tall the limit is 550: a grid of 300 px gives a box of 300, one of
  // 700 gives 550 and scrolls.
  void fit() {
    if (!window_) return;
    const int width = static_cast<int>(contentWidthForScreen(window_->width()));
    grid_->setContentWidth(width);
    setFixedWidth(width);
    setFixedHeight(std::min(grid_->sizeHint().height(), static_cast<int>(window_->height() * kTypeDialogHeightShare)));
  }

 private:
  TypeOnDeviceGrid* grid_;
  // Guarded, so that fit() does nothing once the window is gone.
  QPointer<QWidget> window_;
};

}  // namespace

// The characters must be in place before setContentWidth, whose size calculation counts them. The
// caller's `text` is left as it is.
TypeOnDeviceGrid::TypeOnDeviceGrid(const QString& text, qreal width, QWidget* parent) : QWidget(parent), width_(width) {
  setObjectName(QStringLiteral("typeOnDeviceGrid"));
  // The value is shown in clear: every copy made on the way to the cells is
  // wiped before it is freed.
  QByteArray utf8 = text.toUtf8();
  // The view points into `utf8`, but the cells are strings of their own, so the buffer can be
  // wiped before they are read.
  std::vector<std::string> cells =
      typeOnDeviceCharacters(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  secureWipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
  characters_.reserve(static_cast<qsizetype>(cells.size()));
  for (std::string& c : cells) {
    characters_ << QString::fromStdString(c);
    secureWipe(c.data(), c.size());
  }
  setContentWidth(width);
}

TypeOnDeviceGrid::~TypeOnDeviceGrid() {
  for (QString& c : characters_) wipeText(c);
}

// The scroll area does not resize its widget by itself, so the grid takes its new size here.
// width_ is set first because sizeHint reads it, and update() asks for a repaint even when the
// size stays the same.
void TypeOnDeviceGrid::setContentWidth(qreal width) {
  width_ = width;
  resize(sizeHint());
  updateGeometry();
  update();
}

// An index outside the value gives an empty hint. The language is looked up on each call, not
// stored with the cells.
QString TypeOnDeviceGrid::hintAt(int index) const {
  if (index < 0 || index >= characters_.size()) return {};
  return hintText(appTextsOrEnglish(this), typeOnDeviceHint(characters_[index].toStdString()));
}

// Static and free of grid state, so rowHeight and paintEvent get the same lines as long as they
// pass the same width. A word wider than the cell is broken inside.
QStringList TypeOnDeviceGrid::hintLines(const QString& hint, qreal width) {
  if (hint.isEmpty()) return {};
  const QFont font = hintFont();
  QTextLayout layout(hint, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width must be set before textLength is read, because it decides where the line ends.
    line.setLineWidth(width);
    // With one line stored, the next is the last allowed. A hint that would wrap into three lines
    // keeps its first, and the text of the second and third is joined and shortened with an
    // ellipsis.
    if (lines.size() == kHintMaxLines - 1) {
      // The last line takes the rest of the hint, cut to fit.
      lines << QFontMetricsF(font).elidedText(hint.mid(line.textStart()).trimmed(), Qt::ElideRight, width);
      break;
    }
    lines << hint.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

// Rounds up: with two groups of four per row, 16 characters give (16 + 7) / 8 = 2 rows and 17 give
// 24 / 8 = 3. An empty value still counts as one row, which holds the dash.
int TypeOnDeviceGrid::rowCount() const {
  const int perRow = typeOnDeviceGridLayout(width_).groupsPerRow * kTypeOnDeviceCellsPerGroup;
  return std::max(1, static_cast<int>((characters_.size() + perRow - 1) / perRow));
}

// The tallest hint of the row sets the height for all its cells; a row without hints reserves no
// space for them. The upper bound is clamped because the last row may be partly filled.
qreal TypeOnDeviceGrid::rowHeight(int row) const {
  const auto layout = typeOnDeviceGridLayout(width_);
  if (characters_.isEmpty()) return QFontMetricsF(monoFont(kEmptyMarkPx)).height();
  const int perRow = layout.groupsPerRow * kTypeOnDeviceCellsPerGroup;
  qreal hintHeight = 0;
  for (int i = row * perRow; i < std::min<int>((row + 1) * perRow, characters_.size()); ++i) {
    const int lines = static_cast<int>(hintLines(hintAt(i), layout.cellWidth).size());
    if (lines > 0) hintHeight = std::max(hintHeight, kHintGap + lines * hintLineHeight());
  }
  return numberLineHeight() + kNumberGap + characterLineHeight() + hintHeight;
}

// Rows differ in height with their hints, so the top is a sum over the rows above and not a
// multiple of one height.
qreal TypeOnDeviceGrid::rowTop(int row) const {
  qreal top = 0;
  for (int r = 0; r < row; ++r) top += rowHeight(r) + kTypeOnDeviceRowGap;
  return top;
}

// With eight cells per row, index 13 lies in row 1, column 5, group 1, so x is five cell widths
// plus one group gap. The gap is added once for each complete group to the left.
QRectF TypeOnDeviceGrid::cellRect(int index) const {
  const auto layout = typeOnDeviceGridLayout(width_);
  const int perRow = layout.groupsPerRow * kTypeOnDeviceCellsPerGroup;
  const int row = index / perRow;
  const int column = index % perRow;
  const int group = column / kTypeOnDeviceCellsPerGroup;
  const qreal x = column * layout.cellWidth + group * layout.groupGap;
  return {x, rowTop(row), layout.cellWidth, rowHeight(row)};
}

// Top of the last row plus its height, so no row gap trails at the bottom. Rounding up keeps a
// fractional last pixel inside the widget.
QSize TypeOnDeviceGrid::sizeHint() const {
  const int rows = rowCount();
  return {static_cast<int>(std::max<qreal>(width_, 0)),
          static_cast<int>(std::ceil(rowTop(rows - 1) + rowHeight(rows - 1)))};
}

void TypeOnDeviceGrid::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink = QColor::fromRgba(style::kTitleInk);
  if (characters_.isEmpty()) {
    p.setFont(monoFont(kEmptyMarkPx));
    p.setPen(ink);
    p.drawText(QRectF(0, 0, width(), rowHeight(0)), Qt::AlignLeft | Qt::AlignVCenter, kEmptyMark);
    return;
  }
  QColor numberInk = ink;
  numberInk.setAlphaF(0.65);
  const QColor hintInk = style::withOpacity(style::kAccent, 0.9);
  for (int i = 0; i < characters_.size(); ++i) {
    const QRectF cell = cellRect(i);
    p.setPen(Qt::NoPen);
    p.setBrush(style::withOpacity(style::kAccent, 0.07));
    // Inset by one pixel on each side, which leaves two between neighbouring cells of a group.
    p.drawRoundedRect(cell.adjusted(1, 0, -1, 0), 6, 6);

    // The steps of y must mirror the sum in rowHeight: number, gap, character, hint gap, hint
    // lines. A change to one needs the same change in the other, or hints run out of their cell.
    qreal y = cell.top();
    p.setPen(numberInk);
    p.setFont(monoFont(kNumberPx));
    p.drawText(QRectF(cell.left(), y, cell.width(), numberLineHeight()), Qt::AlignCenter, QString::number(i + 1));
    y += numberLineHeight() + kNumberGap;
    p.setPen(ink);
    p.setFont(monoFont(kCharacterPx, 600));
    p.drawText(QRectF(cell.left(), y, cell.width(), characterLineHeight()), Qt::AlignCenter, characters_[i]);
    y += characterLineHeight() + kHintGap;
    p.setPen(hintInk);
    p.setFont(hintFont());
    for (const QString& line : hintLines(hintAt(i), cell.width())) {
      p.drawText(QRectF(cell.left(), y, cell.width(), hintLineHeight()), Qt::AlignCenter, line);
      y += hintLineHeight();
    }
  }
}

// The parameters are taken by value so they live in the coroutine's frame while the dialog is
// open. Without an overlay host nothing is shown, and the text is wiped at once.
QCoro::Task<> showTypeOnDeviceDlg(QWidget* context, QString label, QString text) {
  OverlayHost* host = OverlayHost::of(context);
  if (host == nullptr) {
    wipeText(text);
    co_return;
  }
  const AppLocalizations& texts = appTextsOrEnglish(context);
  QWidget* window = host->window();

  auto* title = new QWidget();
  auto* titleRow = new QHBoxLayout(title);
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->setSpacing(12);
  titleRow->addWidget(OstrelDialogStyle::titleIcon(QStringLiteral("keyboard")));
  const QString trimmed = label.trimmed();
  // A blank label falls back to the general title.
  QLabel* titleLabel = OstrelDialogStyle::titleLabel(trimmed.isEmpty() ? texts.typeOnDeviceTitle() : trimmed, context);
  // A label such as "<b>x</b>" must appear as written; QLabel would otherwise detect it as rich
  // text.
  titleLabel->setTextFormat(Qt::PlainText);
  titleLabel->setObjectName(QStringLiteral("typeOnDeviceTitle"));
  titleRow->addWidget(titleLabel, 1);

  auto* grid = new TypeOnDeviceGrid(text, contentWidthForScreen(window->width()));
  auto* content = new TypeOnDeviceContent(grid, window);
  auto* close = styledButton(texts.close(), ostrelSoftFilledButtonStyle(), "typeOnDeviceClose");

  OstrelAlertDialog::Params params;
  params.title = title;
  params.content = content;
  params.actions = {close};
  params.minWidth = 0;
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName(QStringLiteral("typeOnDeviceDialog"));
  QObject::connect(close, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(std::nullopt); });
  // `content` is the connection's context object, so the connection ends with it and the host
  // cannot call fit() on a deleted widget.
  QObject::connect(host, &OverlayHost::windowResized, content, [content] { content->fit(); });
  co_await ModalLayer::show(context, dialog, dialog->modalOptions());
  // The frame's copy outlives the dialog; it is the last one left.
  wipeText(text);
}

}  // namespace ostrel

#include "moc_type_on_device_dialog.cpp"
