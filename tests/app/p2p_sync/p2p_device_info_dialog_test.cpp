/*
 * Opens the device info dialog in a test window and checks what a user can read and copy there.
 * One helper builds an identity with a known creation time, the fixture looks for the dialog in
 * the top dialog layer, and another helper flattens its rows into label, value, label, value. Both
 * tests wait for the dialog, read it, close it and wait for the captured task to end.
 */
#include "app/p2p_sync/p2p_device_info_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>

#include "app/ui/navigation/modal_layer.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::waitUntil;

std::shared_ptr<const DeviceIdentity> identityNamed(const std::string& name) {
  auto identity = std::make_shared<DeviceIdentity>(DeviceIdentity::generate(name, 1'709'629'620'000));
  // Set by hand so the Created row reads 5/3/2024 9:07 (day first, no leading zeros), whatever
  // generate makes of its millisecond argument.
  identity->createdAt = {2024, 3, 5, 9, 7, 0, 0};
  return identity;
}

QStringList rowTexts(QWidget* dialog) {
  QStringList out;
  for (QLabel* label : dialog->findChildren<QLabel*>())
    if (label->objectName() == "p2pInfoLabel" || label->objectName() == "p2pInfoValue") out << label->text();
  return out;
}

struct DeviceInfoDialogTest : ::testing::Test {
  QWidget* dialog() {
    // Null until a modal layer holding the dialog is on top, so the tests can poll this.
    auto* layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs));
    return layer ? layer->findChild<QWidget*>("p2pDeviceInfoDialog") : nullptr;
  }
  // Declared before the window, so it is built first and destroyed last.
  testing::TestServices services;
  testing::UiTestWindow w;
};

TEST_F(DeviceInfoDialogTest, ShowsTheIdentityAndCopiesTheFullFingerprint) {
  const auto identity = identityNamed("Work <b>laptop</b>");
  auto done = capture(showP2PDeviceInfoDialog(w.rootPage, identity));
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  EXPECT_EQ(rowTexts(dialog()),
            (QStringList{"Name:", "Work <b>laptop</b>", "ID:", QString::fromStdString(identity->deviceId),
                         "Created:", "5/3/2024 9:07", "Short ID:", QString::fromStdString(identity->fingerprint)}));
  const std::string full = DeviceIdentity::fullCertificateFingerprintHex(identity->certificate);
  EXPECT_EQ(dialog()->findChild<QLabel*>("certificateFingerprint")->text().toStdString(),
            DeviceIdentity::groupFingerprintHexForDisplay(full));
  testing::saveScreenshot(w.window.get(), "p2p_device_info_dialog");

  dialog()->findChild<QPushButton*>("copyFingerprint")->click();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), full);
  dialog()->findChild<QPushButton*>("ostrelDialogClose")->click();
  EXPECT_TRUE(waitUntil([&] { return done->done; }));
}

TEST_F(DeviceInfoDialogTest, WithoutACertificateOnlyTheShortFingerprintShows) {
  // identityNamed hands out a const identity, so the test edits a clone.
  auto identity = std::make_shared<DeviceIdentity>(identityNamed("Old")->clone());
  // A certificate made only of blanks has to count as none.
  identity->certificate = "  ";
  identity->fingerprint = "0123456789ABCDEF";
  auto done = capture(showP2PDeviceInfoDialog(w.rootPage, identity));
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  // Name, ID and Created take the first six texts, two a row; mid(6) is all that follows them, so
  // an extra row would fail too.
  EXPECT_EQ(rowTexts(dialog()).mid(6), (QStringList{"Fingerprint:", "0123456789ABCDEF"}));
  EXPECT_EQ(dialog()->findChild<QPushButton*>("copyFingerprint"), nullptr);
  dialog()->findChild<QPushButton*>("ostrelDialogClose")->click();
  EXPECT_TRUE(waitUntil([&] { return done->done; }));
}

}  // namespace
}  // namespace ostrel
