/*
 * Supplies the look dialogs share and assembles the standard dialog panel from it. The static
 * functions pick fonts and colours for the theme of a context widget and build styled labels, an
 * icon chip and a button row. The panel's constructor stacks icon, title and content in one body,
 * puts that body in a scroll area that follows its content's size when asked, and adds the actions
 * below. Its paint handler draws surface and border through the same colour functions, reading the
 * theme again at each repaint.
 */
#include "app/ui/widgets/ostrel_dialog_style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/scroll_wheel_guard.h"

namespace ostrel {
namespace {

// Asks for its content's whole size, read afresh each time (QScrollArea keeps
// the first one it saw), and passes a change of the content's layout on to
// the dialog, so a dialog whose content appears after it was shown grows to
// fit it and scrolls only where the window is too small.
class ContentScrollArea : public QScrollArea {
 public:
  // The range changes in the middle of a layout pass, when switching the bar's policy would start
  // another one, so the check is queued until control is back in the event loop. With the area as
  // its context, a queued call is discarded if the area is destroyed first.
  ContentScrollArea() {
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
      QMetaObject::invokeMethod(
          this, [this] { dropNeedlessBar(); }, Qt::QueuedConnection);
    });
  }
  QSize sizeHint() const override {
    const int frame = 2 * frameWidth();
    const QSize content = widget() ? widget()->sizeHint() : QSize();
    return {content.width() + frame, content.height() + frame};
  }

