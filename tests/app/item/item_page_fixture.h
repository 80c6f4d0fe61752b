#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <boost/json.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "app/item/item_widget.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "core/crypto/encryption.h"
#include "core/vault/vault.h"
#include "tests/support/qt_wait.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel::testing {

// One open vault, an item map the page works on, and the page in a window.
class ItemPageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    savedParams = vaultArgon2idWriteParams();
    setVaultArgon2idWriteParams({8, 1, 1});
    ASSERT_TRUE(dir.isValid());
  }
  void TearDown() override {
    window.reset();
    services->controller().openVaultList().closeVaults();
    setVaultArgon2idWriteParams(savedParams);
  }

  // A new open vault; its id hash.
  std::int64_t openVault(const std::string& name = "Work") {
    auto vault = std::make_unique<Vault>();
    vault->create(std::filesystem::path(dir.path().toStdString()) / "Vaults" / (name + ".ostrel"), "pw");
    const std::int64_t hash = vault->idHash();
    services->controller().openVaultList().openVault(std::move(vault));
    return hash;
  }
  Vault& vault(std::int64_t hash) { return *services->controller().openVaultList().byIdHash(hash); }

  // A stored item; its id.
  std::int64_t store(std::int64_t hash, boost::json::object item, std::optional<std::int64_t> parent = std::nullopt) {
    auto& live = vault(hash).insertItemIntoTree(std::move(item), parent);
    return live.at("id").to_number<std::int64_t>();
  }

  ItemWidget* show(ItemOpenMode mode, boost::json::object& item, ItemWidgetOptions options = {}, ParentItem parent = {},
                   const QString& language = "en", QSize size = {720, 900}) {
    window = std::make_unique<UiTestWindow>(size, language);
    static_cast<QLabel*>(window->rootPage)->setText({});
    auto* layout = new QVBoxLayout(window->rootPage);
    layout->setContentsMargins(0, 0, 0, 0);
    setBackground(window->rootPage, ostrelMainScreenBackground(window->rootPage));
    options.onSetDirty = [this, inner = options.onSetDirty] {
      ++dirty;
      if (inner) inner();
    };
    shown = new ItemWidget(mode, ItemWrapper(item), std::move(parent), std::move(options));
    layout->addWidget(shown);
    processPendingEvents();
    return shown;
  }

  TestServices services;
  QTemporaryDir dir;
  Argon2idParams savedParams;
  std::unique_ptr<UiTestWindow> window;
  QPointer<ItemWidget> shown;
  int dirty = 0;
};

}  // namespace ostrel::testing
