#pragma once

#include <QLineEdit>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QPlainTextEdit;

namespace ostrel {

// The decoration of every text field of the forms and dialogs: white fill, a
// 1 px hairline outline of radius 6 (1.5 px accent while focused), a label
// that floats onto the outline once the field is focused or filled, a hint,
// and optional prefix and suffix views.
struct OstrelInputDecoration {
  QString labelText;
  QString hintText;
  QMargins contentPadding{14, 12, 14, 12};
  QWidget* prefixIcon = nullptr;
  QWidget* suffixIcon = nullptr;
  int fontPixelSize = 14;
  // Above 1 the field wraps and grows with its text up to this many lines;
  // longer text scrolls inside. Enter starts a new line.
  int maxLines = 1;
};

class OstrelTextField : public QWidget {
  Q_OBJECT
 public:
  explicit OstrelTextField(OstrelInputDecoration decoration, QWidget* parent = nullptr);

  // The one-line edit; for a field of several lines a hidden mirror of the
  // text (the on-screen keyboard types into it), as is text().
  QLineEdit* edit() const { return edit_; }
  // The edit of a field of several lines, else none.
  QPlainTextEdit* textArea() const { return area_; }
  QString text() const { return edit_->text(); }
  // Swaps the prefix or suffix view (the old one is deleted).
  void setPrefix(QWidget* prefix);
  void setSuffix(QWidget* suffix);
  QWidget* prefix() const { return prefix_; }
  // New texts for the label and the hint (a screen built before it knew its language).
  void setLabelAndHint(const QString& labelText, const QString& hintText);
  QString labelText() const { return decoration_.labelText; }
  QWidget* suffix() const { return suffix_; }
  bool labelFloats() const;
  // The outline's top edge: above it stands half the floating label. A
  // control beside the field lines up with the outline, not the widget.
  static constexpr int kOutlineTop = 7;
  // For a change of language.
  void setLabelText(const QString& label);
  void setHintText(const QString& hint);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void buildTextArea(QHBoxLayout* textLayout);
  void fitTextAreaHeight();
  QWidget* editor() const;

  OstrelInputDecoration decoration_;
  QLineEdit* edit_;
  QPlainTextEdit* area_ = nullptr;
  bool mirroring_ = false;
  QPointer<QWidget> prefix_;
  QPointer<QWidget> suffix_;
  QHBoxLayout* row_;
  QWidget* textBox_;
};

}  // namespace ostrel
