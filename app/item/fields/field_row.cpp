/*
 * Shows one field through a single mode widget and writes the user's changes back into the field.
 * rebuild asks buildModeWidget for the widget that fits the open mode, the type and
 * editLabelMode_, and keeps the present one while its kind still fits. The widgets call back into
 * the row, which updates field_, reports the change through onSetDirty and rebuilds. Deleting,
 * settings and password protection are coroutines that wait for dialogs or a worker, so after a
 * wait they check that the row still exists before using it.
 */
#include "app/item/fields/field_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include "app/item/field_edit_label_mode.h"
#include "app/item/field_settings_dialog.h"
#include "app/item/fields/field_drop_target.h"
#include "app/item/fields/field_list_modify_mode.h"
#include "app/item/fields/field_text_modify_mode.h"
#include "app/item/fields/field_totp_modify_mode.h"
#include "app/item/fields/field_totp_view_mode.h"
#include "app/item/fields/field_view_mode.h"
#include "app/item/item_answer_hold.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/dialogs/password_input_dialog.h"
#include "app/ui/widgets/layout_tab_order.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/texts_when_polished.h"
#include "app/utils/secret_text.h"
#include "app/utils/worker_task.h"
#include "core/crypto/field_password_crypto.h"

namespace ostrel {

QString fieldValueQText(const FieldWrapper& field) {
  return QString::fromStdString(field.valueText().value_or(std::string()));
}

Field::Field(FieldWrapper field, Params params, QWidget* parent)
    : QWidget(parent),
      field_(std::move(field)),
      params_(std::move(params)),
      drop_(new FieldDropTarget(
          this, 1.0, [this](const QMimeData* mime, const QObject* source) { return acceptsDrag(mime, source); },
          [this](std::int64_t dragged) {
            if (params_.onFieldDrop) params_.onFieldDrop(dragged, fieldId());
          })) {
  setObjectName(QStringLiteral("field_%1").arg(fieldId()));
  // A field without a label starts in the name editor, so it can be named first.
  editLabelMode_ = labelText().isEmpty();
  setAcceptDrops(isEdit());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Made before the row joins its window, the hint ("Enter " and the label)
  // is made again in the window's language once that is known.
  applyTextsWhenPolished(this, [this](const AppLocalizations& texts) {
    // The same texts object means the same language, so nothing has to be made again. builtWith_
    // starts out null, so the first call gets past this check and makes the first mode widget.
    if (&texts == builtWith_) return;
    builtWith_ = &texts;
    rebuild();
  });
}

Field::~Field() = default;

void Field::setInputs(FieldWrapper field, Params params) {
  field_ = std::move(field);
  params_ = std::move(params);
  // View mode has no name editing, so a name editor left open in edit mode gives way to the view
  // row.
  if (isView()) editLabelMode_ = false;
  setAcceptDrops(isEdit());
  // A drag may be hovering when edit mode ends; its highlight would otherwise stay on a row that
  // no longer takes drops.
  if (!isEdit()) drop_->setHighlighted(false);
  rebuild();
}

std::int64_t Field::fieldId() const { return field_.integerId().value_or(0); }

QString Field::fieldType() const { return QString::fromStdString(fieldSettingsOf(field_).fieldType); }

void Field::setFieldType(const QString& type) { field_.setType(type.toStdString()); }

QString Field::labelText() const { return QString::fromStdString(field_.labelText().value_or(std::string())); }

QString Field::hintText() const { return appTextsOrEnglish(this).fieldRowEnterHint(labelText()); }

void Field::setDirty() {
  if (params_.onSetDirty) params_.onSetDirty();
}

void Field::onChangeFieldLabel(const QString& text) {
  // Clearing the name is ignored and the old label stays; an unchanged one must not mark the item
  // as changed.
  if (text.isEmpty() || text == labelText()) return;
  field_.setLabel(text.toStdString());
  setDirty();
  rebuild();
}

void Field::onUpdateValue(const QString& value) {
  const QString stored = fieldValueQText(field_);
  // An absent value and an empty one read as the same text, so presence is checked separately.
  const bool storedPresent = field_.value() != nullptr;
  if (storedPresent && value == stored) return;
  // Emptying a value that is absent or only blanks counts as no change: a stored "  " stays as it
  // is, and an absent value is not turned into an empty one.
  if (value.isEmpty() && stored.trimmed().isEmpty()) return;
  // The mask stands in for a value on screen; taking it back as the value
  // would destroy the secret behind it.
  const FieldSettings settings = fieldSettingsOf(field_);
  // Only hidden or protected fields refuse the mask; a plain field may really hold six asterisks.
  if (value == QLatin1String(kFieldValueMask) && (settings.hidden || settings.passwordProtected)) return;
  field_.setValueText(value.toStdString());
  setDirty();
  rebuild();
}

void Field::onEditLabel() {
  editLabelMode_ = true;
  rebuild();
}

void Field::onEndFieldLabelEditing() {
  editLabelMode_ = false;
  rebuild();
}

QCoro::Task<> Field::onDeleteField() {
  // The row can be destroyed while the dialog is open. The guarded pointer turns null then, and
  // must be tested after the wait before a member is used.
  QPointer<Field> self = this;
  const ItemAnswerHold hold(this);
  const bool labelEmpty = labelText().isEmpty();
  const bool valueBlank = fieldValueQText(field_).trimmed().isEmpty();
  // A field with neither label nor a visible value holds nothing to lose, so it goes without a
  // question.
  if (labelEmpty && valueBlank) {
    if (params_.onDelete) params_.onDelete();
    co_return;
  }
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const auto answer = co_await showRemovalConfirmationDlg(this, texts.no(), texts.fieldRowRestoreFromHistory(),
                                                          texts.fieldRowDeleteTitle(), texts.yes());
  // A dialog closed without an answer counts as no.
  if (!self || !answer.value_or(false)) co_return;
  if (params_.onDelete) params_.onDelete();
}

QCoro::Task<> Field::requestFieldSettings(QWidget* context) {
  QPointer<Field> self = this;
  const ItemAnswerHold hold(this);
  // The widget that asked for the dialog may disappear during a wait; the row itself then takes
  // its place as parent.
  QPointer<QWidget> ctx = context != nullptr ? context : this;
  FieldSettings settings = fieldSettingsOf(field_);
  QWidget* const dialogParent = ctx ? ctx.data() : this;
  auto showing = showTextFieldSettingsDlg(dialogParent, labelText(), std::move(settings));
  auto result = co_await std::move(showing);
  if (!self || !result) co_return;
  QWidget* const applyParent = ctx ? ctx.data() : this;
  // Protection comes first because it can still be cancelled or fail. Returning then leaves the
  // label, type and other settings unwritten, so the dialog's answer is taken whole or not at all.
  QCoro::Task<bool> applying = applyPasswordProtectionFromSettings(*result, applyParent);
  const bool applied = co_await std::move(applying);
  if (!self || !applied) co_return;

  const QString label = QString::fromStdString(result->label).trimmed();
  // A blank label from the dialog keeps the present one.
  if (!label.isEmpty() && label != labelText()) field_.setLabel(label.toStdString());
  if (QString::fromStdString(result->fieldType) != fieldType()) field_.setType(result->fieldType);
  field_.setHidden(result->hidden);
  field_.setMultiline(result->multiline);
  field_.setOnlyNumbers(result->onlyNumbers);
  field_.setMaxLength(result->maxLength);
  field_.setPasswordProtected(result->passwordProtected);
  applyTextFieldSettingsToWrapper(field_, *result);
  setDirty();
  rebuild();
}

// Turning protection on asks for a password twice, seals the value on a worker and stores the
// sealed text; turning it off asks once, decrypts on a worker and stores the plain text. The flag
// and the value are written together, and only after the crypto succeeded. The item is not marked
// dirty here; requestFieldSettings does that once the remaining settings are written.
QCoro::Task<bool> Field::applyPasswordProtectionFromSettings(FieldSettings settings, QWidget* context) {
  QPointer<Field> self = this;
  const ItemAnswerHold hold(this);
  QPointer<QWidget> ctx = context != nullptr ? context : this;
  const bool wanted = settings.passwordProtected;
  const bool current = fieldSettingsOf(field_).passwordProtected;
  // Nothing to switch, so no password is asked and the caller goes on with the other settings.
  if (wanted == current) co_return true;
  const AppLocalizations& texts = appTextsOrEnglish(ctx ? ctx.data() : this);
  // Worked out anew at each use, since ctx can become null between one wait and the next.
  auto dialogContext = [&]() -> QWidget* { return ctx ? ctx.data() : this; };

  if (wanted) {
    PasswordInputOptions first;
    first.scanQr = false;
    first.hintText = texts.fieldRowChoosePasswordHint();
    auto password = co_await showPasswordInputDlg(dialogContext(), texts.fieldPasswordTitle(), first);
    // An empty password is treated like a cancelled dialog, so a value is never sealed with one.
    if (!self || !password || password->isEmpty()) {
      if (password) wipeText(*password);
      co_return false;
    }
    PasswordInputOptions second;
    second.scanQr = false;
    second.hintText = texts.enterSamePasswordAgain();
    auto again = co_await showPasswordInputDlg(dialogContext(), texts.fieldRowConfirmPasswordTitle(), second);
    if (!self || !again) {
      // Each way out wipes the passwords entered so far.
      wipeText(*password);
      if (again) wipeText(*again);
      co_return false;
    }
    // Compared as UTF-8, the same form in which the password is given to the encryption.
    const bool match = constantTimeEquals(utf8Secret(*password), utf8Secret(*again));
    wipeText(*again);
    if (!match) {
      wipeText(*password);
      showErrorSnackBar(dialogContext(), texts.passwordsDoNotMatch());
      co_return false;
    }
    // One key derivation: off the UI thread.
    auto job = [plain = fieldValueQText(field_).toStdString(),
                secret = utf8Secret(*password).clone()]() mutable -> std::optional<std::string> {
      // The job owns copies of the value and the password and touches no widget or field_. A
      // thrown error becomes an empty result, which the row turns into a message after the wait.
      try {
        return encryptFieldValuePlain(plain,
                                      std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size()));
      } catch (...) {
        return std::nullopt;
      }
    };
    // The job already has its own copy, so this one need not survive the wait.
    wipeText(*password);
    auto sealed = co_await runOnWorker(std::move(job));
    if (!self) co_return false;
    if (!sealed) {
      showErrorSnackBar(dialogContext(), texts.fieldRowSealFailed());
      co_return false;
    }
    // Set only with the sealed text at hand: the flag without it would mark a readable value as
    // encrypted, and the sealed text without the flag would be shown as the value.
    field_.setPasswordProtected(true);
    field_.setValueText(*sealed);
    co_return true;
  }

