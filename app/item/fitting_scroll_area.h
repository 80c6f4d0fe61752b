#pragma once

#include <QScrollArea>

namespace ostrel {

// A frameless vertical scroll area as tall as its content wants: a dialog's
// form scrolls only when the window is too short for all of it.
class FittingScrollArea : public QScrollArea {
 public:
  // minimumHeight: how short it may be squeezed; none keeps QScrollArea's own.
  explicit FittingScrollArea(QWidget* content, int minimumHeight = -1);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  int minimumHeight_;
};

}  // namespace ostrel
