/*
 * These tests open the app's own device-owner password prompt and answer it as a user would, by
 * typing, by Cancel or by Esc. A fake facility checks the typed password and counts the checks, so
 * a test can tell a refused password from a prompt that never asked. The authentication functions
 * are static and share one binding and one open prompt, so each test must bind a facility first
 * and leave nothing open or bound. Authentication is started with capture(), because its task
 * stays pending until the prompt closes.
 */
#include "app/utils/device_owner_authentication.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/ui/navigation/modal_layer.h"
#include "platform/fake/fake_local_authentication.h"
#include "tests/support/qt_wait.h"
#include "tests/support/task_capture.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::processPendingEvents;
using testing::UiTestWindow;
using testing::waitUntil;

// Binds the fake before each test and cuts the delay after a wrong password to 1 ms, so that a
// retry does not slow the run.
struct DeviceOwnerAuthenticationTest : ::testing::Test {
  void SetUp() override {
    DeviceOwnerAuthentication::bind(facility);
    DeviceOwnerAuthentication::setFailureDelayForTesting(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    // Cancel comes before the unbinding, and both before the window member is destroyed, so a test
    // that stopped halfway leaves no prompt behind.
    DeviceOwnerAuthentication::cancel();
    DeviceOwnerAuthentication::bind(nullptr);
  }
  // Gives the prompt's panel, or null when none is open or the top one is already closing. Tests
  // wait on it before they type.
  QWidget* prompt() {
    auto* layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs));
    return layer && !layer->isClosing() ? layer->panel() : nullptr;
  }
  // Needs an open prompt, as it uses prompt() unchecked.
  void type(const QString& text) {
    QLineEdit* edit = prompt()->findChild<QWidget*>("passwordField")->findChild<QLineEdit*>();
    // A refused attempt may leave its text in the field, and the new one must not be appended to
    // it.
    edit->clear();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  }

  std::shared_ptr<platform::FakeLocalAuthentication> facility = std::make_shared<platform::FakeLocalAuthentication>();
  UiTestWindow w;
};

TEST_F(DeviceOwnerAuthenticationTest, TheOwnersPasswordUnlocksAfterAWrongOneKeptThePromptOpen) {
  auto result = capture(DeviceOwnerAuthentication::authenticate(w.rootPage, "Authenticate to open Tax", "alice"));
  ASSERT_TRUE(waitUntil([&] { return prompt() != nullptr; }));
  EXPECT_EQ(prompt()->findChild<QLabel*>("passwordPromptTitle")->text(), "Authenticate to open Tax");
  type("guess");
  ASSERT_TRUE(waitUntil([&] { return prompt()->findChild<QWidget*>("passwordErrorBox")->isVisible(); }));
  // The error box shows while the task is still pending: a wrong password does not end the prompt.
  EXPECT_FALSE(result->done);
  type("owner");
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
  EXPECT_TRUE(result->value);
  // "guess" and "owner" make two checks, both for the user name given to authenticate().
  EXPECT_EQ(facility->checks(), 2);
  EXPECT_EQ(facility->lastUser(), "alice");
}

TEST_F(DeviceOwnerAuthenticationTest, CancelByTheUserOrTheCallerIsFinal) {
  auto byUser = capture(DeviceOwnerAuthentication::authenticate(w.rootPage, "r"));
  ASSERT_TRUE(waitUntil([&] { return prompt() != nullptr; }));
  prompt()->findChild<QPushButton*>("ostrelDialogCancel")->click();
  ASSERT_TRUE(waitUntil([&] { return byUser->done; }));
  EXPECT_FALSE(byUser->value);

  auto byCaller = capture(DeviceOwnerAuthentication::authenticate(w.rootPage, "r"));
  ASSERT_TRUE(waitUntil([&] { return prompt() != nullptr; }));
  DeviceOwnerAuthentication::cancel();
  ASSERT_TRUE(waitUntil([&] { return byCaller->done; }));
  EXPECT_FALSE(byCaller->value);
  processPendingEvents();
  EXPECT_EQ(prompt(), nullptr);  // no second prompt
  // Neither way of cancelling hands anything to the facility.
  EXPECT_EQ(facility->checks(), 0);
}

