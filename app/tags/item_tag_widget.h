#pragma once

#include <QWidget>

class QLabel;

#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {

class PaneActionRow;

// The item pane for a tag of the Tags tab: the tag, how many items carry it,
// and the rows that rename it or remove it from every item. It follows a
// switch of the window's language.
class ItemTagWidget : public QWidget {
  Q_OBJECT
 public:
  explicit ItemTagWidget(ItemWrapper item, QWidget* parent = nullptr);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();

  ItemWrapper item_;
  QLabel* countLine_ = nullptr;
  PaneActionRow* rename_ = nullptr;
  PaneActionRow* remove_ = nullptr;
};

}  // namespace ostrel
