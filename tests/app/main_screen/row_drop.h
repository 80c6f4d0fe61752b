#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>

#include "app/main_screen/item_lines_view.h"
#include "app/main_screen/item_row_drag.h"
#include "core/vault/vault_item.h"
#include "tests/support/qt_wait.h"

namespace ostrel::testing {

// Drops the payload on the row of the address, as the end of a row drag
// does; whether the list took it.
inline bool dropOnRow(ItemLinesView* list, const VaultItem& row, const QByteArray& payload) {
  const QModelIndex index = list->builtRowOf({row.itemId.value_or(0), row.vaultIdHash});
  EXPECT_TRUE(index.isValid());
  const QPoint pos = list->visualRect(index).center();
  QMimeData data;
  data.setData(ItemRowDragAndDrop::kMimeType, payload);
  QDragEnterEvent enter(pos, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list->viewport(), &enter);
  QDropEvent drop(QPointF(pos), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list->viewport(), &drop);
  processPendingEvents();
  return drop.isAccepted();
}

}  // namespace ostrel::testing
