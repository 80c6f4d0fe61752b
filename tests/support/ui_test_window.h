#pragma once

#include <QLabel>
#include <QWidget>
#include <memory>

#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_toast.h"

namespace ostrel::testing {

// A window as the App builds it: an overlay host, a navigator with a root
// page, and a language.
struct UiTestWindow {
  explicit UiTestWindow(QSize size = {800, 600}, const QString& language = "en") {
    window = std::make_unique<QWidget>();
    window->resize(size);
    AppLocalizations::install(window.get(), language);
    host = OverlayHost::ensure(window.get());
    navigator = new Navigator();
    rootPage = new QLabel("root page");
    rootPage->setObjectName("rootPage");
    navigator->setRootPage(rootPage);
    host->insert(navigator, OverlayLayer::Pages);
    window->show();
  }

  // The dialog on top of the window's overlay, or none.
  ModalLayer* topDialog() const { return qobject_cast<ModalLayer*>(host->topEntry(OverlayLayer::Dialogs)); }

  std::unique_ptr<QWidget> window;
  OverlayHost* host = nullptr;
  Navigator* navigator = nullptr;
  QWidget* rootPage = nullptr;
};

// The message of the toast shown now; empty when none is.
inline QString shownToastText() { return currentOstrelToast() ? currentOstrelToast()->message() : QString(); }

}  // namespace ostrel::testing
