#include "app/item/fields/field_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <boost/json.hpp>

#include "app/item/field_edit_label_mode.h"
#include "app/item/field_settings_dialog.h"
#include "app/item/fields/field_drop_target.h"
#include "app/item/fields/field_list_modify_mode.h"
#include "app/item/fields/field_text_modify_mode.h"
#include "app/item/fields/field_totp_modify_mode.h"
#include "app/item/fields/field_totp_view_mode.h"
#include "app/item/fields/field_view_mode.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/dialogs/password_input_dialog.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/utils/secret_text.h"
#include "app/utils/worker_task.h"
#include "core/crypto/field_password_crypto.h"
#include "core/utils/json_access.h"
#include "core/utils/json_lenient.h"
#include "core/vault/field_settings.h"
#include "core/vault/wrappers/field_wrapper.h"

namespace ostrel {

namespace json = boost::json;

namespace {}  // namespace

namespace fieldmap {

QString text(const json::object& map, std::string_view key) {
  const json::value* v = map.if_contains(key);
  if (v == nullptr || !v->is_string()) return {};
  const json::string& s = v->get_string();
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

bool hasText(const json::object& map, std::string_view key) {
  const json::value* v = map.if_contains(key);
  return v != nullptr && v->is_string();
}

bool flag(const json::object& map, std::string_view key) { return isTrueMember(map, key); }

std::int64_t id(const json::object& map) { return int64MemberOrZero(map, "id"); }

QString valueText(const json::object& map) {
  const json::value* v = map.if_contains("value");
  if (v == nullptr || v->is_null()) return {};
  if (v->is_string()) return text(map, "value");
  if (v->is_array()) {
    QStringList parts;
    for (const json::value& e : v->get_array()) {
      parts << (e.is_string() ? QString::fromUtf8(e.get_string().data(), static_cast<qsizetype>(e.get_string().size()))
                              : QString::fromStdString(json::serialize(e)));
    }
    return parts.join(QStringLiteral(", "));
  }
  return QString::fromStdString(json::serialize(*v));
}

json::string toJson(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return json::string(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

}  // namespace fieldmap

using fieldmap::flag;
using fieldmap::toJson;

Field::Field(json::object& field, Params params, QWidget* parent)
    : QWidget(parent),
      field_(&field),
      params_(std::move(params)),
      drop_(new FieldDropTarget(
          this, 1.0, [this](const QMimeData* mime, const QObject* source) { return acceptsDrag(mime, source); },
          [this](std::int64_t dragged) {
            if (params_.onFieldDrop) params_.onFieldDrop(dragged, fieldId());
          })) {
  setObjectName(QStringLiteral("field_%1").arg(fieldId()));
  editLabelMode_ = labelText().isEmpty();
  setAcceptDrops(isEdit());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  rebuild();
}

Field::~Field() = default;

void Field::setInputs(json::object& field, Params params) {
  field_ = &field;
  params_ = std::move(params);
  if (isView()) editLabelMode_ = false;
  setAcceptDrops(isEdit());
  if (!isEdit()) drop_->setHighlighted(false);
  rebuild();
}

std::int64_t Field::fieldId() const { return fieldmap::id(*field_); }

QString Field::fieldType() const {
  const QString type = fieldmap::text(*field_, "type");
  if (type == QLatin1String("text") || type == QLatin1String("list") || type == QLatin1String("totp")) return type;
  return QStringLiteral("text");
}

void Field::setFieldType(const QString& type) { (*field_)["type"] = toJson(type); }

QString Field::labelText() const { return fieldmap::text(*field_, "label"); }

QString Field::hintText() const { return appTextsOrEnglish(this).fieldRowEnterHint(labelText()); }

void Field::setDirty() {
  if (params_.onSetDirty) params_.onSetDirty();
}

void Field::onChangeFieldLabel(const QString& text) {
  if (text.isEmpty() || text == labelText()) return;
  (*field_)["label"] = toJson(text);
  setDirty();
  rebuild();
}

void Field::onUpdateValue(const QString& value) {
  const QString stored = fieldmap::valueText(*field_);
  const bool storedPresent = field_->if_contains("value") != nullptr && !field_->at("value").is_null();
  if (storedPresent && value == stored) return;
  if (value.isEmpty() && stored.trimmed().isEmpty()) return;
  // The mask stands in for a value on screen; taking it back as the value
  // would destroy the secret behind it.
  if (value == QLatin1String(kFieldValueMask) && (flag(*field_, "hidden") || flag(*field_, "passwordProtected")))
    return;
  (*field_)["value"] = toJson(value);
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
  QPointer<Field> self = this;
  const bool labelEmpty = labelText().isEmpty();
  const bool valueBlank = fieldmap::valueText(*field_).trimmed().isEmpty();
  if (labelEmpty && valueBlank) {
    if (params_.onDelete) params_.onDelete();
    co_return;
  }
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const auto answer = co_await showConfirmationDlg(this, texts.no(), texts.fieldRowRestoreFromHistory(),
                                                   texts.fieldRowDeleteTitle(), texts.yes());
  if (!self || !answer.value_or(false)) co_return;
  if (params_.onDelete) params_.onDelete();
}

QCoro::Task<> Field::requestFieldSettings(QWidget* context) {
  QPointer<Field> self = this;
  QPointer<QWidget> ctx = context != nullptr ? context : this;
  json::object settings;
  settings["fieldType"] = toJson(fieldType());
  settings["hidden"] = flag(*field_, "hidden");
  settings["multiline"] = flag(*field_, "multiline");
  settings["passwordProtected"] = flag(*field_, "passwordProtected");
  settings["onlyNumbers"] = flag(*field_, "onlyNumbers");
  {
    const json::value* max = field_->if_contains("maxLength");
    settings["maxLength"] = max != nullptr && (max->is_int64() || max->is_uint64()) ? *max : json::value(nullptr);
    settings["textPattern"] =
        fieldmap::hasText(*field_, "textPattern") ? json::value(field_->at("textPattern")) : json::value(nullptr);
    json::array values;
    if (const json::value* list = field_->if_contains("values"); list != nullptr && list->is_array()) {
      for (const json::value& v : list->get_array()) {
        if (v.is_string()) values.push_back(v);
      }
    }
    settings["values"] = std::move(values);
  }
  auto result = co_await showTextFieldSettingsDlg(ctx ? ctx.data() : this, labelText(), std::move(settings));
  if (!self || !result) co_return;
  const bool applied = co_await applyPasswordProtectionFromSettings(*result, ctx ? ctx.data() : this);
  if (!self || !applied) co_return;

  json::object& field = *field_;
  const QString label = fieldmap::text(*result, "label").trimmed();
  if (!label.isEmpty() && label != labelText()) field["label"] = toJson(label);
  if (fieldmap::hasText(*result, "fieldType")) {
    const QString type = fieldmap::text(*result, "fieldType");
    if (type != fieldType()) field["type"] = toJson(type);
  }
  field["hidden"] = flag(*result, "hidden");
  field["multiline"] = flag(*result, "multiline");
  field["onlyNumbers"] = flag(*result, "onlyNumbers");
  if (const json::value* max = result->if_contains("maxLength")) {
    field["maxLength"] = *max;
  } else {
    field["maxLength"] = nullptr;
  }
  field["passwordProtected"] = flag(*result, "passwordProtected");
  applyTextFieldSettingsToWrapper(FieldWrapper(field), *result);
  setDirty();
  rebuild();
}

QCoro::Task<bool> Field::applyPasswordProtectionFromSettings(json::object settings, QWidget* context) {
  QPointer<Field> self = this;
  QPointer<QWidget> ctx = context != nullptr ? context : this;
  const bool wanted = flag(settings, "passwordProtected");
  const bool current = flag(*field_, "passwordProtected");
  if (wanted == current) co_return true;
  const AppLocalizations& texts = appTextsOrEnglish(ctx ? ctx.data() : this);
  auto dialogContext = [&]() -> QWidget* { return ctx ? ctx.data() : this; };

  if (wanted) {
    PasswordInputOptions first;
    first.scanQr = false;
    first.hintText = texts.fieldRowChoosePasswordHint();
    auto password = co_await showPasswordInputDlg(dialogContext(), texts.fieldPasswordTitle(), first);
    if (!self || !password || password->isEmpty()) {
      if (password) wipeText(*password);
      co_return false;
    }
    PasswordInputOptions second;
    second.scanQr = false;
    second.hintText = texts.enterSamePasswordAgain();
    auto again = co_await showPasswordInputDlg(dialogContext(), texts.fieldRowConfirmPasswordTitle(), second);
    if (!self || !again) {
      wipeText(*password);
      if (again) wipeText(*again);
      co_return false;
    }
    const bool match = constantTimeEquals(utf8Secret(*password), utf8Secret(*again));
    wipeText(*again);
    if (!match) {
      wipeText(*password);
      showErrorSnackBar(dialogContext(), texts.passwordsDoNotMatch());
      co_return false;
    }
    // One key derivation: off the UI thread.
    auto job = [plain = fieldmap::valueText(*field_).toStdString(),
                secret = utf8Secret(*password).clone()]() mutable -> std::optional<std::string> {
      try {
        return encryptFieldValuePlain(plain,
                                      std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size()));
      } catch (...) {
        return std::nullopt;
      }
    };
    wipeText(*password);
    auto sealed = co_await runOnWorker(std::move(job));
    if (!self) co_return false;
    if (!sealed) {
      showErrorSnackBar(dialogContext(), texts.fieldRowSealFailed());
      co_return false;
    }
    (*field_)["passwordProtected"] = true;
    (*field_)["value"] = json::string(*sealed);
    co_return true;
  }

  PasswordInputOptions off;
  off.hintText = texts.fieldRowTurnOffProtectionHint();
  auto password = co_await showPasswordInputDlg(dialogContext(), texts.fieldRowTurnOffProtectionTitle(), off);
  if (!self || !password) co_return false;
  auto job = [sealed = fieldmap::valueText(*field_).toStdString(), secret = utf8Secret(*password).clone()]() mutable {
    return decryptFieldValueToPlain(sealed,
                                    std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size()));
  };
  wipeText(*password);
  auto plain = co_await runOnWorker(std::move(job));
  if (!self) co_return false;
  if (!plain) {
    showErrorSnackBar(dialogContext(), texts.fieldViewerWrongPassword());
    co_return false;
  }
  (*field_)["passwordProtected"] = false;
  (*field_)["value"] = json::string(*plain);
  secureWipe(plain->data(), plain->size());
  co_return true;
}

QWidget* Field::buildModeWidget() {
  const json::object& f = *field_;
  const QString value = fieldmap::valueText(f);
  const bool hidden = flag(f, "hidden");
  const bool multiline = flag(f, "multiline");
  const bool protectedValue = flag(f, "passwordProtected");

  if (editLabelMode_) {
    const QString display =
        (hidden || protectedValue) && !value.isEmpty() ? QString::fromLatin1(kFieldValueMask) : value;
    const QString hint = labelText().isEmpty() ? QString() : hintText();
    if (auto* editor = qobject_cast<FieldEditLabelMode*>(mode_)) {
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
        .textPattern = fieldmap::hasText(f, "textPattern") ? std::optional<QString>(fieldmap::text(f, "textPattern"))
                                                           : std::nullopt,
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
    if (const json::value* list = f.if_contains("values"); list != nullptr && list->is_array()) {
      for (const json::value& v : list->get_array()) {
        if (v.is_string())
          options << QString::fromUtf8(v.get_string().data(), static_cast<qsizetype>(v.get_string().size()));
      }
    }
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

void Field::rebuild() {
  QWidget* next = buildModeWidget();
  if (next != mode_) {
    if (mode_ != nullptr) {
      layout()->removeWidget(mode_);
      mode_->hide();
      mode_->deleteLater();
    }
    mode_ = next;
    layout()->addWidget(mode_);
  }
  update();
}

bool Field::acceptsDrag(const QMimeData* mime, const QObject* source) const {
  if (!isEdit() || source == nullptr) return false;
  const std::int64_t dragged = fieldIdFromMime(mime);
  return dragged >= 0 && dragged != fieldId();
}

bool Field::dropHighlighted() const { return drop_->highlighted(); }

void Field::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  const double hoverOpacity = drop_->highlight();
  if (hoverOpacity <= 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(style::withOpacity(style::kAccent, 0.08 * hoverOpacity));
  painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

}  // namespace ostrel
