#pragma once

#include <QLabel>
#include <QString>

namespace ostrel {

// A plain-text label of one line that never widens what holds it: text
// longer than the width it is given is cut with "…" there, and the whole
// text becomes its tooltip. For names others choose (a peer device's, a
// browser's), which may be one long unbroken word.
class ElidingLabel : public QLabel {
  Q_OBJECT
 public:
  // When the whole text is the tooltip: only when cut (the default), always
  // (where tests and readers find the name there), or never (a fixed title).
  enum class Tip { whenCut, always, never };

  explicit ElidingLabel(const QString& text, QWidget* parent = nullptr);

  void setTip(Tip tip);

  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }
  // Whether the text is cut at the label's width.
  bool isCut() const { return text() != full_; }

  // The whole text's width, so a layout that can afford it shows it whole.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void elide();

  QString full_;
  Tip tip_ = Tip::whenCut;
};

}  // namespace ostrel
