#pragma once

#include <QAbstractButton>

namespace ostrel {

// The round add button floating over the tree, in its lower right corner.
class AddItemButton : public QAbstractButton {
 public:
  static constexpr int kSize = 56;
  static constexpr int kInset = 16;

  explicit AddItemButton(QWidget* parent);

  // Places it kInset from the lower right corner of its parent.
  void placeInParent();

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace ostrel
