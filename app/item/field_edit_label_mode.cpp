/*
 * Builds the editor that stands in for a field while its name is changed, and starts the drag that
 * moves the field. Typed text goes through onLabelChanged() to the owner's callback; the owner
 * sends label, value and hint back through updateInputs(), where updating_ keeps the refilled name
 * from being reported again. Mouse events on the handle arrive through eventFilter(), which starts
 * a drag carrying the field id as text, and fieldIdFromMime() reads that id at the other end.
 */
#include "app/item/field_edit_label_mode.h"

#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/item/field_row_controls.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/texts_when_polished.h"

namespace ostrel {

namespace {
constexpr QRgb kSettingsGreen = style::kSuccess;
constexpr QRgb kDeleteRed = style::kDanger;
constexpr QSize kDragCard{300, 50};
}  // namespace

std::int64_t fieldIdFromMime(const QMimeData* mime) {
  if (mime == nullptr || !mime->hasFormat(kFieldDragMimeType)) return -1;
  bool ok = false;
  // Text that is no number leaves ok false, and a negative id is refused as well, so -1 cannot be
  // mistaken for a real id: "42" gives 42, while "abc" and "-5" give -1.
  const qint64 id = QString::fromLatin1(mime->data(kFieldDragMimeType)).toLongLong(&ok);
  return ok && id >= 0 ? id : -1;
}

FieldEditLabelMode::FieldEditLabelMode(Params params, QWidget* parent) : QWidget(parent), params_(std::move(params)) {
  setObjectName(QStringLiteral("fieldEditLabelMode"));
  const AppLocalizations& texts = appTextsOrEnglish(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(4);

  auto* caption = new QLabel();
  caption->setTextFormat(Qt::PlainText);
  style::applyText(caption, style::font(12, 500), QColor::fromRgba(style::kHintInk));
  column->addWidget(caption);

  auto* row = new QHBoxLayout();
  row->setSpacing(0);
  auto* confirmButton = new OstrelConfirmIconButton([this] { confirm(); });
  confirmButton->setObjectName(QStringLiteral("fieldNameConfirm"));
  auto* field = new OstrelTextField({.contentPadding = QMargins(12, 8, 8, 8), .suffixIcon = confirmButton});
  field->setObjectName(QStringLiteral("fieldNameInput"));
  name_ = field->edit();
  // Filled before textChanged is connected further down, so the starting name is not reported as a
  // change.
  name_->setText(params_.label);
  row->addWidget(field, 1);
  row->addSpacing(4);
  auto* settings = new FieldRowButton(
      texts.fieldSettingsTooltip(), QStringLiteral("settings"),
      [this] {
        // Each callback is tested before use, because calling an empty std::function throws.
        if (params_.requestFieldSettings) params_.requestFieldSettings(this);
      },
      QColor::fromRgba(kSettingsGreen));
  settings->setObjectName(QStringLiteral("fieldSettingsButton"));
  auto* remove = new FieldRowButton(
      texts.deleteFieldTooltip(), QStringLiteral("delete"),
      [this] {
        if (params_.onDeleteField) params_.onDeleteField();
      },
      QColor::fromRgba(kDeleteRed));
  remove->setObjectName(QStringLiteral("fieldDeleteButton"));
  auto* handle = new QLabel();
  handle->setPixmap(
      materialGlyphPixmap(QStringLiteral("open_with"), QColor::fromRgba(style::kHintInk), 18, devicePixelRatioF()));
  handle->setFixedSize(18, 18);
  handle->setScaledContents(true);
  handle->setCursor(Qt::OpenHandCursor);
  handle_ = handle;
  auto* slot = new FieldRowSlot(texts.dragFieldTooltip(), handle);
  slot->setObjectName(QStringLiteral("fieldDragHandle"));
  // The handle is a plain QLabel with no drag of its own; its mouse events are taken in
  // eventFilter(), which compares against handle_, set just above.
  handle->installEventFilter(this);
  row->addWidget(settings);
  row->addWidget(remove);
  row->addWidget(slot);
  column->addLayout(row);

  below_ = new QLabel();
  below_->setObjectName(QStringLiteral("fieldNameBelow"));
  below_->setTextFormat(Qt::PlainText);
  below_->setWordWrap(true);
  column->addWidget(below_);

  // The captured widgets all become children of this editor through its layouts, so the pointers
  // stay good as long as it lives.
  applyTextsWhenPolished(this, [caption, field, settings, remove, slot](const AppLocalizations& t) {
    caption->setText(t.fieldNameCaption());
    field->setHintText(t.fieldNameHint());
    settings->setToolTip(t.fieldSettingsTooltip());
    remove->setToolTip(t.deleteFieldTooltip());
    slot->setTooltipText(t.dragFieldTooltip());
  });
  connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) { onLabelChanged(text); });
  connect(name_, &QLineEdit::returnPressed, this, [this] { confirm(); });
  refreshBelow();
  name_->setFocus();
}

