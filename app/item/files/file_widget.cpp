/*
 * Builds the row that shows one file entry of an item, either as a clickable read-only line or as
 * a title field with clear and delete buttons. FileWidget chooses between the two once, in its
 * constructor, from the open mode. Both rows find their entry in the item by name and read its
 * type and title when they are built. Title edits are stored in the entry as they happen and then
 * announced through onChanged, while opening and deleting are only reported to the owner by name
 * through callbacks.
 */
#include "app/item/files/file_widget.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/item/search/item_text_search.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/glyph_tool_button.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/plain_tool_tip.h"
#include "app/ui/widgets/texts_when_polished.h"

namespace ostrel {

namespace {

constexpr QRgb kBadgeFill = style::kControl;
constexpr QRgb kBadgeBorder = style::kControlEdge;
constexpr QRgb kBadgeInk = style::kGlyph;
constexpr QRgb kViewTitleInk = style::kLink;
constexpr QRgb kRowHover = style::alpha(style::kLink, 0x0D);

// The getter comes in as a member pointer, so type and title share one rule: a missing entry, or a
// getter that throws Error, gives an empty string. Other exceptions pass through.
QString entryText(const std::optional<VaultFileWrapper>& file, std::string (VaultFileWrapper::*read)() const) {
  if (!file) return {};
  try {
    return QString::fromStdString(((*file).*read)());
  } catch (const Error&) {
    // An entry without a type still gets its row; it shows no badge text.
    return {};
  }
}

QToolButton* fieldIconButton(const QString& glyph, const QString& objectName) {
  QToolButton* button =
      withRoundHoverTint(glyphToolButton(objectName, glyph, QColor::fromRgba(style::kHintInk), 18, 30));
  // Tab reaches the button but a click does not focus it, so the text field keeps the focus while
  // its buttons are used.
  button->setFocusPolicy(Qt::TabFocus);
  return button;
}

}  // namespace

// Creates either searchable_ or label_, never both; text() tests searchable_ to know which one to
// read.
FileTypeBadge::FileTypeBadge(const QString& type, bool searchable, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("fileTypeBadge"));
  // A plain QWidget subclass does not draw a style sheet background or border without this
  // attribute. The selector below matches the object name, so the two must change together.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#fileTypeBadge { background: %1; border: 1px solid %2; border-radius: 8px; }")
                    .arg(style::qss(this, kBadgeFill), style::qss(this, kBadgeBorder)));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 4, 8, 4);
  const QString text = type.toUpper();
  const QFont font = style::font(12, 600);
  const QColor ink = style::themedInk(this, QColor::fromRgba(kBadgeInk));
  QWidget* shown = nullptr;
  if (searchable) {
    ItemSearchableText::Options options;
    options.style = ItemTextStyle{font, ink};
    options.maxLines = 1;
    searchable_ = new ItemSearchableText(text, options);
    searchable_->label()->setAlignment(Qt::AlignCenter);
    shown = searchable_;
  } else {
    label_ = new QLabel(text);
    // The type is data from the entry; with automatic detection QLabel could render it as rich
    // text.
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignCenter);
    style::applyText(label_, font, ink);
    shown = label_;
  }
  // Common types share one width, so the titles after them line up.
  shown->setMinimumWidth(34);
  layout->addWidget(shown);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Returns the upper-cased text on display, so a type of "pdf" reads "PDF" here.
QString FileTypeBadge::text() const { return searchable_ ? searchable_->text() : label_->text(); }

FileViewMode::FileViewMode(ItemWrapper item, std::string name, ItemFileNameCallback onView, QWidget* parent)
    : QWidget(parent), item_(std::move(item)), name_(std::move(name)), onView_(std::move(onView)) {
  setObjectName(QStringLiteral("fileViewMode"));
  setCursor(Qt::PointingHandCursor);
  // Without a focus policy the row would get no key presses, and Enter or Space could not open the
  // file.
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  // Read once: the badge, title and tooltip keep these values until the row is built again.
  const std::optional<VaultFileWrapper> file = item_.getFile(name_);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 8, 8, 8);
  row->setSpacing(12);
  row->addWidget(new FileTypeBadge(entryText(file, &VaultFileWrapper::type), true));
  ItemSearchableText::Options options;
  options.style = ItemTextStyle{style::font(16, 500), style::themedInk(this, QColor::fromRgba(kViewTitleInk))};
  options.maxLines = 1;
  options.overflow = ItemTextOverflow::Ellipsis;
  const QString title = entryText(file, &VaultFileWrapper::title);
  title_ = new ItemSearchableText(title, options);
  title_->setObjectName(QStringLiteral("fileTitle"));
  // The title's own width hint is ignored, so a long title cannot widen the row. With stretch 1 it
  // takes what the badge and chevron leave and is cut with an ellipsis; the tooltip holds the full
  // title.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  title_->setToolTip(plainToolTip(title));
  row->addWidget(title_, 1);
  auto* chevron = new QLabel();
  chevron->setPixmap(materialGlyphPixmap(QStringLiteral("chevron_right"),
                                         style::themedInk(this, QColor::fromRgba(style::kHintInk)), 22,
                                         devicePixelRatioF()));
  // Scaled contents fit the pixmap into 22 logical pixels, whatever device pixel ratio it was made
  // for.
  chevron->setFixedSize(22, 22);
  chevron->setScaledContents(true);
  row->addWidget(chevron);
}

QString FileViewMode::titleText() const { return title_->text(); }

