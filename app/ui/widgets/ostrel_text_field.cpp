/*
 * Draws a rounded input box whose label moves from inside the empty box onto its top edge, around
 * a QLineEdit or, for several lines, a QPlainTextEdit. The line edit holds the text in both cases:
 * the text area and the hidden line edit copy their changes to each other. Changes of text, focus,
 * label, hint or side views end in refresh(), which sets padding and placeholder and asks for a
 * repaint.
 */
#include "app/ui/widgets/ostrel_text_field.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScopedValueRollback>

#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {
constexpr int kLabelRoom = OstrelTextField::kOutlineTop;  // half the floating label's height, above the outline
}  // namespace

OstrelTextField::OstrelTextField(OstrelInputDecoration decoration, QWidget* parent)
    : QWidget(parent), decoration_(std::move(decoration)) {
  setObjectName("ostrelTextField");
  row_ = new QHBoxLayout(this);
  row_->setSpacing(0);
  edit_ = new QLineEdit();
  edit_->setFrame(false);
  edit_->setFont(style::font(decoration_.fontPixelSize, 400, -0.14));
  edit_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
  // Has to come before buildTextArea, which copies this edit's font and palette to the area.
  style::setFieldInks(edit_, style::Palette::of(edit_).text);
  edit_->installEventFilter(this);
  setFocusProxy(edit_);
  // The text keeps the content padding; prefix and suffix views bring their own.
  textBox_ = new QWidget();
  auto* textLayout = new QHBoxLayout(textBox_);
  textLayout->addWidget(edit_);
  if (decoration_.maxLines > 1) buildTextArea(textLayout);
  row_->addWidget(textBox_, 1);
  row_->setContentsMargins(0, kLabelRoom, 0, 0);
  if (decoration_.prefixIcon) setPrefix(decoration_.prefixIcon);
  if (decoration_.suffixIcon) setSuffix(decoration_.suffixIcon);
  // Serves a text area too, since its changes are copied into edit_.
  connect(edit_, &QLineEdit::textChanged, this, [this] { refresh(); });
  refresh();
}

void OstrelTextField::buildTextArea(QHBoxLayout* textLayout) {
  area_ = new QPlainTextEdit();
  area_->setObjectName("ostrelTextArea");
  area_->setFrameShape(QFrame::NoFrame);
  area_->setFont(edit_->font());
  area_->setTabChangesFocus(true);
  area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  area_->document()->setDocumentMargin(0);
  area_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; padding: 0; }"));
  area_->setPalette(edit_->palette());
  useThinScrollBars(area_);
  area_->setInputMethodHints(Qt::ImhMultiLine);
  area_->installEventFilter(this);
  edit_->hide();
  textLayout->addWidget(area_);
  setFocusProxy(area_);
  // The height is fitted before the flag is checked, so text arriving from edit_ resizes the area
  // as well. The flag stops the copy from returning: otherwise typed text would come back through
  // setPlainText, which resets the cursor and the undo history.
  connect(area_, &QPlainTextEdit::textChanged, this, [this] {
    fitTextAreaHeight();
    if (mirroring_) return;
    const QScopedValueRollback guard(mirroring_, true);
    edit_->setText(area_->toPlainText());
  });
  connect(edit_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (mirroring_) return;
    const QScopedValueRollback guard(mirroring_, true);
    area_->setPlainText(text);
    // setPlainText leaves the cursor at the start; typing goes on at the end.
    area_->moveCursor(QTextCursor::End);
  });
  fitTextAreaHeight();
}

void OstrelTextField::fitTextAreaHeight() {
  if (area_ != nullptr) area_->setFixedHeight(plainTextHeightForLines(area_, decoration_.maxLines));
}

QWidget* OstrelTextField::editor() const { return area_ != nullptr ? static_cast<QWidget*>(area_) : edit_; }

// A new width wraps the text differently, which can change the height it needs.
void OstrelTextField::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitTextAreaHeight();
}