// Reports the name trimmed and leaves params_.label alone; that changes when the owner calls
// updateInputs().
void FieldEditLabelMode::onLabelChanged(const QString& text) {
  if (updating_) return;
  const QString trimmed = text.trimmed();
  // A blank name is not handed on: the last real name stays stored.
  if (!trimmed.isEmpty() && params_.onChangeFieldLabel) params_.onChangeFieldLabel(trimmed);
}

// Reached from the button and from Enter. A blank name does not end the editing, so the editor
// stays open until there is a name.
void FieldEditLabelMode::confirm() {
  if (name_->text().trimmed().isEmpty()) return;
  if (params_.onEndFieldLabelEditing) params_.onEndFieldLabelEditing();
}

void FieldEditLabelMode::updateInputs(const QString& label, const QString& displayValue, const QString& hint) {
  const QString previous = params_.label;
  params_.label = label;
  params_.displayValue = displayValue;
  params_.hint = hint;
  // Both tests protect what is being typed. After "Email" is stored, typing "Email " reports
  // "Email" again; if that comes back it equals the previous label, so the trailing space stays in
  // the field.
  if (label != previous && label != name_->text()) {
    // setText() emits textChanged at once, and the flag makes onLabelChanged() ignore it.
    updating_ = true;
    name_->setText(label);
    name_->setCursorPosition(static_cast<int>(label.size()));
    updating_ = false;
  }
  refreshBelow();
}

// A value of nothing but spaces counts as empty and gives way to the hint.
QString FieldEditLabelMode::belowText() const {
  return params_.displayValue.trimmed().isEmpty() ? params_.hint : params_.displayValue;
}

void FieldEditLabelMode::refreshBelow() {
  const bool showsValue = !params_.displayValue.trimmed().isEmpty();
  below_->setText(belowText());
  style::applyText(below_, style::font(13),
                   showsValue ? QColor::fromRgba(style::kGlyph) : style::withOpacity(style::kHintInk, 0.6));
  // With a blank value and no hint the line is hidden, so it takes no space in the column.
  below_->setVisible(!belowText().isEmpty());
}

// Draws in logical pixels on a 316 x 66 canvas, the 300 x 50 card plus 8 on each side; at a ratio
// of 2 the pixmap has 632 x 132 real pixels. startDrag() adds the same 8 to its hot spot, so the
// two must change together.
QPixmap FieldEditLabelMode::dragImage() const {
  const qreal dpr = devicePixelRatioF();
  const int pad = 8;  // room for the shadow
  QPixmap pixmap((kDragCard + QSize(2 * pad, 2 * pad)) * dpr);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card(pad, pad, kDragCard.width(), kDragCard.height());
  // Eight faint rounded shapes overlap, the largest first, so the shade is densest near the card.
  // The largest reaches 4 px out and 2 px further down, 6 px below the card, which still fits the
  // padding.
  for (int i = pad; i > 0; --i) {  // a soft shadow
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(style::alpha(style::kShadow, 4)));
    p.drawRoundedRect(card.adjusted(-i / 2.0, -i / 2.0 + 2, i / 2.0, i / 2.0 + 2), 10 + i / 2.0, 10 + i / 2.0);
  }
  p.setBrush(Qt::white);
  p.setPen(QPen(QColor::fromRgba(style::kHairline), 1));
  p.drawRoundedRect(card, 10, 10);
  p.setPen(QColor::fromRgba(style::kTitleInk));
  p.setFont(style::font(14, 500));
  const QString label = params_.label.isEmpty() ? appTextsOrEnglish(this).fieldDragDefaultLabel() : params_.label;
  const QRectF text = card.adjusted(16, 0, -16, 0);
  p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
             QFontMetrics(style::font(14, 500)).elidedText(label, Qt::ElideRight, static_cast<int>(text.width())));
  return pixmap;
}

void FieldEditLabelMode::startDrag() {
  auto* drag = new QDrag(this);
  auto* mime = new QMimeData();
  mime->setData(kFieldDragMimeType, QByteArray::number(static_cast<qlonglong>(params_.fieldId)));
  drag->setMimeData(mime);
  drag->setPixmap(dragImage());
  // The pointer holds the card at its right edge, 30 px below its top.
  drag->setHotSpot(QPoint(8 + kDragCard.width(), 8 + 30));
  // Returns when the drag has ended. Neither this method nor eventFilter() touches a member
  // afterwards, so a drop that removes the editor does no harm there.
  drag->exec(Qt::MoveAction);
}

bool FieldEditLabelMode::eventFilter(QObject* watched, QEvent* event) {
  if (watched == handle_) {
    if (event->type() == QEvent::MouseButtonPress) {
      pressAt_ = static_cast<QMouseEvent*>(event)->position().toPoint();
      return true;
    }
    if (event->type() == QEvent::MouseMove && (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton)) {
      // Positions are relative to the handle in both events. With a start distance of 10, a move
      // of 6 right and 4 down adds up to 10 and starts the drag; shorter moves are swallowed
      // without effect.
      if ((static_cast<QMouseEvent*>(event)->position().toPoint() - pressAt_).manhattanLength() >=
          QApplication::startDragDistance()) {
        startDrag();
      }
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace ostrel

#include "moc_field_edit_label_mode.cpp"
