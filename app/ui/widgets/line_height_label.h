#pragma once

#include <QLabel>

namespace ostrel {

// A word-wrapped plain-text label whose lines are a fixed number of pixels
// apart, the text centred in each line box: QLabel can only use the font's
// own line spacing. A word too long for a line breaks inside, so no text
// widens what holds the label.
class LineHeightLabel : public QLabel {
  Q_OBJECT
 public:
  LineHeightLabel(const QString& text, int lineHeight, QWidget* parent = nullptr);

  int lineHeight() const { return lineHeight_; }
  // The number of lines the text takes when the label is `width` wide (at
  // most the line limit).
  int lineCount(int width) const;
  // At most this many lines (0: no limit); the last one shown ends in an
  // ellipsis when more would follow, and the whole text is the tooltip.
  void setMaxLines(int lines);
  // Whether the text is cut at the label's width.
  bool isCut() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Lines of the whole text at `width`, without the limit.
  int allLines(int width) const;

  int lineHeight_;
  int maxLines_ = 0;
};

}  // namespace ostrel
