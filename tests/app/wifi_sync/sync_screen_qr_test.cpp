// The Wi-Fi sync screen's join codes: the sheet of this device's code (read
// back with zbarimg), the Scan button, and a code scanned anywhere else.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/sharing/inbound_qr_router.h"
#include "app/sharing/qr_scan_screen.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/qr/qr_code_widget.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/wifi_sync/sync_screen.h"
#include "app/wifi_sync/sync_stage1.h"
#include "tests/support/qr_image_scan.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/scripted_wifi_link.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::ScriptedWifiLink;
using testing::waitUntil;

using testing::scanQrImage;

// Drives the join codes of the Wi-Fi sync screen three ways: shown on this device, scanned from
// the screen, and handed in from elsewhere. The fixture pushes a SyncScreen over a
// ScriptedWifiLink, whose peers map decides which host pairs; tests then click the real buttons
// and wait for stage 2 or a toast. A toast is read by joining the text of its labels, and no toast
// reads as empty. The suite runs once per language, so expected texts are picked by GetParam().
QString toast() {
  OstrelToastCard* card = currentOstrelToast();
  if (!card) return {};
  QString all;
  for (QLabel* label : card->findChildren<QLabel*>()) all += label->text();
  return all;
}

class WifiSyncQrTest : public ::testing::TestWithParam<QString> {
 protected:
  void SetUp() override { services->attachTo(w.window.get()); }
  // The current toast is found through a free function and not through this fixture's window, so
  // one left up could be read by the next test.
  void TearDown() override { hideOstrelToast(); }

  // Returns once stage 1 is prepared or stage 2 has already replaced it. The link option is a
  // factory that hands out the fixture's own link, so what a test scripts there is what the screen
  // meets.
  SyncScreen* open() {
    SyncScreen::Options options;
    options.link = [l = link] { return l; };
    auto* screen = new SyncScreen(std::move(options));
    pushed = testing::capture(w.navigator->push(screen));
    waitUntil([&] { return screen->stage2() || (screen->stage1() && screen->stage1()->isPrepared()); });
    return screen;
  }
  // Looked up afresh on each call, because the sheet does not exist before it is opened and may be
  // deleted after it closes.
  QWidget* sheet() { return w.window->findChild<QWidget*>("qrPayloadSheet"); }

  testing::TestServices services;
  testing::UiTestWindow w{{720, 900}, GetParam()};
  std::shared_ptr<ScriptedWifiLink> link = std::make_shared<ScriptedWifiLink>();
  std::shared_ptr<testing::Captured<std::optional<QVariant>>> pushed;
};

TEST_P(WifiSyncQrTest, ThisDevicesCodeScansBackToItsAddressAndClosesWhenAPeerPairs) {
  SyncScreen* screen = open();
  link->peers["192.168.1.42"] = ScriptedWifiLink::pairedWith({{"v1", "Work"}});
  screen->findChild<QPushButton*>("wifiShowQr")->click();
  ASSERT_TRUE(waitUntil([&] { return sheet() != nullptr && sheet()->isVisible(); }));
  EXPECT_EQ(sheet()->findChild<QLabel*>("qrTitle")->text(),
            GetParam() == "fr" ? "Synchronisation Wi‑Fi sur cet appareil" : "Wi‑Fi sync on this device");
  EXPECT_TRUE(sheet()->findChild<QLabel*>("qrSubtitle")->text().endsWith("192.168.1.10"));
  testing::processPendingEvents();
  testing::saveScreenshot(w.window.get(), "wifi_sync_join_qr_" + GetParam());
  auto* code = sheet()->findChild<QrCodeWidget*>();
  ASSERT_NE(code, nullptr);
  // A missing zbarimg counts as a failure and not as a skip, but not a fatal one: the closing of
  // the sheet is still checked.
  if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) {
    ADD_FAILURE() << "zbarimg (package zbar-tools) is not installed";
  } else {
    EXPECT_EQ(scanQrImage(code->grab().toImage()), "ostrel://lan-join?v=1&host=192.168.1.10&port=45789");
  }

  // The other device scanned it and reached this one first: the sheet goes.
  link->handlers.onFirstConnection("192.168.1.42");
  ASSERT_TRUE(waitUntil([&] { return screen->stage2() != nullptr; }));
  // Deleted or merely hidden, the sheet counts as gone.
  EXPECT_TRUE(waitUntil([&] { return sheet() == nullptr || !sheet()->isVisible(); }));
}