TEST_F(DeviceOwnerAuthenticationTest, ANewPromptReplacesTheOpenOne) {
  auto first = capture(DeviceOwnerAuthentication::authenticate(w.rootPage, "first"));
  ASSERT_TRUE(waitUntil([&] { return prompt() != nullptr; }));
  auto second = capture(DeviceOwnerAuthentication::authenticate(w.rootPage, "second"));
  ASSERT_TRUE(waitUntil([&] { return first->done; }));
  // The earlier caller gets false and is not left waiting for a prompt that is gone.
  EXPECT_FALSE(first->value);
  ASSERT_TRUE(waitUntil([&] { return prompt() != nullptr; }));
  EXPECT_EQ(prompt()->findChild<QLabel*>("passwordPromptTitle")->text(), "second");
  type("owner");
  ASSERT_TRUE(waitUntil([&] { return second->done; }));
  EXPECT_TRUE(second->value);
}

TEST_F(DeviceOwnerAuthenticationTest, UnsupportedDeviceOrNoWindowAnswersFalseWithoutAPrompt) {
  // This fake is built with false, which makes it report a device without support; the prompt must
  // not open at all.
  DeviceOwnerAuthentication::bind(std::make_shared<platform::FakeLocalAuthentication>(false));
  auto unsupported = capture(DeviceOwnerAuthentication::authenticate(w.rootPage, "r"));
  ASSERT_TRUE(waitUntil([&] { return unsupported->done; }));
  EXPECT_FALSE(unsupported->value);
  EXPECT_EQ(prompt(), nullptr);
  DeviceOwnerAuthentication::bind(facility);
  // Support is bound again, so a false answer can now come only from the missing widget.
  auto noContext = capture(DeviceOwnerAuthentication::authenticate(nullptr, "r"));
  ASSERT_TRUE(waitUntil([&] { return noContext->done; }));
  EXPECT_FALSE(noContext->value);
}

// Uses its own French window, not the fixture, and therefore has to bind, cancel and unbind by
// itself.
TEST(DeviceOwnerAuthenticationFrenchTest, BlankReasonGetsTheDefaultAndTheHintSpeaksFrench) {
  UiTestWindow w(QSize(800, 600), "fr");
  DeviceOwnerAuthentication::bind(std::make_shared<platform::FakeLocalAuthentication>());
  auto result = capture(DeviceOwnerAuthentication::authenticate(w.rootPage, "  "));
  // No wait is needed: the prompt is already open when authenticate() first hands control back.
  auto* layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs));
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->panel()->findChild<QLabel*>("passwordPromptTitle")->text(), "Unlock Ostrel Vault");
  EXPECT_EQ(layer->panel()->findChild<QLabel*>("passwordHint")->text(),
            "Entrez le mot de passe de votre compte utilisateur sur cet ordinateur.");
  DeviceOwnerAuthentication::cancel();
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
  DeviceOwnerAuthentication::bind(nullptr);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

TEST_F(DeviceOwnerAuthenticationTest, ThePromptAskedForByTheLockScreenShowsAboveIt) {
  auto* lockScreen = new QWidget();
  // The widget passed as context decides the layer. This one sits inside an entry of the lock
  // screen layer, so the prompt must open there and not among the dialogs.
  auto* unlockButton = new QWidget(lockScreen);
  w.host->insert(lockScreen, OverlayLayer::LockScreen);
  auto result = capture(DeviceOwnerAuthentication::authenticate(unlockButton, "Unlock"));
  // The cast gives null if the top entry is still the plain lock screen widget, so the next check
  // also proves the stacking order.
  auto* layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::LockScreen));
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(w.host->topEntry(OverlayLayer::Dialogs), nullptr);
  QTest::keyClick(layer->panel()->findChild<QWidget*>("passwordField")->findChild<QLineEdit*>(), Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
  EXPECT_FALSE(result->value);  // Esc works there too
  // A widget on the ordinary page still maps to the dialog layer.
  EXPECT_EQ(ModalLayer::overlayLayerFor(w.rootPage), OverlayLayer::Dialogs);
  w.host->remove(lockScreen);
}

}  // namespace
}  // namespace ostrel