void FileViewMode::mouseReleaseEvent(QMouseEvent* event) {
  // Acts on release inside the row, so dragging out before letting go cancels the click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onView_) onView_(name_);
  QWidget::mouseReleaseEvent(event);
}

// Return, keypad Enter and Space open the file as a click does. A handled key stops here; without
// a callback it goes to the base class, which lets the parent have it.
void FileViewMode::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) && onView_) {
    onView_(name_);
    return;
  }
  QWidget::keyPressEvent(event);
}

// paintEvent reads hovered_, so the flag is set before the repaint is requested.
void FileViewMode::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void FileViewMode::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

void FileViewMode::focusInEvent(QFocusEvent* event) {
  update();
  QWidget::focusInEvent(event);
}

void FileViewMode::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}

void FileViewMode::paintEvent(QPaintEvent*) {
  if (!hovered_ && !hasFocus()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // The one-pixel pen is centred on the path, so half a pixel of inset keeps the ring inside the
  // widget. In a row 100 wide the path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  if (hovered_) painter.fillPath(path, QColor::fromRgba(kRowHover));
  if (hasFocus()) painter.strokePath(path, QPen(style::withOpacity(style::kAccent, 0.5), 1));
}

FileModifyMode::FileModifyMode(ItemWrapper item, std::string name, ItemFileNameCallback onDelete,
                               std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent),
      item_(std::move(item)),
      name_(std::move(name)),
      onDelete_(std::move(onDelete)),
      onChanged_(std::move(onChanged)) {
  setObjectName(QStringLiteral("fileModifyMode"));
  const std::optional<VaultFileWrapper> file = item_.getFile(name_);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(12);
  // Centred on the field's box, below the room its floating label keeps.
  auto* badge = new QWidget();
  auto* badgeColumn = new QVBoxLayout(badge);
  badgeColumn->setContentsMargins(0, 7, 0, 0);
  badgeColumn->addWidget(new FileTypeBadge(entryText(file, &VaultFileWrapper::type), false));
  row->addWidget(badge);

  auto* buttons = new QWidget();
  auto* buttonsRow = new QHBoxLayout(buttons);
  buttonsRow->setContentsMargins(0, 0, 0, 0);
  buttonsRow->setSpacing(0);
  clear_ = fieldIconButton(QStringLiteral("close"), QStringLiteral("fileTitleClear"));
  delete_ = fieldIconButton(QStringLiteral("delete"), QStringLiteral("fileDelete"));
  buttonsRow->addWidget(clear_);
  buttonsRow->addWidget(delete_);
  field_ = new OstrelTextField({.contentPadding = QMargins(12, 8, 4, 8), .suffixIcon = buttons});
  field_->setObjectName(QStringLiteral("fileTitleField"));
  row->addWidget(field_, 1);
  applyTextsWhenPolished(this, [this](const AppLocalizations& texts) {
    field_->setLabelAndHint(texts.itemFilesFileName(), texts.itemFilesFileNameHint());
  });

  // Filled before listening, so showing the title is no change; a long
  // title shows its start.
  field_->edit()->setText(entryText(file, &VaultFileWrapper::title));
  field_->edit()->setCursorPosition(0);
  // Cursor moves count too: an empty title reads as "file", so an empty
  // field differs from it on every notification and is stored again.
  connect(field_->edit(), &QLineEdit::textChanged, this, [this] { onTextEdited(); });
  connect(field_->edit(), &QLineEdit::cursorPositionChanged, this, [this] { onTextEdited(); });
  // Clearing the edit fires textChanged, so onTextEdited stores the result and no separate write
  // is needed here.
  connect(clear_, &QToolButton::clicked, this, [this] { field_->edit()->clear(); });
  connect(delete_, &QToolButton::clicked, this, [this] {
    if (onDelete_) onDelete_(name_);
  });
}

// Runs for text changes and cursor moves alike, looking the entry up afresh and doing nothing if
// it is gone. Typing "b" after "a" raises both signals: the first stores "ab" and reports a
// change, the second finds the title equal and returns.
void FileModifyMode::onTextEdited() {
  const std::optional<VaultFileWrapper> file = item_.getFile(name_);
  if (!file) return;
  const std::string text = field_->edit()->text().toStdString();
  if (text == file->title()) return;
  file->setTitle(text);
  // Called after setTitle, so a listener that reads the entry finds the new title.
  if (onChanged_) onChanged_();
}

// Any mode other than view gets the editable row, and the callbacks the chosen row has no use for
// are dropped. name_ is copied into the child rather than moved, because key() still needs it.
FileWidget::FileWidget(ItemWrapper item, std::string name, ItemOpenMode mode, ItemFileNameCallback onDelete,
                       std::function<void()> onChanged, ItemFileNameCallback onView, QWidget* parent)
    : QWidget(parent), name_(std::move(name)) {
  setObjectName(key());
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (mode == ItemOpenMode::view) {
    view_ = new FileViewMode(std::move(item), name_, std::move(onView));
    layout->addWidget(view_);
  } else {
    modify_ = new FileModifyMode(std::move(item), name_, std::move(onDelete), std::move(onChanged));
    layout->addWidget(modify_);
  }
}

// Built from the entry's name, not its title, so renaming the title leaves the key unchanged: "a1"
// always gives "file_a1".
QString FileWidget::key() const { return QStringLiteral("file_") + QString::fromStdString(name_); }

}  // namespace ostrel

#include "moc_file_widget.cpp"
