/*
 * Gives each test its own temporary folders and, once start() has been called, services and a
 * window attached to them. The helpers for vaults and users go through the services, while those
 * for pages, dialogs and widgets go through the window, so both pointers stay null and these
 * helpers unusable until start(). At the end the window goes first, then the services, then the
 * folders.
 */
#pragma once

// A window with services, open vaults and users, for driving the rights
// screens offscreen.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QLabel>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app/app_services.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/crypto/encryption.h"
#include "core/rights/rights_service.h"
#include "core/vault/vault.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel::testing {

struct RightsScreenFixture : ::testing::Test {
  void SetUp() override {
    // The write parameters apply beyond this fixture, so the old ones are kept for TearDown() to
    // restore.
    saved = vaultArgon2idWriteParams();
    // Low Argon2id costs keep the creation of vaults quick.
    setVaultArgon2idWriteParams({8, 1, 1});
    // The process id and the test's name keep tests that run side by side out of each other's
    // folders.
    root = std::filesystem::temp_directory_path() / ("ostrel-rights-ui-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run may have left under the same name; SetUp() can therefore be
    // called again within one test.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "Vaults");
    std::filesystem::create_directories(root / "sync");
  }
  void TearDown() override {
    hideOstrelToast();
    w.reset();
    // Handles what the closing window has posted while the services are still there, as such
    // events may reach objects that use them.
    processPendingEvents();
    services.reset();
    setVaultArgon2idWriteParams(saved);
    std::filesystem::remove_all(root);
  }

  // The window and services, in a language.
  void start(const QString& language = "en", QSize size = {800, 900}) {
    // The callbacks hold their own copies of the paths and do not refer back to the fixture.
    services =
        std::make_unique<TestServices>(AppServices::Options{.vaultsDirectory = [dir = root / "Vaults"] { return dir; },
                                                            .syncStorageDir = [dir = root / "sync"] { return dir; }});
    (*services)->load();
    (*services)->settings().settings()->locale = language.toStdString();
    // The language is given to the settings above and to the window here, so that both agree.
    w = std::make_unique<UiTestWindow>(size, language);
    (*services)->attachTo(w->window.get());
  }

  // Creates and opens a vault; its items come from the test.
  Vault* openVault(const std::string& name) {
    auto vault = std::make_unique<Vault>((*services)->vaultContext());
    vault->create(root / "Vaults" / (name + ".ostrel"), "pw");
    // The vault list takes over ownership below; the raw pointer is usable as long as the list
    // keeps the vault.
    Vault* raw = vault.get();
    controller().openVaultList().openVault(std::move(vault));
    controller().vaultList().update();
    return raw;
  }
  // Returns the new item's id, or 0 when the id is not an integer. Without a parent the item goes
  // to the top level.
  static std::int64_t addItem(Vault* vault, const std::string& title, std::optional<std::int64_t> parent = {}) {
    json::object item;
    item["title"] = title;
    return jsonToInt64(vault->addItem(std::move(item), parent, false).at("id")).value_or(0);
  }

  Controller& controller() { return (*services)->controller(); }
  const RightsService& rights() { return (*services)->rights().service(); }
  RightsUser addUser(const std::string& name, const std::string& description = {}) {
    return rights().createUser(name, "Test device", description);
  }

  // Pushes a page and keeps it open.
  void push(QWidget* page) {
    // The closure is gone at the end of this statement, so the lambda captures nothing and takes
    // the task as a parameter, which lives on in the coroutine's frame while the page is open.
    [](QCoro::Task<std::optional<QVariant>> t) -> QCoro::Task<> { co_await std::move(t); }(w->navigator->push(page));
    processPendingEvents();
  }

  template <class T>
  T* find(const QString& name) const {
    return w->window->findChild<T*>(name);
  }
  QWidget* top() const { return w->navigator->topPage(); }
  // A layer that is closing counts as no dialog, so a wait for the next dialog does not pick up
  // the one before it.
  ModalLayer* dialog() const {
    auto* layer = qobject_cast<ModalLayer*>(w->host->topEntry(OverlayLayer::Dialogs));
    return layer && !layer->isClosing() ? layer : nullptr;
  }
  template <class T>
  T* inDialog(const QString& name) const {
    // Null both without a dialog and when the dialog has no such widget, so it can be polled while
    // a dialog is still coming up.
    return dialog() ? dialog()->panel()->findChild<T*>(name) : nullptr;
  }
  void clickDialogButton(const QString& name) {
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(waitUntil([&] { return inDialog<QAbstractButton>(name) != nullptr; })) << name.toStdString();
    inDialog<QAbstractButton>(name)->click();
  }
  bool isErrorToast() const { return currentOstrelToast() && currentOstrelToast()->kind() == ToastKind::error; }
  void shoot(const QString& name) {
    // Brings layout and painting up to date before the picture is taken.
    processPendingEvents();
    ASSERT_TRUE(saveScreenshot(w->window.get(), name));
  }

  std::filesystem::path root;
  std::unique_ptr<TestServices> services;
  std::unique_ptr<UiTestWindow> w;
  Argon2idParams saved{};
};

}  // namespace ostrel::testing
