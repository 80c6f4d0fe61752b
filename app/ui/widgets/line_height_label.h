#pragma once

#include <QLabel>

namespace ostrel {

// A word-wrapped plain-text label whose lines are a fixed number of pixels
// apart, the text centred in each line box: QLabel can only use the font's
// own line spacing.
class LineHeightLabel : public QLabel {
  Q_OBJECT
 public:
  LineHeightLabel(const QString& text, int lineHeight, QWidget* parent = nullptr);

  int lineHeight() const { return lineHeight_; }
  // The number of lines the text takes when the label is `width` wide.
  int lineCount(int width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int lineHeight_;
};

}  // namespace ostrel
