#pragma once

#include <QWidget>

#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {

// The item pane for a tag of the Tags tab: the tag, how many items carry it,
// and the rows that rename it or remove it from every item.
class ItemTagWidget : public QWidget {
  Q_OBJECT
 public:
  explicit ItemTagWidget(ItemWrapper item, QWidget* parent = nullptr);

 private:
  ItemWrapper item_;
};

}  // namespace ostrel
