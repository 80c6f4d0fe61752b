#pragma once
// One row of a fields-block card: picks the component that shows or edits
// the field and owns every change the row writes into the field's map
// (label, value, settings, the field's own password protection).

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string_view>

#include "app/item/item_open_mode.h"
#include "core/vault/field_settings.h"
#include "core/vault/wrappers/field_wrapper.h"

class QMimeData;

namespace ostrel {

class FieldDropTarget;

// The field's "value" as shown: absent is empty, a list its items joined by
// ", ", another kind its JSON text.
QString fieldValueQText(const FieldWrapper& field);

// What a hidden or protected value shows in place of itself; never a value.
inline constexpr const char* kFieldValueMask = "******";

class Field : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    ItemOpenMode mode = ItemOpenMode::view;
    std::function<void()> onDelete;    // removes the field from its block
    std::function<void()> onSetDirty;  // may be empty
    std::function<void(std::int64_t dragged, std::int64_t target)> onFieldDrop;
    std::int64_t vaultIdHash = 0;  // the item's "_vault_id"
    std::int64_t itemId = 0;       // the item's "id", 0 when absent
    bool isSshPrivateKey = false;
    bool isSshPublicKey = false;
    bool isWebsiteUrl = false;
  };

  // The row edits the field in place; the card hands a fresh view with
  // setInputs whenever the block's field list may have moved.
  Field(FieldWrapper field, Params params, QWidget* parent = nullptr);
  ~Field() override;
  void setInputs(FieldWrapper field, Params params);

  std::int64_t fieldId() const;
  const FieldWrapper& field() const { return field_; }
  // "text", "list" or "totp"; any other or no type reads as "text".
  QString fieldType() const;
  void setFieldType(const QString& type);
  QString labelText() const;
  QString hintText() const;
  bool isView() const { return params_.mode == ItemOpenMode::view; }
  bool isEdit() const { return params_.mode == ItemOpenMode::edit; }
  bool editLabelMode() const { return editLabelMode_; }
  // The component shown now (view row, editor, field-name editor).
  QWidget* modeWidget() const { return mode_; }
  bool dropHighlighted() const;
  // Edit mode takes another field's id, and only from a drag that one of
  // our own views started (`source` set); a drop from outside is refused.
  bool acceptsDrag(const QMimeData* mime, const QObject* source) const;

  void onChangeFieldLabel(const QString& text);
  void onUpdateValue(const QString& value);
  void onEditLabel();
  void onEndFieldLabelEditing();
  QCoro::Task<> onDeleteField();
  QCoro::Task<> requestFieldSettings(QWidget* context);
  // Switches the field's protection to what the settings ask for; false when
  // the user cancelled or a password did not fit, and nothing was changed.
  QCoro::Task<bool> applyPasswordProtectionFromSettings(FieldSettings settings, QWidget* context);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();
  QWidget* buildModeWidget();
  void setDirty();

  FieldWrapper field_;
  Params params_;
  bool editLabelMode_ = false;
  // The language the hint was made in.
  const class AppLocalizations* builtWith_ = nullptr;
  QWidget* mode_ = nullptr;
  FieldDropTarget* drop_;
};

}  // namespace ostrel
