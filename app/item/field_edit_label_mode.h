#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>

class QLabel;
class QLineEdit;
class QMimeData;

namespace ostrel {

class FieldRowSlot;

// MIME type of a field dragged within a block: the field id as decimal text.
inline constexpr const char* kFieldDragMimeType = "application/x-ostrel-field-id";
// The field id a drag carries, or -1 for anything else.
std::int64_t fieldIdFromMime(const QMimeData* mime);

// The field-name editor shown in place of a field while its label is edited:
// the name with a confirm button, the field's settings, its deletion and a
// handle to drag it elsewhere in the block. Every change goes to the row's
// callbacks; the editor stores nothing.
class FieldEditLabelMode : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    std::int64_t fieldId = 0;
    QString label;
    QString displayValue;  // "******" for a hidden or protected value
    QString hint;          // "Enter <label>", or empty
    std::function<void(const QString&)> onChangeFieldLabel;
    std::function<void(QWidget* context)> requestFieldSettings;
    std::function<void()> onDeleteField;
    std::function<void()> onEndFieldLabelEditing;
  };

  explicit FieldEditLabelMode(Params params, QWidget* parent = nullptr);

  // The row's new label, value and hint (after the settings dialog renamed
  // the field, say). The name field follows a new label without reporting it.
  void updateInputs(const QString& label, const QString& displayValue, const QString& hint);

  QLineEdit* nameEdit() const { return name_; }
  QString belowText() const;
  // The picture a drag of this field shows.
  QPixmap dragImage() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void onLabelChanged(const QString& text);
  void confirm();
  void refreshBelow();
  void startDrag();

  Params params_;
  bool updating_ = false;
  QLineEdit* name_;
  QLabel* below_;
  QWidget* handle_;
  QPoint pressAt_;
};

}  // namespace ostrel
