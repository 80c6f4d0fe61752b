#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "core/vault/field_settings.h"

class QButtonGroup;
class QPlainTextEdit;
class QPushButton;

namespace ostrel {

class OstrelTextField;

// The field settings dialog's content: the six kinds of field as one radio
// group, with the text pattern under plain and hidden and the list values
// under list. It edits the settings record it is given.
class TextFieldSettingsDialog : public QWidget {
  Q_OBJECT
 public:
  TextFieldSettingsDialog(const QWidget* context, FieldSettings settings, QWidget* parent = nullptr);

  OstrelTextField* nameField() const { return name_; }
  QPushButton* applyButton() const { return apply_; }
  QPushButton* cancelButton() const { return cancel_; }
  FieldSettingsMode selectedMode() const { return mode_; }
  void selectMode(FieldSettingsMode mode);
  const FieldSettings& settings() const { return settings_; }
  // The record with the options of the selected mode settled.
  FieldSettings finalized() const;
  // Set by Apply.
  std::shared_ptr<std::optional<FieldSettings>> result() const { return result_; }

 private:
  void refresh();

  FieldSettings settings_;
  FieldSettingsMode mode_;
  OstrelTextField* name_;
  OstrelTextField* pattern_;
  QPlainTextEdit* list_;
  QButtonGroup* group_;
  QWidget* patternSlots_[2];
  QPushButton* apply_;
  QPushButton* cancel_;
  std::shared_ptr<std::optional<FieldSettings>> result_;
};

// Opens the dialog on `settings` named `name` (a click outside does not close
// it): the record after Apply, none after Cancel.
QCoro::Task<std::optional<FieldSettings>> showTextFieldSettingsDlg(QWidget* context, QString name,
                                                                   FieldSettings settings);

}  // namespace ostrel
