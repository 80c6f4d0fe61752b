#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "app/item/item_open_mode.h"

class QMenu;

namespace ostrel {

class FieldEditableLabelHeader;
class FieldRowButton;
class FieldValueInput;

// The editor of a list field: free text, or one of the field's predefined
// values picked from a menu. Every change goes to onUpdateValue.
class FieldListModifyMode : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    ItemOpenMode mode = ItemOpenMode::edit;
    QString value;
    QStringList values;  // the predefined values, in stored order
    QString label;
    QString hint;
    bool multiline = false;
    std::function<void()> onEditLabel;
    std::function<void(const QString&)> onUpdateValue;
  };

  explicit FieldListModifyMode(Params params, QWidget* parent = nullptr);

  // The row's new inputs; a new value replaces the text without being reported back.
  void updateInputs(Params params);

  QString text() const;
  FieldValueInput* input() const { return input_; }
  // The drop-down button, or none without predefined values.
  FieldRowButton* presetButton() const { return presetButton_; }
  // The menu of predefined values as the button would open it.
  QMenu* buildPresetMenu();
  void applyPreset(const QString& value);

 private:
  void onValueChanged();
  void rebuildPresetButton();

  Params params_;
  bool suppress_ = false;
  FieldEditableLabelHeader* header_;
  FieldValueInput* input_;
  FieldRowButton* presetButton_ = nullptr;
};

}  // namespace ostrel
