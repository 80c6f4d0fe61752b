/*
 * Paints and lays out small form controls: a heading, a caption with a glyph, a bordered icon
 * button, and tag chips with the widget that wraps them over lines. Taps leave through
 * std::function callbacks, and an empty callback means the control does nothing or leaves a part
 * out. The chip wrap has no layout object: place() both measures for the size hints and moves the
 * chips on resize.
 */
#include "app/item/form/ostrel_form_chrome.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "app/item/search/item_text_search.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {

namespace {

// The third argument follows the size: 12 px gives -0.12.
QFont mutedTitleFont(int pixelSize) { return style::font(pixelSize, 600, -0.01 * pixelSize); }

// The close mark of a deletable chip: a 14 px glyph with 2 px around it.
class ChipCloseMark : public QAbstractButton {
 public:
  explicit ChipCloseMark(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(18, 18);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawPixmap(
        2, 2,
        materialGlyphPixmap(QStringLiteral("close"), style::themedInk(this, QColor::fromRgba(formChrome::kTagGreen)),
                            14, devicePixelRatioF()));
  }
};

}  // namespace

OstrelSectionTitle::OstrelSectionTitle(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  style::applyText(this, mutedTitleFont(12), QColor::fromRgba(formChrome::kMutedTitle));
}

OstrelFieldLabel::OstrelFieldLabel(const QString& text, const QString& glyph, int iconSize, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  auto* icon = new QLabel();
  icon->setPixmap(materialGlyphPixmap(glyph, style::themedInk(this, QColor::fromRgba(formChrome::kTextColor)), iconSize,
                                      devicePixelRatioF()));
  icon->setFixedSize(iconSize, iconSize);
  text_ = new QLabel(text);
  text_->setTextFormat(Qt::PlainText);
  style::applyText(text_, style::font(14, 400, -0.14), QColor::fromRgba(formChrome::kTextColor));
  row->addWidget(icon);
  row->addWidget(text_);
  row->addStretch(1);
}

QString OstrelFieldLabel::text() const { return text_->text(); }
void OstrelFieldLabel::setText(const QString& text) { text_->setText(text); }

OstrelFieldActionIconButton::OstrelFieldActionIconButton(const QString& glyph, const QString& tooltip,
                                                         std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), glyph_(glyph) {
  setFixedSize(32, 32);
  setToolTip(tooltip);
  setAccessibleName(tooltip);
  setCursor(Qt::PointingHandCursor);
  // Calling an empty std::function throws, so a button made without an action must be caught here.
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
}

void OstrelFieldActionIconButton::paintEvent(QPaintEvent*) {
  const auto scheme = style::ColorScheme::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(scheme.dark ? style::withOpacity(style::kSurface, 0.24) : QColor::fromRgba(style::kControl), 1));
  p.setBrush(underMouse() ? style::withOpacity(formChrome::kAccent, 0.08) : QColor(Qt::transparent));
  // The half-pixel inset centres the 1 px pen on pixels: the 32 px square is stroked from 0.5 to
  // 31.5, sharp and not clipped at the edge.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  const QColor ink = scheme.dark ? QColor(Qt::white) : QColor(Qt::black);
  p.drawPixmap(8, 8, materialGlyphPixmap(glyph_, ink, 16, devicePixelRatioF()));
}

// Places the tooltip itself and consumes the event, even for an empty text, so that Qt's default
// tooltip at the cursor doesn't appear as well.
bool OstrelFieldActionIconButton::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    QWidget* top = window();
    if (top && !toolTip().isEmpty()) {
      const QFontMetrics metrics(QToolTip::font());
      TooltipPlacement placement;
      // Target and overlay are both in the window's coordinates; the result is mapped to the
      // screen only at the end.
      placement.target = mapTo(top, rect().center());
      placement.targetSize = size();
      // The added size allows for the frame around the text: 80 x 14 measured is placed as 96 x
      // 24.
      placement.tooltipSize = metrics.size(0, toolTip()) + QSize(16, 10);
      placement.overlaySize = top->size();
      placement.preferBelow = false;
      QToolTip::showText(top->mapToGlobal(copyFieldTooltipPosition(placement).toPoint()), toolTip(), this);
    }
    return true;
  }
  // paintEvent picks its fill from underMouse(), so the hover look needs a repaint on entering and
  // on leaving.
  if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) update();
  return QAbstractButton::event(event);
}

