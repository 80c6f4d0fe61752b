/*
 * Makes a row of exclusive, equally wide buttons, and a muted text label. The selector's
 * constructor creates the buttons, asks them what height their labels need at the common width,
 * and then hands the largest answer to the whole row, so measuring must be complete before sizes
 * are given out. A click goes from the button group to the selector, which stores the index and
 * calls the callback; setCurrent() moves the check without that callback.
 */
#include "app/sharing/share_widgets.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <algorithm>

#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {

namespace {

constexpr int kSegmentMinHeight = 36;
constexpr int kSegmentRadius = 18;
constexpr QMargins kSegmentPadding{12, 6, 12, 6};
constexpr int kSegmentTextFlags = Qt::AlignCenter | Qt::TextWordWrap;

// One segment: its label wraps onto a second line rather than being cut.
class Segment : public QToolButton {
 public:
  Segment(bool first, bool last) : first_(first), last_(last) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

  // Every segment of a row is as wide as the others and as tall as the
  // tallest: the row shares its width equally whatever the labels' lengths.
  void shareRow(int width, int height) {
    width_ = width;
    height_ = height;
    updateGeometry();
  }
  // The height this segment's label needs at `width`: bolder when checked,
  // so both weights must fit.
  int heightAt(int width) const {
    // Must match the text rectangle in paintEvent(): padding plus 1 px for the outline on both
    // sides. A width of 120 leaves 120 - 24 - 2 = 94 px. The floor of 1 covers very narrow rows,
    // and the huge height lets the label wrap freely.
    const QRect room(0, 0, std::max(1, width - kSegmentPadding.left() - kSegmentPadding.right() - 2), 100000);
    int text = 0;
    for (const int weight : {400, 600})
      text = std::max(
          text, QFontMetrics(style::font(13, weight)).boundingRect(room, kSegmentTextFlags, this->text()).height());
    // A text 32 px high gives 32 + 12 + 2 = 46; one of 16 px would give 30 and is raised to 36.
    return std::max(kSegmentMinHeight, text + kSegmentPadding.top() + kSegmentPadding.bottom() + 2);
  }

  QSize sizeHint() const override { return {width_, height_}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, so that the 1 px outline, centred on the path, fills whole pixels.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Only the outer corners of the row are round. At radius 0 the arcs below are skipped and the
    // lines meet in a square corner.
    const qreal left = first_ ? kSegmentRadius : 0;
    const qreal right = last_ ? kSegmentRadius : 0;
    QPainterPath shape;
    shape.moveTo(box.left() + left, box.top());
    shape.lineTo(box.right() - right, box.top());
    // Angles count anticlockwise from three o'clock, so a sweep of -90 runs clockwise, along with
    // the rest of the outline.
    if (right > 0) shape.arcTo(QRectF(box.right() - 2 * right, box.top(), 2 * right, 2 * right), 90, -90);
    shape.lineTo(box.right(), box.bottom() - right);
    if (right > 0) shape.arcTo(QRectF(box.right() - 2 * right, box.bottom() - 2 * right, 2 * right, 2 * right), 0, -90);
    shape.lineTo(box.left() + left, box.bottom());
    if (left > 0) shape.arcTo(QRectF(box.left(), box.bottom() - 2 * left, 2 * left, 2 * left), 270, -90);
    shape.lineTo(box.left(), box.top() + left);
    if (left > 0) shape.arcTo(QRectF(box.left(), box.top(), 2 * left, 2 * left), 180, -90);
    shape.closeSubpath();
    const style::Palette inks = style::Palette::of(this);
    const QColor chosen = style::withOpacity(inks.accent, 0.16);
    p.fillPath(shape, inks.surface);
    if (isChecked()) p.fillPath(shape, chosen);
    p.setPen(QPen(inks.hairline, 1));
    p.drawPath(shape);
    p.setFont(shownFont());
    // The accent where it reads on the chosen fill (on qt6ct's base it did
    // not: 3.81:1), else the title ink.
    p.setPen(isChecked() ? style::accentInkOn(this, style::shownOver(chosen, inks.surface), 4.5) : inks.title);
    p.drawText(rect().marginsRemoved(kSegmentPadding).adjusted(1, 1, -1, -1), kSegmentTextFlags, text());
  }

 private:
  QFont shownFont() const { return style::font(13, isChecked() ? 600 : 400); }

  bool first_;
  bool last_;
  int width_ = kSegmentMinHeight;
  int height_ = kSegmentMinHeight;
};

}  // namespace

SegmentSelector::SegmentSelector(const QStringList& labels, int current, std::function<void(int)> onChosen,
                                 const QStringList& objectNames, int rowWidth)
    : current_(current) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  for (int i = 0; i < labels.size(); ++i) {
    auto* segment = new Segment(i == 0, i == labels.size() - 1);
    // value() yields an empty name when there are fewer names than labels.
    segment->setObjectName(objectNames.value(i));
    segment->setText(labels[i]);
    segment->setChecked(i == current);
    group->addButton(segment, i);
    row->addWidget(segment, 1);
    segments_.append(segment);
  }
  // Whole pixels: 400 px for three segments gives 133 each. Without labels the width stays 0 and
  // nothing is divided.
  const int width = segments_.isEmpty() ? 0 : rowWidth / static_cast<int>(segments_.size());
  int height = kSegmentMinHeight;
  for (QToolButton* segment : segments_) height = std::max(height, static_cast<Segment*>(segment)->heightAt(width));
  for (QToolButton* segment : segments_) static_cast<Segment*>(segment)->shareRow(width, height);
  // idClicked comes from clicks, not from setChecked(), and also when the chosen segment is
  // clicked again. current_ is set first, so the callback can already read the new index.
  connect(group, &QButtonGroup::idClicked, this, [this, onChosen = std::move(onChosen)](int id) {
    current_ = id;
    if (onChosen) onChosen(id);
  });
}

void SegmentSelector::setCurrent(int index) {
  current_ = index;
  // The exclusive group unchecks the previous segment by itself.
  if (QToolButton* segment = segments_.value(index)) segment->setChecked(true);
}

QLabel* mutedTip(const QString& text, const char* objectName) {
  auto* label = new QLabel();
  // Plain text, so markup in a tip appears as typed.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setWordWrap(true);
  label->setObjectName(QLatin1String(objectName));
  style::applyText(label, style::font(13), QColor::fromRgba(style::kHintInk));
  return label;
}

}  // namespace ostrel

#include "moc_share_widgets.cpp"
