#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>

class QLabel;

#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {

class PaneActionRow;
class Vault;

// The item pane for a vault's Bin: how many entries lie in it and the row
// that empties it after a confirmation. It follows a switch of the window's
// language.
class ItemTrashWidget : public QWidget {
  Q_OBJECT
 public:
  // onCleanTrash gets the Bin's open vault, or none when it was closed meanwhile.
  ItemTrashWidget(std::function<void(Vault* vault)> onCleanTrash, ItemWrapper item, QWidget* parent = nullptr);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QCoro::Task<> confirmEmptyBin();
  void retranslate();

  std::function<void(Vault* vault)> onCleanTrash_;
  ItemWrapper item_;
  QLabel* heading_ = nullptr;
  QLabel* countLine_ = nullptr;
  PaneActionRow* empty_ = nullptr;
  QLabel* explanation_ = nullptr;
};

}  // namespace ostrel