OstrelTagChip::OstrelTagChip(const QString& label, std::function<void()> onDelete, std::function<void()> onTap,
                             QWidget* parent)
    : QWidget(parent), label_(label), onTap_(std::move(onTap)) {
  setObjectName(QStringLiteral("tagChip"));
  auto* row = new QHBoxLayout(this);
  // onDelete is tested here and again below, so it must not be moved from before the close
  // button's connect.
  row->setContentsMargins(14, 4, onDelete ? 6 : 14, 4);
  row->setSpacing(4);
  ItemSearchableText::Options options;
  options.style.font = style::font(12, 400, -0.12);
  options.style.color = style::themedInk(parent, QColor::fromRgba(formChrome::kTagGreen));
  text_ = new ItemSearchableText(label, std::move(options));
  // Line height 1.25 of 12 px.
  text_->setFixedHeight(15);
  // Mouse events over the label go to the chip, so a tap on the text reaches mouseReleaseEvent.
  text_->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(text_);
  if (onDelete) {
    delete_ = new ChipCloseMark(this);
    delete_->setObjectName(QStringLiteral("tagChipDelete"));
    connect(delete_, &QAbstractButton::clicked, this, [onDelete = std::move(onDelete)] { onDelete(); });
    row->addWidget(delete_);
  }
  if (onTap_) setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void OstrelTagChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(style::themedInk(this, QColor::fromRgba(formChrome::kTagYellow)));
  p.drawRoundedRect(rect(), 4, 4);
}

void OstrelTagChip::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
    // The callback may delete this chip and onTap_ with it; the local copy stays alive while it
    // runs, and nothing of the chip is touched afterwards.
    const auto tap = onTap_;
    tap();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

OstrelTagChipWrap::OstrelTagChipWrap(const QStringList& tags, std::function<void(const QString&)> onDelete,
                                     std::function<void(const QString&)> onTap, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("tagChipWrap"));
  for (const QString& tag : tags) {
    // These stay empty when the wrap has no matching callback, which leaves the chip without a
    // close mark or without a tap. Each lambda holds its own copy of the tag; duplicate tags get a
    // chip each and report the same text.
    std::function<void()> del, tap;
    if (onDelete) del = [onDelete, tag] { onDelete(tag); };
    if (onTap) tap = [onTap, tag] { onTap(tag); };
    auto* chip = new OstrelTagChip(tag, std::move(del), std::move(tap), this);
    chips_.append(chip);
  }
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  if (tags.isEmpty()) setFixedHeight(0);
}

// One pass serves measuring and moving, so the reported height matches the layout. At width 100,
// chips 40, 50 and 30 wide and 23 high: the second starts at 44 and ends at 94; the third would
// run from 98 to 128, so it wraps to y = 27, and the height is 50.
int OstrelTagChipWrap::place(int width, bool apply) const {
  constexpr int kGap = 4;
  int x = 0, y = 0, lineHeight = 0;
  for (OstrelTagChip* chip : chips_) {
    const QSize size = chip->sizeHint().boundedTo(QSize(std::max(width, 1), QWIDGETSIZE_MAX));
    // The x > 0 test keeps the first chip of a line in place; at width 0 a 1 px chip would
    // otherwise leave an empty line above it.
    if (x > 0 && x + size.width() > width) {
      x = 0;
      y += lineHeight + kGap;
      lineHeight = 0;
    }
    if (apply) chip->setGeometry(QRect(QPoint(x, y), size));
    x += size.width() + kGap;
    lineHeight = std::max(lineHeight, size.height());
  }
  return chips_.isEmpty() ? 0 : y + lineHeight;
}

int OstrelTagChipWrap::heightForWidth(int width) const { return place(width, false); }

QSize OstrelTagChipWrap::sizeHint() const {
  int width = 0;
  for (OstrelTagChip* chip : chips_) width += chip->sizeHint().width() + 4;
  // The last chip's gap is taken off: widths 40, 50 and 30 sum to 132 with gaps and give 128, just
  // enough for one line. Without chips the clamp turns -4 into 0.
  return {std::max(0, width - 4), heightForWidth(std::max(0, width - 4))};
}

QSize OstrelTagChipWrap::minimumSizeHint() const {
  if (chips_.isEmpty()) return {0, 0};
  // The zero width lets a parent squeeze the wrap, and the height follows the width it has now.
  return {0, heightForWidth(width() > 0 ? width() : sizeHint().width())};
}

void OstrelTagChipWrap::resizeEvent(QResizeEvent* event) {
  // The chips get their positions here, as no layout manages them.
  place(width(), true);
  QWidget::resizeEvent(event);
}

}  // namespace ostrel

#include "moc_ostrel_form_chrome.cpp"
