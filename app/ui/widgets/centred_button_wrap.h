#pragma once

#include <QWidget>
#include <vector>

namespace ostrel {

// Lines of centred buttons that wrap within a width (at most maxWidth wide):
// the item page's rows of section buttons, the settings' tab buttons.
class CentredButtonWrap : public QWidget {
 public:
  CentredButtonWrap(std::vector<QWidget*> children, int hSpacing, int vSpacing, int maxWidth,
                    QWidget* parent = nullptr);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return place(width, false); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The height the lines take at that width; with apply, the children are moved there.
  int place(int width, bool apply) const;

  std::vector<QWidget*> children_;
  int h_, v_, maxWidth_;
};

}  // namespace ostrel
