/*
 * Finds a row of an item picker's tree by its title and double-clicks it. The search walks the
 * view's ItemLineModel from the given parent, and the click lands on the centre of the row it
 * found. Pending events are run after the click, so queued reactions are handled before the caller
 * goes on.
 */
#pragma once

#include <gtest/gtest.h>

#include <QModelIndex>
#include <QTest>
#include <string>

#include "app/item/pickers/item_picker_dialogs.h"
#include "app/item/pickers/items_tree_for_dialog.h"
#include "app/main_screen/item_lines_view.h"
#include "tests/support/qt_wait.h"

namespace ostrel::testing {

// The built row of an item picker's tree with that title, searched through
// the expanded rows; invalid when there is none.
inline QModelIndex pickerRowTitled(ItemPickerDlgBase* dlg, const std::string& title, const QModelIndex& parent = {}) {
  ItemLinesView* view = dlg->tree()->list();
  ItemLineModel* model = view->lineModel();
  for (int i = 0; i < model->rowCount(parent); ++i) {
    const QModelIndex child = model->index(i, 0, parent);
    if (model->row(child).title == title) return child;
    // Depth first: with equal titles the uppermost row wins. A collapsed row is compared itself,
    // but its children are skipped.
    if (view->isExpanded(child))
      if (QModelIndex found = pickerRowTitled(dlg, title, child); found.isValid()) return found;
  }
  return {};
}

inline void doubleClickPickerRow(ItemPickerDlgBase* dlg, const std::string& title) {
  ItemLinesView* view = dlg->tree()->list();
  const QModelIndex row = pickerRowTitled(dlg, title);
  // This ends the helper, not the calling test, which goes on with the failure recorded.
  ASSERT_TRUE(row.isValid()) << title;
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
  processPendingEvents();
}

}  // namespace ostrel::testing
