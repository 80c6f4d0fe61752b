/*
 * An outlined text input that is either a one-line edit or a growing plain-text edit with a hidden
 * line edit holding its text. In the multiline form a change in one edit is copied to the other
 * under a shared flag, then reported once through changed(), which repaints and runs the callback.
 * The text last set is kept so that text() can restore its line ends. The outline is painted by
 * the parent around the inner box, so focus changes of the edits are watched to repaint it.
 */
#include "app/item/fields/field_value_input.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/item/field_row_controls.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/utils/line_ends.h"
#include "app/utils/secret_text.h"

namespace ostrel {

namespace {
constexpr int kMinRowHeight = 40;
constexpr int kPlainVerticalPadding = 8;

QFont inputFont(bool monospace) {
  QFont font = style::font(14);
  if (monospace) {
    font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    // The hint lets Qt pick another fixed-pitch font where neither listed family is installed.
    font.setStyleHint(QFont::Monospace);
  }
  return font;
}
}  // namespace

FieldEditorFrame makeFieldEditorFrame(QWidget* editor, const QString& label, ItemOpenMode mode,
                                      const std::function<void()>* onEditLabel) {
  auto* column = new QVBoxLayout(editor);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(0);
  auto* header = new FieldEditableLabelHeader(
      label,
      [onEditLabel] {
        // Reads through the pointer at press time, so the function object must outlive the header;
        // an empty function makes the pencil do nothing.
        if (*onEditLabel) (*onEditLabel)();
      },
      mode == ItemOpenMode::edit);
  column->addWidget(header);
  return {column, header};
}

FieldValueInput::FieldValueInput(bool multiline, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("fieldValueInput"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);

  // Maximum makes the size hint the upper limit, so spare height in the parent does not stretch
  // the input.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  box_ = new QWidget();
  box_->setObjectName(QStringLiteral("fieldValueBox"));
  box_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(box_);
  row->setContentsMargins(12, multiline ? kPlainVerticalPadding : 0, 4, multiline ? kPlainVerticalPadding : 0);
  row->setSpacing(0);

  line_ = new QLineEdit();
  line_->setFrame(false);
  line_->setFont(inputFont(false));
  line_->setAttribute(Qt::WA_MacShowFocusRect, false);
  line_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
  style::setFieldInks(line_, style::Palette::of(line_).title);
  line_->installEventFilter(this);
  if (multiline) {
    plain_ = new QPlainTextEdit();
    plain_->setObjectName(QStringLiteral("fieldValuePlainEdit"));
    plain_->setFrameShape(QFrame::NoFrame);
    plain_->setFont(inputFont(false));
    plain_->setTabChangesFocus(true);
    plain_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plain_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    plain_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    plain_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }") + thinVerticalScrollBarStyle());
    style::setFieldInks(plain_, style::Palette::of(plain_).title);
    plain_->document()->setDocumentMargin(2);
    plain_->setContentsMargins(0, 0, 0, 0);
    plain_->installEventFilter(this);
    row->addWidget(plain_, 1);
    // The mirror the on-screen keyboard types into; never shown.
    line_->setParent(this);
    line_->hide();
    // Setting the other edit emits its textChanged at once; the flag makes that nested call return
    // early, so one keystroke gives one changed() and the two edits do not copy back and forth.
    // The height is fitted before the flag is tested, so text coming from the mirror resizes the
    // box too.
    connect(plain_, &QPlainTextEdit::textChanged, this, [this] {
      fitPlainHeight();
      if (mirroring_) return;
      mirroring_ = true;
      line_->setText(plain_->toPlainText());
      mirroring_ = false;
      changed();
    });
    connect(line_, &QLineEdit::textChanged, this, [this](const QString& text) {
      if (mirroring_) return;
      mirroring_ = true;
      plain_->setPlainText(text);
      plain_->moveCursor(QTextCursor::End);
      mirroring_ = false;
      changed();
    });
    fitPlainHeight();
  } else {
    line_->setObjectName(QStringLiteral("fieldValueLineEdit"));
    line_->setMinimumHeight(kMinRowHeight);
    row->addWidget(line_, 1);
    connect(line_, &QLineEdit::textChanged, this, [this] { changed(); });
  }

  auto* buttons = new QWidget();
  buttons->setObjectName(QStringLiteral("fieldValueButtons"));
  buttonRow_ = new QHBoxLayout(buttons);
  buttonRow_->setContentsMargins(0, 0, 0, 0);
  buttonRow_->setSpacing(0);
  buttons->setMinimumHeight(kMinRowHeight);
  buttons->hide();
  // Top alignment keeps the buttons beside the first line while a multiline edit grows.
  row->addWidget(buttons, 0, multiline ? Qt::AlignTop : Qt::AlignVCenter);
  column->addWidget(box_);