  PasswordInputOptions off;
  off.hintText = texts.fieldRowTurnOffProtectionHint();
  auto password = co_await showPasswordInputDlg(dialogContext(), texts.fieldRowTurnOffProtectionTitle(), off);
  // Unlike when turning protection on, an empty password is not filtered out here; it goes to
  // decryption like any other.
  if (!self || !password) co_return false;
  auto job = [sealed = fieldValueQText(field_).toStdString(), secret = utf8Secret(*password).clone()]() mutable {
    return decryptFieldValueToPlain(sealed,
                                    std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size()));
  };
  wipeText(*password);
  auto plain = co_await runOnWorker(std::move(job));
  if (!self) co_return false;
  // No plain text means the password did not open the value; the flag and the sealed text stay as
  // they were.
  if (!plain) {
    showErrorSnackBar(dialogContext(), texts.fieldViewerWrongPassword());
    co_return false;
  }
  field_.setPasswordProtected(false);
  field_.setValueText(*plain);
  // The value now belongs to field_, so the decrypted string left in this coroutine is wiped.
  secureWipe(plain->data(), plain->size());
  co_return true;
}

// Picks the widget in a fixed order: the name editor wins over everything, then view mode, then
// the field type. If mode_ is already of the wanted kind, it gets the new inputs and is returned
// itself, which keeps its state; otherwise a new widget without a parent is returned for rebuild
// to place. qobject_cast gives null for a null mode_, so the first build takes the second way.
QWidget* Field::buildModeWidget() {
  const FieldSettings settings = fieldSettingsOf(field_);
  const QString value = fieldValueQText(field_);
  const bool hidden = settings.hidden;
  const bool multiline = settings.multiline;
  const bool protectedValue = settings.passwordProtected;

  if (editLabelMode_) {
    // A secret shows its mask while the name is edited, but an empty one shows nothing, so the
    // mask always means that a value exists.
    const QString display =
        (hidden || protectedValue) && !value.isEmpty() ? QString::fromLatin1(kFieldValueMask) : value;
    // The hint is built around the label, so without a label there is none.
    const QString hint = labelText().isEmpty() ? QString() : hintText();
    if (auto* editor = qobject_cast<FieldEditLabelMode*>(mode_)) {
      // The callbacks are not passed again: those given at creation reach the row through self and
      // read its state when called.
      editor->updateInputs(labelText(), display, hint);
      return editor;
    }
    QPointer<Field> self = this;
    return new FieldEditLabelMode({
        .fieldId = fieldId(),
        .label = labelText(),
        .displayValue = display,
        .hint = hint,
        .onChangeFieldLabel =
            [self](const QString& t) {
              if (self) self->onChangeFieldLabel(t);
            },
        .requestFieldSettings =
            [self](QWidget* c) {
              // The task is not awaited. A QCoro task starts running at once and goes on after its
              // handle is dropped, so the coroutine has to guard against the row's end by itself.
              if (self) self->requestFieldSettings(c);
            },
        .onDeleteField =
            [self] {
              if (self) self->onDeleteField();
            },
        .onEndFieldLabelEditing =
            [self] {
              if (self) self->onEndFieldLabelEditing();
            },
    });
  }

  if (isView() && fieldType() != QLatin1String("totp")) {
    QPointer<Field> self = this;
    FieldViewMode::Params p{
        .value = value,
        .label = labelText(),
        .textPattern =
            settings.textPattern ? std::optional<QString>(QString::fromStdString(*settings.textPattern)) : std::nullopt,
        .hidden = hidden,
        .multiline = multiline,
        .passwordProtected = protectedValue,
        .vaultIdHash = params_.vaultIdHash,
        .itemId = params_.itemId,
        .fieldId = fieldId(),
        .isSshPublicKey = params_.isSshPublicKey,
        .isWebsiteUrl = params_.isWebsiteUrl,
    };
    // Without a dirty callback nobody saves the item (the main screen's
    // pane): the full-screen viewer then opens read-only.
    if (params_.onSetDirty) {
      p.onUpdateValue = [self](const QString& v) {
        if (self) self->onUpdateValue(v);
      };
    }
    if (auto* view = qobject_cast<FieldViewMode*>(mode_)) {
      view->setInputs(std::move(p));
      return view;
    }
    return new FieldViewMode(std::move(p));
  }

  QPointer<Field> self = this;
  auto editLabel = [self] {
    if (self) self->onEditLabel();
  };
  auto update = [self](const QString& v) {
    if (self) self->onUpdateValue(v);
  };
  // Only a TOTP field still gets here in view mode; the other types returned above.
  if (isView()) {
    // A TOTP field read in view mode shows its live code.
    FieldTotpViewMode::Params p{.value = value, .label = labelText()};
    if (auto* totp = qobject_cast<FieldTotpViewMode*>(mode_)) {
      totp->updateInputs(std::move(p));
      return totp;
    }
    return new FieldTotpViewMode(std::move(p));
  }
  const QString type = fieldType();
  if (type == QLatin1String("totp")) {
    FieldTotpModifyMode::Params p{
        .mode = params_.mode, .value = value, .label = labelText(), .onEditLabel = editLabel, .onUpdateValue = update};
    if (auto* totp = qobject_cast<FieldTotpModifyMode*>(mode_)) {
      totp->updateInputs(std::move(p));
      return totp;
    }
    return new FieldTotpModifyMode(std::move(p));
  }
  if (type == QLatin1String("list")) {
    QStringList options;
    // A field without stored options gives an empty list, and the editor then has no drop-down
    // button.
    for (const std::string& option : settings.values.value_or(std::vector<std::string>()))
      options << QString::fromStdString(option);
    FieldListModifyMode::Params p{.mode = params_.mode,
                                  .value = value,
                                  .values = options,
                                  .label = labelText(),
                                  .hint = hintText(),
                                  .multiline = multiline,
                                  .onEditLabel = editLabel,
                                  .onUpdateValue = update};
    if (auto* list = qobject_cast<FieldListModifyMode*>(mode_)) {
      list->updateInputs(std::move(p));
      return list;
    }
    return new FieldListModifyMode(std::move(p));
  }
  // Everything else lands here, so a field with an unknown type can still be edited as text.
  FieldTextModifyMode::Params p{.value = value,
                                .label = labelText(),
                                .hint = hintText(),
                                .mode = params_.mode,
                                .hidden = hidden,
                                .multiline = multiline,
                                .passwordProtected = protectedValue,
                                .sshPrivateKey = params_.isSshPrivateKey,
                                .onEditLabel = editLabel,
                                .onUpdateValue = update};
  if (auto* text = qobject_cast<FieldTextModifyMode*>(mode_)) {
    text->updateInputs(std::move(p));
    return text;
  }
  return new FieldTextModifyMode(std::move(p));
}

