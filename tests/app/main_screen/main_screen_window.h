#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/main_screen/main_screen.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/overlay_host.h"
#include "core/vault/vault.h"
#include "tests/core/vault/vault_test_support.h"
#include "tests/support/qt_wait.h"
#include "tests/support/test_services.h"

namespace ostrel::testing {

// The main screen as the App shows it: the root page of a window's
// navigator, in the given language, shown.
struct MainScreenWindow {
  MainScreen* build(AppServices& services, QSize size = {1000, 700}, const QString& language = "en",
                    MainScreen::Options options = {}) {
    window = std::make_unique<QWidget>();
    window->resize(size);
    AppLocalizations::install(window.get(), language);
    services.attachTo(window.get());
    host = OverlayHost::ensure(window.get());
    navigator = new Navigator();
    screen = new MainScreen(window.get(), std::move(options));
    navigator->setRootPage(screen);
    host->insert(navigator, OverlayLayer::Pages);
    window->show();
    window->activateWindow();
    processPendingEvents();
    return screen;
  }

  std::unique_ptr<QWidget> window;
  OverlayHost* host = nullptr;
  Navigator* navigator = nullptr;
  MainScreen* screen = nullptr;
};

// Tests over the shown main screen: loaded services, vaults in the test's
// folder, and the window and vaults closed at the end.
class MainScreenFixture : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    services->load();
  }
  void TearDown() override {
    window.reset();
    services->controller().openVaultList().closeVaults();
    TempDirTest::TearDown();
  }

  // Replaces the window shown before, if any.
  MainScreen* showMainScreen(QSize size = {1000, 700}, const QString& language = "en",
                             MainScreen::Options options = {}) {
    window.reset();
    MainScreenWindow shown;
    shown.build(*services, size, language, std::move(options));
    window = std::move(shown.window);
    host_ = shown.host;
    navigator_ = shown.navigator;
    screen = shown.screen;
    return screen;
  }
  OverlayHost* overlayHost() const { return host_; }
  Navigator* rootNavigator() const { return navigator_; }
  // A new vault in the test's folder, open.
  Vault& openVault(const std::string& name) {
    auto vault = std::make_unique<Vault>(services->vaultContext());
    vault->create(dir() / "Vaults" / (name + ".ostrel"), "pw");
    Vault* raw = vault.get();
    services->controller().openVaultList().openVault(std::move(vault));
    return *raw;
  }

  TestServices services;
  std::unique_ptr<QWidget> window;
  MainScreen* screen = nullptr;

 private:
  OverlayHost* host_ = nullptr;
  Navigator* navigator_ = nullptr;
};

}  // namespace ostrel::testing