  error_ = new QLabel();
  error_->setObjectName(QStringLiteral("fieldValueError"));
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  error_->setContentsMargins(12, 0, 12, 0);
  style::applyText(error_, style::font(12), QColor::fromRgba(style::kErrorRed));
  error_->hide();
  column->addWidget(error_);
}

FieldValueInput::~FieldValueInput() { wipeText(given_); }

QString FieldValueInput::text() const {
  // The plain edit hands back bare \n, so a set text of "a\r\nb" is needed as the model for its
  // line ends.
  return plain_ != nullptr ? withLineEndsOf(plain_->toPlainText(), given_) : line_->text();
}

void FieldValueInput::setText(const QString& text) {
  if (plain_ != nullptr) {
    wipeText(given_);
    // Must be stored before setPlainText, which emits textChanged at once: the callback run from
    // there may call text(), and that reads given_ for the line ends.
    given_ = text;
    plain_->setPlainText(text);
    plain_->moveCursor(QTextCursor::End);
  } else {
    line_->setText(text);
    line_->end(false);
  }
}

void FieldValueInput::setHint(const QString& hint) {
  line_->setPlaceholderText(hint);
  if (plain_ != nullptr) plain_->setPlaceholderText(hint);
}

QString FieldValueInput::hint() const { return line_->placeholderText(); }

void FieldValueInput::setMonospace(bool monospace) {
  line_->setFont(inputFont(monospace));
  if (plain_ != nullptr) plain_->setFont(inputFont(monospace));
}

void FieldValueInput::setSensitive(bool sensitive) {
  const Qt::InputMethodHints hints =
      sensitive ? Qt::ImhSensitiveData | Qt::ImhNoPredictiveText : Qt::InputMethodHints(Qt::ImhNone);
  // The mirror takes the same hints, as the on-screen keyboard types there; the multiline hint
  // stays even when the input is not sensitive.
  line_->setInputMethodHints(hints | (plain_ != nullptr ? Qt::ImhMultiLine : Qt::ImhNone));
  if (plain_ != nullptr) plain_->setInputMethodHints(hints | Qt::ImhMultiLine);
}

void FieldValueInput::setReadOnly(bool readOnly) {
  line_->setReadOnly(readOnly);
  if (plain_ != nullptr) plain_->setReadOnly(readOnly);
}

void FieldValueInput::setErrorText(const QString& error) {
  error_->setText(error);
  error_->setVisible(!error.isEmpty());
}

QString FieldValueInput::errorText() const { return error_->text(); }

QWidget* FieldValueInput::editor() const {
  if (plain_ != nullptr) return plain_;
  return line_;
}

void FieldValueInput::setButtons(const QList<QWidget*>& buttons) {
  // Buttons present in both lists survive. Going from A, B to B, C hides and later deletes A,
  // while B only loses its layout item below and is added again in the new order, before C.
  for (QWidget* old : std::as_const(buttons_)) {
    if (buttons.contains(old)) continue;
    // Later, not now: the press that replaced the buttons may be one of theirs.
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
  }
  while (buttonRow_->count() > 0) delete buttonRow_->takeAt(0);
  buttons_ = buttons;
  for (QWidget* button : buttons) buttonRow_->addWidget(button);
  buttonRow_->parentWidget()->setVisible(!buttons.isEmpty());
}

int FieldValueInput::editorMaximumHeight() const { return editor()->maximumHeight(); }

void FieldValueInput::changed() {
  update();
  if (onChanged_) onChanged_();
}

void FieldValueInput::fitPlainHeight() {
  if (plain_ == nullptr) return;
  // Four lines at most; more text scrolls inside.
  const int height = plainTextHeightForLines(plain_, kMaxVisibleLines);
  // The floor is 40 - 2 * 8 = 24 pixels, which with the box's padding of 8 above and below makes a
  // multiline input no lower than a one-line one.
  plain_->setFixedHeight(std::max(height, kMinRowHeight - 2 * kPlainVerticalPadding));
}

void FieldValueInput::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitPlainHeight();
}

bool FieldValueInput::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update();
  return QWidget::eventFilter(watched, event);
}

void FieldValueInput::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool focused = editor()->hasFocus() && isEnabled();
  const qreal width = focused ? 1.5 : 1.0;
  // A pen is centred on its path, so insetting by half its width (0.75 when focused, 0.5
  // otherwise) keeps the stroke inside the box. The box's geometry is used, not the whole
  // widget's, to leave the error text outside the outline.
  const QRectF box = QRectF(box_->geometry()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
  QPainterPath shape;
  shape.addRoundedRect(box, style::kControlRadius, style::kControlRadius);
  const style::Palette inks = style::Palette::of(this);
  p.fillPath(shape, inks.surface);
  p.setPen(QPen(focused ? inks.accent : inks.hairline, width));
  p.drawPath(shape);
}

}  // namespace ostrel

#include "moc_field_value_input.cpp"
