/*
 * Draws and wires the small controls of a field row and the label header of a field editor. The
 * buttons paint themselves from a glyph pixmap and run the callback they were given on a click.
 * The slot wraps a control made elsewhere and replaces Qt's tooltip timing with its own timer. The
 * label header keeps the full text and derives the shown, shortened text from it whenever the
 * label or the width changes.
 */
#include "app/item/field_row_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/texts_when_polished.h"

namespace ostrel {

namespace {
constexpr int kTooltipDelayMs = 400;
}

FieldRowButton::FieldRowButton(const QString& tooltip, const QString& glyph, std::function<void()> action,
                               QColor iconColor, QWidget* parent)
    : QAbstractButton(parent), glyph_(glyph), color_(iconColor) {
  setToolTip(tooltip);
  setAccessibleName(tooltip);
  setCursor(Qt::PointingHandCursor);
  // Tab goes from value to value: a stop on a row's icon would swallow what
  // is typed next, and the row shows no focus on it.
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);  // repainted as the pointer enters and leaves
  setFixedSize(28, 40);
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
}

void FieldRowButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (underMouse()) {
    p.setPen(Qt::NoPen);
    p.setBrush(style::withOpacity(color_, 0.10));
    // Both shapes are centred in the 28 x 40 box: the 24 px tint starts at (28 - 24) / 2 = 2 and
    // (40 - 24) / 2 = 8, the 18 px icon at 5 and 11.
    p.drawRoundedRect(QRectF(2, 8, 24, 24), 6, 6);
  }
  p.drawPixmap(5, 11, materialGlyphPixmap(glyph_, style::themedInk(this, color_), 18, devicePixelRatioF()));
}

FieldRowSlot::FieldRowSlot(const QString& tooltip, QWidget* control, QWidget* parent)
    : QWidget(parent), tooltip_(tooltip) {
  setFixedSize(28, 40);
  setAccessibleName(tooltip);
  // Reparenting puts the control at (0, 0) of the slot, so it has to come before the move.
  control->setParent(this);
  // Centred by the size hint of this moment: a 20 x 20 control lands at ((28 - 20) / 2, (40 - 20)
  // / 2) = (4, 10). A hint that changes later does not move it.
  control->move((width() - control->sizeHint().width()) / 2, (height() - control->sizeHint().height()) / 2);
  control->resize(control->sizeHint());
  control->installEventFilter(this);
  delay_.setSingleShot(true);
  delay_.setInterval(kTooltipDelayMs);
  connect(&delay_, &QTimer::timeout, this, [this] { showTip(); });
}

bool FieldRowSlot::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Enter:
      delay_.start();
      break;
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
      // Ends a tip still waiting as well as one on screen, so none pops up after the pointer has
      // left or a press has begun.
      delay_.stop();
      QToolTip::hideText();
      break;
    case QEvent::ToolTip:
      return true;  // shown by our own timer and placement
    default:
      break;
  }
  return QWidget::event(event);
}

// Silences the control's own Qt tooltip, which would compete with the slot's, and cancels a
// waiting tip when the press lands on the control instead of the slot. The press itself still
// reaches the control.
bool FieldRowSlot::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ToolTip) return true;
  if (event->type() == QEvent::MouseButtonPress) delay_.stop();
  return QWidget::eventFilter(watched, event);
}

void FieldRowSlot::showTip() {
  QWidget* top = window();
  if (!top || !underMouse()) return;
  const QFontMetrics metrics(QToolTip::font());
  // The tip's box is estimated from its text plus 16 x 10 of padding: text of 100 x 15 counts as
  // 116 x 25. Target and overlay are given in window coordinates, so the position is mapped to the
  // screen only at the end.
  const QSize tip = metrics.size(0, tooltip_) + QSize(16, 10);
  TooltipPlacement placement;
  placement.target = mapTo(top, rect().center());
  placement.targetSize = size();
  placement.tooltipSize = tip;
  placement.overlaySize = top->size();
  const QPointF at = copyFieldTooltipPosition(placement);
  QToolTip::showText(top->mapToGlobal(at.toPoint()), tooltip_, this);
}

