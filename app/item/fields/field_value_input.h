#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <functional>

#include "app/item/item_open_mode.h"

class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace ostrel {

class FieldEditableLabelHeader;

// What every field editor is laid out in: a column headed by the field's
// label, whose pencil (offered in edit mode only) runs what *onEditLabel
// holds when pressed, so the editor may replace it with its next inputs.
struct FieldEditorFrame {
  QVBoxLayout* column;
  FieldEditableLabelHeader* header;
};
FieldEditorFrame makeFieldEditorFrame(QWidget* editor, const QString& label, ItemOpenMode mode,
                                      const std::function<void()>* onEditLabel);

// The value input of the field editors: the outlined input decoration around
// a one-line edit or, for a multiline field, an edit of up to four lines
// (longer text scrolls inside), with a row of small buttons at its right end
// and an optional error text below it.
class FieldValueInput : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxVisibleLines = 4;

  explicit FieldValueInput(bool multiline, QWidget* parent = nullptr);
  ~FieldValueInput() override;

  bool isMultiline() const { return plain_ != nullptr; }
  // A multiline text comes back with the line ends the set text had.
  QString text() const;
  // Replaces the whole text and puts the caret at its end.
  void setText(const QString& text);
  void setHint(const QString& hint);
  QString hint() const;
  void setMonospace(bool monospace);
  // Marks the input as holding a secret: no prediction, no learning.
  void setSensitive(bool sensitive);
  void setReadOnly(bool readOnly);
  // Shown under the outline in the error colour; empty hides it.
  void setErrorText(const QString& error);
  QString errorText() const;
  // Called after every change of the text, typed or set.
  void setOnChanged(std::function<void()> onChanged) { onChanged_ = std::move(onChanged); }

  // The edit that takes keyboard input: the one-line edit, or for a multiline
  // input a hidden mirror of its text that the on-screen keyboard types into.
  QLineEdit* lineEdit() const { return line_; }
  QPlainTextEdit* plainEdit() const { return plain_; }
  QWidget* editor() const;

  // Replaces the buttons at the right end (the input takes them).
  void setButtons(const QList<QWidget*>& buttons);
  QList<QWidget*> buttons() const { return buttons_; }
  // Tallest the edit grows, in pixels, for the tests of the line limit.
  int editorMaximumHeight() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void changed();
  void fitPlainHeight();

  QLineEdit* line_ = nullptr;
  QPlainTextEdit* plain_ = nullptr;
  QWidget* box_;
  QHBoxLayout* buttonRow_;
  QLabel* error_;
  QList<QWidget*> buttons_;
  std::function<void()> onChanged_;
  bool mirroring_ = false;
  // The text last set, whose line ends text() keeps (the edit drops CRs).
  QString given_;
};

}  // namespace ostrel