// The layout gives the view to this widget; null only removes the old one. Index 0 puts it before
// textBox_, while setSuffix appends after it.
void OstrelTextField::setPrefix(QWidget* prefix) {
  delete prefix_;
  prefix_ = prefix;
  if (prefix) row_->insertWidget(0, prefix, 0, Qt::AlignVCenter);
  refresh();
}

void OstrelTextField::setSuffix(QWidget* suffix) {
  delete suffix_;
  suffix_ = suffix;
  if (suffix) row_->addWidget(suffix, 0, Qt::AlignVCenter);
  refresh();
}

void OstrelTextField::setLabelAndHint(const QString& labelText, const QString& hintText) {
  decoration_.labelText = labelText;
  decoration_.hintText = hintText;
  refresh();
}

// The text is read from edit_ even with a text area, but the focus is asked of the visible editor.
bool OstrelTextField::labelFloats() const {
  return !decoration_.labelText.isEmpty() && (editor()->hasFocus() || !edit_->text().isEmpty());
}

void OstrelTextField::setLabelText(const QString& label) {
  decoration_.labelText = label;
  refresh();
}

void OstrelTextField::setHintText(const QString& hint) {
  decoration_.hintText = hint;
  refresh();
}

void OstrelTextField::refresh() {
  const QMargins p = decoration_.contentPadding;
  // With the default padding of 14, 12, 14, 12 and only a suffix, the margins are 14, 12, 0, 12.
  textBox_->layout()->setContentsMargins(prefix_ ? 0 : p.left(), p.top(), suffix_ ? 0 : p.right(), p.bottom());
  // The label stands in the empty field; once it floats, the hint shows,
  // unless it only repeats the label right above it.
  const bool floats = labelFloats();
  const bool hintRepeatsLabel = decoration_.hintText == decoration_.labelText;
  const QString placeholder = decoration_.labelText.isEmpty() ? decoration_.hintText
                              : !floats                       ? decoration_.labelText
                              : hintRepeatsLabel              ? QString()
                                                              : decoration_.hintText;
  edit_->setPlaceholderText(placeholder);
  if (area_ != nullptr) area_->setPlaceholderText(placeholder);
  update();
}

bool OstrelTextField::eventFilter(QObject* watched, QEvent* event) {
  // The inner editor takes the focus, so its events are watched here. Qt has already moved the
  // focus when they arrive, so labelFloats() gives the new state.
  if ((watched == edit_ || (area_ != nullptr && watched == area_)) &&
      (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
    refresh();
  return QWidget::eventFilter(watched, event);
}

void OstrelTextField::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) update();
  QWidget::changeEvent(event);
}

void OstrelTextField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool focused = editor()->hasFocus() && isEnabled();
  const qreal width = focused ? 1.5 : 1.0;
  // Inset by half the pen so the stroke stays inside the widget: at 1.5 px the top line covers y =
  // 7 to 8.5.
  const QRectF box = QRectF(rect()).adjusted(width / 2, kLabelRoom + width / 2, -width / 2, -width / 2);
  QPainterPath shape;
  shape.addRoundedRect(box, style::kControlRadius, style::kControlRadius);
  const style::Palette inks = style::Palette::of(this);
  p.fillPath(shape, inks.surface);
  p.setPen(QPen(focused ? inks.accent : inks.hairline, width));
  p.drawPath(shape);
  if (!labelFloats()) return;
  // The floating label interrupts the outline.
  const QFont labelFont = style::font(12, 400, -0.14);
  const QFontMetrics metrics(labelFont);
  const int textWidth = metrics.horizontalAdvance(decoration_.labelText);
  // Centred on y = 7 with 4 px spare on each side of the text: a 30 px label spans x = 12 to 50.
  const QRectF labelRect(12, kLabelRoom - metrics.height() / 2.0, textWidth + 8, metrics.height());
  // The band from y = 5.5 to 8.5 covers the outline at either pen width.
  p.fillRect(QRectF(labelRect.left(), kLabelRoom - 1.5, labelRect.width(), 3), inks.surface);
  p.setFont(labelFont);
  p.setPen(inks.title);
  p.drawText(labelRect, Qt::AlignCenter, decoration_.labelText);
}

}  // namespace ostrel

#include "moc_ostrel_text_field.cpp"
