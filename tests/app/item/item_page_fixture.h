/*
 * Puts an ItemWidget into a test window of its own and counts how often the page reports itself
 * dirty, so a test can drive the page without the main screen.
 */
#pragma once

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <boost/json.hpp>
#include <memory>

#include "app/item/item_widget.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "tests/support/open_vaults_fixture.h"
#include "tests/support/qt_wait.h"
#include "tests/support/ui_test_window.h"

namespace ostrel::testing {

// One open vault, an item map the page works on, and the page in a window.
class ItemPageFixture : public OpenVaultsFixture {
 protected:
  void TearDown() override {
    // The window, and the page inside it, goes before the base class tears down its part.
    window.reset();
    OpenVaultsFixture::TearDown();
  }

  ItemWidget* show(ItemOpenMode mode, boost::json::object& item, ItemWidgetOptions options = {}, ParentItem parent = {},
                   const QString& language = "en", QSize size = {720, 900}) {
    window = std::make_unique<UiTestWindow>(size, language);
    static_cast<QLabel*>(window->rootPage)->setText({});
    auto* layout = new QVBoxLayout(window->rootPage);
    layout->setContentsMargins(0, 0, 0, 0);
    setBackground(window->rootPage, ostrelMainScreenBackground(window->rootPage));
    // The capture copies the caller's handler before onSetDirty is replaced, so the new handler
    // calls the old one and not itself. An unset handler is skipped.
    options.onSetDirty = [this, inner = options.onSetDirty] {
      ++dirty;
      if (inner) inner();
    };
    shown = new ItemWidget(mode, ItemWrapper(item), std::move(parent), std::move(options));
    layout->addWidget(shown);
    processPendingEvents();
    return shown;
  }

  std::unique_ptr<UiTestWindow> window;
  QPointer<ItemWidget> shown;
  // Adds up over repeated calls of show, which does not set it back to 0.
  int dirty = 0;
};

}  // namespace ostrel::testing
