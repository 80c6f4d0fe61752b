#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>

#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {

class Vault;

// The item pane for a vault's Bin: how many entries lie in it and the row
// that empties it after a confirmation.
class ItemTrashWidget : public QWidget {
  Q_OBJECT
 public:
  // onCleanTrash gets the Bin's open vault, or none when it was closed meanwhile.
  ItemTrashWidget(std::function<void(Vault* vault)> onCleanTrash, ItemWrapper item, QWidget* parent = nullptr);

 private:
  QCoro::Task<> confirmEmptyBin();

  std::function<void(Vault* vault)> onCleanTrash_;
  ItemWrapper item_;
};

}  // namespace ostrel