 protected:
  // updateGeometry() makes the layout around the area ask for sizeHint() again, which is how the
  // dialog learns that its content grew or shrank.
  bool event(QEvent* event) override {
    // The content's layout requests arrive here through the viewport.
    if (event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::event(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QScrollArea::resizeEvent(event);
    dropNeedlessBar();
  }

 private:
  // A bar shown while the content grew, before the dialog grew with it,
  // stays for as long as the content is too tall at the narrower width the
  // bar leaves it (a wrapped text takes a line more): content that fits at
  // the full width gets it back.
  void dropNeedlessBar() {
    QWidget* content = widget();
    // Visibility is asked relative to the area, so the answer also holds while the dialog itself
    // is not on screen.
    if (content == nullptr || !verticalScrollBar()->isVisibleTo(this)) return;
    // This is the viewport's size as if no bar were shown. Say it is 300 by 200 and a wrapped text
    // needs 210 beside the bar but 190 at the full 300: 190 fits in 200, so the bar goes.
    const QSize room = maximumViewportSize();
    const int needed =
        content->hasHeightForWidth() ? content->heightForWidth(room.width()) : content->sizeHint().height();
    if (needed > room.height()) return;
    // Switching the bar off hands the content its full width; going back to as-needed at once lets
    // a bar return when the content later outgrows the room.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  }
};

// A widget that paints a rounded, filled rectangle behind its children.
class RoundedChip : public QWidget {
 public:
  RoundedChip(QColor fill, int radius) : fill_(fill), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    p.drawRoundedRect(rect(), radius_, radius_);
  }

 private:
  QColor fill_;
  int radius_;
};

// The box takes the child over through its layout and is returned without a parent, for the caller
// to place. With no alignment the child fills the padded area; with one, as for the dialog's icon,
// it keeps its own size.
QWidget* padded(QWidget* child, const QMargins& padding, Qt::Alignment alignment = {}) {
  auto* box = new QWidget();
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(padding);
  layout->setSpacing(0);
  layout->addWidget(child, 0, alignment);
  return box;
}

}  // namespace

QColor OstrelDialogStyle::bodyColor(const QWidget* context) {
  const auto scheme = style::ColorScheme::of(context);
  return scheme.dark ? style::withOpacity(scheme.onSurface, 0.8) : QColor::fromRgba(style::kBodyInk);
}
QFont OstrelDialogStyle::bodyFont(const QWidget*) { return style::font(14, 400, -0.14); }
QColor OstrelDialogStyle::titleColor(const QWidget* context) {
  const auto scheme = style::ColorScheme::of(context);
  return scheme.dark ? scheme.onSurface : QColor::fromRgba(style::kTitleInk);
}
QFont OstrelDialogStyle::titleFont(const QWidget*) { return style::font(18, 600, -0.2); }
QColor OstrelDialogStyle::border(const QWidget* context) {
  return QColor::fromRgba(style::ColorScheme::of(context).dark ? style::kWhite12 : style::kHairline);
}
QColor OstrelDialogStyle::surface(const QWidget* context) {
  const auto scheme = style::ColorScheme::of(context);
  return scheme.dark ? scheme.surface : QColor::fromRgba(style::kSurface);
}

QLabel* OstrelDialogStyle::titleLabel(const QString& text, const QWidget* context) {
  auto* label = new QLabel(text);
  label->setObjectName("ostrelDialogTitle");
  label->setWordWrap(true);
  // Set explicitly, since a QLabel left to detect the format could render markup found in the
  // text.
  label->setTextFormat(Qt::PlainText);
  style::applyText(label, titleFont(context), titleColor(context));
  return label;
}

QLabel* OstrelDialogStyle::bodyLabel(const QString& text, const QWidget* context) {
  auto* label = new QLabel(text);
  label->setObjectName("ostrelDialogBody");
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  style::applyText(label, bodyFont(context), bodyColor(context));
  return label;
}

QWidget* OstrelDialogStyle::titleIcon(const QString& glyph, QColor background, QColor iconColor) {
  auto* chip = new RoundedChip(background, style::kControlRadius);
  chip->setObjectName("ostrelTitleIcon");
  auto* layout = new QHBoxLayout(chip);
  // The sizes depend on one another: 8 px margin, 22 px glyph and 8 px margin make the fixed 38,
  // so changing one means changing the others.
  layout->setContentsMargins(8, 8, 8, 8);
  auto* icon = new QLabel();
  icon->setPixmap(materialGlyphPixmap(glyph, iconColor, 22, chip->devicePixelRatioF()));
  icon->setFixedSize(22, 22);
  layout->addWidget(icon);
  chip->setFixedSize(38, 38);
  return chip;
}

QWidget* OstrelDialogStyle::actionRow(QWidget* confirm, QWidget* dismiss) {
  auto* row = new QWidget();
  row->setObjectName("ostrelActionRow");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  // The highlighted confirm button answers Enter (the dialog's layer presses it).
  if (auto* push = qobject_cast<QPushButton*>(confirm)) push->setDefault(true);
  for (QWidget* button : {dismiss, confirm}) {
    // Ignoring the width hint, with no minimum and equal stretch, stops a longer label from
    // claiming more room: in a row 320 px wide each button gets (320 - 12) / 2 = 154. Neither
    // button may be null.
    button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    button->setMinimumWidth(0);
    layout->addWidget(button, 1);
  }
  return row;
}

// The widgets in the params become descendants of the dialog through the layouts below and are
// deleted with it; params_ merely keeps pointers to them.
OstrelAlertDialog::OstrelAlertDialog(Params params, QWidget* parent) : QFrame(parent), params_(std::move(params)) {
  setObjectName("ostrelAlertDialog");
  setMinimumWidth(params_.minWidth);
  setMaximumWidth(params_.maxWidth);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // Title and content, in a scroll area when asked.
  auto* body = new QWidget();
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  bodyLayout->setSpacing(0);
  if (params_.icon) bodyLayout->addWidget(padded(params_.icon, {20, 20, 20, 0}, Qt::AlignHCenter));
  QWidget* title = params_.title;
  if (!title && !params_.titleText.isEmpty()) title = OstrelDialogStyle::titleLabel(params_.titleText, this);
  hasTitle_ = title != nullptr;
  if (title) {
    QMargins padding = params_.titlePadding;
    // The icon's area has no bottom padding, so this top padding alone sets the gap: 16 px under
    // an icon, in place of whatever titlePadding asked for.
    if (params_.icon) padding.setTop(16);
    auto* area = padded(title, padding);
    area->setObjectName("ostrelDialogTitleArea");
    bodyLayout->addWidget(area);
  }
  if (params_.content) {
    auto* area = padded(params_.content, params_.contentPadding);
    area->setObjectName("ostrelDialogContentArea");
    bodyLayout->addWidget(area);
  }
  if (params_.scrollable) {
    auto* scroll = new ContentScrollArea();
    useThinScrollBars(scroll);
    guardWheelInside(scroll);
    scroll->setWidget(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    // Must come after setWidget(), which turns the widget's background fill on. Left on, it would
    // cover the surface painted by the dialog.
    body->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);
  } else {
    layout->addWidget(body);
  }

  // The actions go into the outer layout, not the body, so they stay in view while the title and
  // content scroll.
  if (!params_.actions.isEmpty()) {
    auto* actions = new QWidget();
    actions->setObjectName("ostrelDialogActions");
    auto* actionsLayout = new QHBoxLayout(actions);
    actionsLayout->setContentsMargins(params_.actionsPadding);
    actionsLayout->setSpacing(8);
    for (QWidget* action : params_.actions) actionsLayout->addWidget(action, 1);
    layout->addWidget(actions);
  }
}

ModalLayer::Options OstrelAlertDialog::modalOptions(bool barrierDismissible) const {
  ModalLayer::Options options;
  options.barrierDismissible = barrierDismissible;
  options.insetPadding = params_.insetPadding;
  return options;
}

void OstrelAlertDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(OstrelDialogStyle::border(this), 1));
  p.setBrush(OstrelDialogStyle::surface(this));
  const qreal r = OstrelDialogStyle::kRadius;
  // A 1 px pen is centred on its path, so the path is moved in by half a pixel: at a width of 300
  // it runs from 0.5 to 299.5 and the stroke fills whole pixels at both edges.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
}

}  // namespace ostrel

#include "moc_ostrel_dialog_style.cpp"
