/*
 * Builds the widget tree a main-screen test needs: a top-level window, an overlay host in it, and
 * a navigator with the screen as its root page. The raw pointers stay null until build() has run,
 * and the window is the one object held by a smart pointer.
 */
#pragma once

#include <QWidget>
#include <memory>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/screens/main/main_screen.h"
#include "tests/support/qt_wait.h"

namespace ostrel::testing {

// The main screen as the App shows it: the root page of a window's
// navigator, in the given language, shown.
struct MainScreenWindow {
  MainScreen* build(AppServices& services, QSize size = {1000, 700}, const QString& language = "en",
                    MainScreen::Options options = {}) {
    window = std::make_unique<QWidget>();
    window->resize(size);
    // Language and services go onto the window before the screen exists, so both are in place when
    // its constructor receives that window.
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

}  // namespace ostrel::testing