// Brings the screen in line with field_, params_ and editLabelMode_; it has to follow each change
// to them. A reused widget comes back as the same pointer, so the layout is left alone.
void Field::rebuild() {
  QWidget* next = buildModeWidget();
  if (next != mode_) {
    if (mode_ != nullptr) {
      layout()->removeWidget(mode_);
      mode_->hide();
      // Deleted later, not now, because rebuild often runs inside a callback of this very widget:
      // ending the name editing calls onEndFieldLabelEditing from the editor that is being
      // replaced. Hiding it keeps it off the screen until then.
      mode_->deleteLater();
    }
    mode_ = next;
    // Adding it to the layout also makes the row its parent, and so its owner.
    layout()->addWidget(mode_);
  }
  partRebuilt(this);
  update();
}

bool Field::acceptsDrag(const QMimeData* mime, const QObject* source) const {
  if (!isEdit() || source == nullptr) return false;
  const std::int64_t dragged = fieldIdFromMime(mime);
  // A negative id is refused, and so is the row's own, since dropping a field on itself would move
  // nothing.
  return dragged >= 0 && dragged != fieldId();
}

bool Field::dropHighlighted() const { return drop_->highlighted(); }

void Field::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  // The highlight scales the tint: 1 gives 8 percent accent colour, 0.5 gives 4 percent, and at 0
  // nothing is drawn. Child widgets paint after their parent, so the tint lies beneath the mode
  // widget.
  const double hoverOpacity = drop_->highlight();
  if (hoverOpacity <= 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(style::withOpacity(style::kAccent, 0.08 * hoverOpacity));
  painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

}  // namespace ostrel

#include "moc_field_row.cpp"