TEST_P(WifiSyncQrTest, TheScanButtonPairsWithTheScannedHost) {
  SyncScreen* screen = open();
  link->peers["192.168.1.60"] = ScriptedWifiLink::pairedWith({{"v1", "Work"}});
  screen->findChild<QPushButton*>("wifiScanQr")->click();
  QrScanScreen* scanner = nullptr;
  // The assignment inside the condition keeps the scanner for the lines below, and the && stops
  // before isVisible() while none is found.
  ASSERT_TRUE(waitUntil([&] { return (scanner = w.window->findChild<QrScanScreen*>()) && scanner->isVisible(); }));
  auto* trail = scanner->findChild<QWidget*>("breadcrumbEntry0");
  ASSERT_NE(trail, nullptr);
  // The trail may cut its entries short.
  EXPECT_TRUE(
      trail->property("text").toString().startsWith(GetParam() == "fr" ? "Synchroniser les co" : "Sync vaults"));
  // The pasted code has a space before it and a line break after it, as copied text often does;
  // neither may keep it from being read.
  scanner->findChild<QWidget*>("qrScanPasteField")
      ->findChild<QLineEdit*>()
      ->setText(" ostrel://lan-join?v=1&host=192.168.1.60&port=45789\n");
  scanner->findChild<QPushButton*>("qrScanUsePasted")->click();
  ASSERT_TRUE(waitUntil([&] { return screen->stage2() != nullptr; }));
  // One entry means the scanned host was tried once and no other host was.
  EXPECT_EQ(link->paired, std::vector<QString>{"192.168.1.60"});
  EXPECT_TRUE(w.navigator->isTopPage(screen));
}

TEST_P(WifiSyncQrTest, AScannedJoinCodeOpensTheScreenOnTheRootNavigatorAndABadOneSaysSo) {
  // Registers the test window's navigator as the root one, where the screen is expected to open.
  services->rootNavigatorKey()->attach(w.navigator, w.navigator);
  struct Case {
    const char* text;
    const char* host;  // none: the invalid-code toast
  };
  for (const Case& c :
       {Case{"ostrel://lan-join?v=1&host=192.168.1.42&port=45789", "192.168.1.42"},
        Case{"OSTREL://LAN-JOIN?v=1&host=10.0.0.7", "10.0.0.7"}, Case{"ostrel://lan-join?v=1&port=45789", nullptr},
        Case{"ostrel://lan-join?v=1&host=192.168.1.256", nullptr}}) {
    // The toast of an earlier case would satisfy the wait for this one.
    hideOstrelToast();
    auto done = testing::capture(handleInboundQrPayload(w.rootPage, QString::fromLatin1(c.text)));
    if (!c.host) {
      EXPECT_TRUE(waitUntil([&] { return !toast().isEmpty(); })) << c.text;
      EXPECT_EQ(toast(), GetParam() == "fr" ? "Ce QR de synchronisation Wi‑Fi est invalide."
                                            : "This Wi‑Fi sync QR code is invalid.")
          << c.text;
      // A refused code must leave the page it came from on top.
      EXPECT_TRUE(w.navigator->isTopPage(w.rootPage));
      continue;
    }
    SyncScreen* screen = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (screen = qobject_cast<SyncScreen*>(w.navigator->topPage())) != nullptr; }))
        << c.text;
    ASSERT_TRUE(waitUntil([&] { return screen->stage1() != nullptr; }));
    // Not embedded: its back action closes it, and the router's call completes.
    screen->cancelSync();
    ASSERT_TRUE(waitUntil([&] { return done->done; })) << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, WifiSyncQrTest, ::testing::Values(QString("en"), QString("fr")));

}  // namespace
}  // namespace ostrel
