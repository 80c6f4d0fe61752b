#pragma once

#include <QFrame>
#include <functional>

class QLabel;
class QPushButton;

namespace ostrel {

// The band above an item that lies in the Bin: it says so and offers to take
// the item out again. An item of the Bin is read, not edited: a restore is
// the way back to editing it.
class ItemBinNotice : public QFrame {
  Q_OBJECT
 public:
  explicit ItemBinNotice(std::function<void()> onRestore, QWidget* parent = nullptr);

  QPushButton* restoreButton() const { return restore_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void()> onRestore_;
  QLabel* glyph_;
  QLabel* text_;
  QPushButton* restore_;
};

}  // namespace ostrel