OstrelConfirmIconButton::OstrelConfirmIconButton(std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent) {
  setFixedSize(24, 24);
  setCursor(Qt::PointingHandCursor);
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
}

void OstrelConfirmIconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(style::withOpacity(style::kAccent, underMouse() ? 0.22 : 0.12));
  p.drawRoundedRect(rect(), 6, 6);
  p.drawPixmap(3, 3,
               materialGlyphPixmap(QStringLiteral("check"), QColor::fromRgba(style::kAccent), 18, devicePixelRatioF()));
}

namespace {

// The 14 px pencil after an editor's label.
class FieldLabelPencil : public QAbstractButton {
 public:
  explicit FieldLabelPencil(QWidget* parent = nullptr) : QAbstractButton(parent) {
    setFixedSize(18, 18);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);  // Tab goes from value to value, as on the row's icons
    setAttribute(Qt::WA_Hover);   // repainted as the pointer enters and leaves
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QColor ink = underMouse() ? QColor::fromRgba(style::kAccent) : style::Palette::of(this).muted;
    p.drawPixmap(2, 2, materialGlyphPixmap(QStringLiteral("edit"), ink, 14, devicePixelRatioF()));
  }
};

}  // namespace

FieldEditableLabelHeader::FieldEditableLabelHeader(const QString& label, std::function<void()> onEdit, bool editable,
                                                   QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("fieldEditableLabelHeader"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 6);
  column->setSpacing(0);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  label_ = new QLabel();
  label_->setObjectName(QStringLiteral("fieldEditorLabel"));
  label_->setTextFormat(Qt::PlainText);
  label_->setWordWrap(true);
  style::applyText(label_, style::font(14, 400, -0.14), QColor::fromRgba(style::kTitleInk));
  // Three lines at most; longer labels are cut by the height.
  label_->setMaximumHeight(QFontMetrics(label_->font()).lineSpacing() * 3);
  row->addWidget(label_, 0, Qt::AlignVCenter);
  if (editable) {
    auto* pencil = new FieldLabelPencil();
    pencil->setObjectName(QStringLiteral("fieldEditLabelButton"));
    connect(pencil, &QAbstractButton::clicked, this, [onEdit = std::move(onEdit)] {
      if (onEdit) onEdit();
    });
    applyTextsWhenPolished(pencil, [pencil](const AppLocalizations& texts) {
      pencil->setToolTip(texts.editFieldNameAndSettings());
      pencil->setAccessibleName(texts.editFieldNameAndSettings());
    });
    edit_ = pencil;
    row->addWidget(pencil, 0, Qt::AlignVCenter);
  }
  row->addStretch(1);
  column->addLayout(row);
  // Comes last because elide() reads label_ and edit_, which must both be settled by then.
  setLabel(label);
}

void FieldEditableLabelHeader::setLabel(const QString& label) {
  full_ = label;
  // Screen readers get the whole label even when the visible text is cut.
  label_->setAccessibleName(label);
  elide();
}

QString FieldEditableLabelHeader::label() const { return full_; }

void FieldEditableLabelHeader::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  elide();
}

// Three wrapped lines at most, the third cut with an ellipsis.
void FieldEditableLabelHeader::elide() {
  constexpr int kMaxLines = 3;
  // The pencil takes 20 px, 18 for itself and 2 of row spacing, so a header 300 px wide leaves 280
  // for the text. The floor of 40 keeps a very narrow header from giving a zero or negative width.
  const int width = std::max(40, this->width() - (edit_ != nullptr ? 20 : 0));
  // The label wraps at the width measured here, with the pencil right after it.
  const QFontMetrics metrics(label_->font());
  // A label shorter than the row gets only its own width: text 120 px wide makes a label of 122.
  label_->setFixedWidth(std::min(width, metrics.horizontalAdvance(full_) + 2));
  label_->setText(style::elidedToLines(full_, label_->font(), width, kMaxLines));
}

}  // namespace ostrel

#include "moc_field_row_controls.cpp"
