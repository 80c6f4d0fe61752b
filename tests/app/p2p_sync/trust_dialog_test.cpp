#include "app/p2p_sync/trust_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "app/ui/navigation/modal_layer.h"
#include "core/sync/device_identity.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::waitUntil;

// The dialog opens with the words of the screen that asks: the P2P session's
// by default, the Wi-Fi screen's from there.
TEST(TrustDialogWordingTest, TheOpeningLineNamesTheScreenThatAsks) {
  testing::TestServices services;
  const DeviceIdentity peer = DeviceIdentity::generate("Bob's laptop", 1'700'000'000'000);
  struct Case {
    const char* language;
    bool wifi;
    const char* expected;
  };
  for (const Case& c :
       {Case{"en", false, "A new device wants to connect to your P2P sync session."},
        Case{"en", true, "A new device wants to connect to your Wi-Fi sync session."},
        Case{"fr", true, "Un nouvel appareil souhaite se connecter à votre session de synchronisation Wi-Fi."}}) {
    SCOPED_TRACE(std::string(c.language) + (c.wifi ? " wifi" : " p2p"));
    testing::UiTestWindow w({1100, 760}, c.language);
    const AppLocalizations& texts = appTextsOrEnglish(w.rootPage);
    TrustDialogPeer asked{QString::fromStdString(peer.deviceId), "Bob's laptop",
                          QString::fromStdString(peer.fingerprint), QString::fromStdString(peer.certificate),
                          c.wifi ? texts.trustIntroWifi() : QString()};
    auto done = testing::capture(showTrustDialog(w.rootPage, asked, [](bool) {}));
    QWidget* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      auto* layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs));
      return (dialog = layer ? layer->findChild<QWidget*>("trustDialog") : nullptr) != nullptr;
    }));
    auto* intro = dialog->findChild<QLabel*>("trustIntro");
    ASSERT_NE(intro, nullptr);
    EXPECT_EQ(intro->text(), QString::fromUtf8(c.expected));
    if (c.wifi) testing::saveScreenshot(w.window.get(), QString("trust_dialog_wifi_%1").arg(c.language));
    dialog->findChild<QPushButton*>("trustDecline")->click();
    ASSERT_TRUE(waitUntil([&] { return done->done; }));
  }
}

}  // namespace
}  // namespace ostrel
