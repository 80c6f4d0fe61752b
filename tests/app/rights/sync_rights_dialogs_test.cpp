/*
 * Opens the sync rights dialogs on a real window, answers them by button, checkbox, Escape or a
 * tap outside, and checks the value their task returns. The first fixture covers the plain
 * warnings, where the answer is the whole result. The second covers the dialogs that tie a device
 * to a user, where the stored mapping and the toast matter as well. In both, a dialog is started
 * with capture, waited for, answered, and its result read once done is set; the user dialogs must
 * also finish loading before they are touched.
 */
#include "app/rights/sync_rights_dialogs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

#include "app/rights/assign_user_dialog.h"
#include "app/rights/rights_screen_chrome.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "tests/app/rights/rights_screen_fixture.h"
#include "tests/support/task_capture.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::waitUntil;

struct SyncRightsDialogsTest : testing::RightsScreenFixture {
  // The point (2, 2) is in the corner of the dialog widget, which is larger than its panel. Events
  // are processed at once, so a dialog that wrongly took the tap as an answer has had its chance
  // to close before the caller looks.
  void clickOutside() {
    QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(2, 2));
    processPendingEvents();
  }
};

TEST_F(SyncRightsDialogsTest, WifiWarningIsTrueOnlyForProceedAndATapOutsideAnswersFalse) {
  start("en");
  auto proceed = testing::capture(showWifiRightsWarningDialog(w->rootPage));
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  shoot("rights_wifi_warning_en");
  clickDialogButton("wifiRightsWarningDialogConfirm");
  ASSERT_TRUE(waitUntil([&] { return proceed->done; }));
  EXPECT_TRUE(proceed->value);

  auto outside = testing::capture(showWifiRightsWarningDialog(w->rootPage));
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  clickOutside();
  ASSERT_TRUE(waitUntil([&] { return outside->done; }));
  EXPECT_FALSE(outside->value);
}

TEST_F(SyncRightsDialogsTest, FullSyncConfirmationIgnoresTapsOutside) {
  start("fr");
  auto answer = testing::capture(showFullSyncSecurityDialog(w->rootPage));
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  clickOutside();
  EXPECT_TRUE(dialog()) << "still open";
  // Checked along with the open dialog, since the task must not have been answered behind it.
  EXPECT_FALSE(answer->done);
  shoot("rights_full_sync_fr");
  clickDialogButton("fullSyncSecurityDialogConfirm");
  ASSERT_TRUE(waitUntil([&] { return answer->done; }));
  EXPECT_TRUE(answer->value);
}

TEST_F(SyncRightsDialogsTest, UnassignedDeviceWarningReturnsTheButtonAndTheBox) {
  start("en");
  using Action = UnassignedDeviceWarningAction;
  struct Case {
    bool tick;
    QString button;
    UnassignedDeviceWarningResult expected;
  };
  // The state of the box comes back with the button, cancel included. Full sync is tried with the
  // box on and off, so a fixed value could not pass.
  const std::vector<Case> cases = {
      {true, "unassignedDeviceCancel", {Action::cancel, true}},
      {true, "unassignedDeviceAssign", {Action::assignUser, true}},
      {false, "unassignedDeviceFullSync", {Action::processWithFullSync, false}},
      {true, "unassignedDeviceFullSync", {Action::processWithFullSync, true}},
  };
  for (const Case& c : cases) {
    auto answer = testing::capture(showUnassignedDeviceWarningDialog(w->rootPage, "Bob's laptop"));
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    EXPECT_TRUE(dialog()->panel()->findChildren<QLabel*>().size() > 0);
    clickOutside();
    // An assertion that stops the test here, because the next steps reach into the dialog.
    ASSERT_TRUE(dialog()) << "taps outside are ignored";
    if (c.tick) inDialog<QCheckBox>("unassignedDeviceRemember")->click();
    if (c.button == "unassignedDeviceAssign" && c.tick) shoot("rights_unassigned_device_en");
    clickDialogButton(c.button);
    ASSERT_TRUE(waitUntil([&] { return answer->done; }));
    EXPECT_EQ(answer->value, c.expected) << c.button.toStdString();
    // Lets the closed dialog go, or the next round's wait could be met by the old one.
    processPendingEvents();
  }
}

TEST_F(SyncRightsDialogsTest, UnassignedDeviceWarningNamesTheDeviceAndEscCancels) {
  start("fr");
  auto answer = testing::capture(showUnassignedDeviceWarningDialog(w->rootPage, "Portable de Bob"));
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  QStringList texts;
  // The list match below needs one label to hold the whole sentence, with the no-break spaces
  // inside the French quotation marks.
  for (auto* label : dialog()->panel()->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(
      texts.contains("«\u00a0Portable de Bob\u00a0» n'est lié à aucun utilisateur. Tous les éléments du coffre peuvent "
                     "être synchronisés dans les deux sens."));
  shoot("rights_unassigned_device_fr");
  QTest::keyClick(dialog(), Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return answer->done; }));
  // Escape has to give the same value as a default-built result, so changing that struct's
  // defaults changes what this test asks for.
  EXPECT_EQ(answer->value, UnassignedDeviceWarningResult{});
}

struct AssignUserDialogTest : testing::RightsScreenFixture {
  AssignUserOnTrustDialog* content() const { return inDialog<AssignUserOnTrustDialog>("assignUserContent"); }
  // Waits first for the content to exist and then for its loading to end; before that the picker
  // and the buttons may not be ready. ASSERT_TRUE needs a void function and returns from this
  // helper alone, so the calling test goes on.
  void waitLoaded() {
    ASSERT_TRUE(waitUntil([&] { return content() && !content()->isLoading(); }));
    processPendingEvents();
  }
  // The named widget is the kit's text field; the editable line is a child inside it.
  QLineEdit* nameField() const { return inDialog<QWidget>("assignUserName")->findChild<QLineEdit*>(); }
};

TEST_F(AssignUserDialogTest, WithoutUsersOnlyANewUserCanBeMadeAndIsAssigned) {
  start("en");
  auto closed = testing::capture(showAssignUserOnTrustDialog(w->rootPage, "device-1", "Bob's laptop"));
  waitLoaded();
  EXPECT_EQ(inDialog<QWidget>("assignUserPicker"), nullptr);
  shoot("rights_assign_user_empty_en");
  // Three spaces count as no name: no user is made and the dialog stays open for another try.
  nameField()->setText("   ");
  clickDialogButton("assignUserCreate");
  processPendingEvents();
  EXPECT_TRUE(rights().listUsers().empty());
  EXPECT_FALSE(closed->done);

  nameField()->setText(" Bob ");
  clickDialogButton("assignUserCreate");
  ASSERT_TRUE(waitUntil([&] { return closed->done; }));
  EXPECT_EQ(testing::shownToastText(), "Device assigned to user");
  const auto users = rights().listUsers();
  // Stops the test if the list is empty, since users[0] is read next.
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].name, "Bob");
  EXPECT_EQ(rights().userIdForDevice("device-1"), users[0].uid);
}

// In the host program the App's root, and the overlay the toasts go to, lie
// inside the host's main window: "Device assigned to user" shows there too,
// and before the caller's next toast, which waits for it.
TEST_F(AssignUserDialogTest, TheAssignedToastShowsWhenTheAppLiesInsideTheHostsWindow) {
  start("en");
  QWidget hostWindow;
  hostWindow.resize(w->window->size());
  // setParent hides the window, which is why it is shown again below before the host's window.
  w->window->setParent(&hostWindow);
  // The window goes back to its owner before the host's window ends.
  const auto handBack = qScopeGuard([&] { w->window->setParent(nullptr); });
  w->window->show();
  hostWindow.show();
  processPendingEvents();
  auto closed = testing::capture(showAssignUserOnTrustDialog(w->rootPage, "device-1", "Bob's laptop"));
  waitLoaded();
  nameField()->setText("Bob");
  clickDialogButton("assignUserCreate");
  ASSERT_TRUE(waitUntil([&] { return closed->done; }));
  EXPECT_EQ(testing::shownToastText(), "Device assigned to user");
  // The second toast has to wait its turn, so the text on screen is still the first one.
  showSuccessSnackBarAfterCurrent(w->rootPage, "Device trusted successfully");
  EXPECT_EQ(testing::shownToastText(), "Device assigned to user");
}

TEST_F(AssignUserDialogTest, ChangingTheUserReplacesTheMappingAndLaterOrOutsideKeepIt) {
  start("en");
  const RightsUser a = addUser("Alice");
  const RightsUser b = addUser("Alice");  // same name, told apart by uid
  // Both devices start with the first Alice, so the end of the test can tell a change of one
  // mapping from a change of the user's whole set.
  rights().assignDeviceToUser("device-1", a.uid);
  rights().assignDeviceToUser("device-2", a.uid);

  auto later = testing::capture(showChangeDeviceUserDialog(w->rootPage, "device-1", "Laptop"));
  waitLoaded();
  clickDialogButton("assignUserLater");
  ASSERT_TRUE(waitUntil([&] { return later->done; }));
  auto outside = testing::capture(showChangeDeviceUserDialog(w->rootPage, "device-1", "Laptop"));
  waitLoaded();
  QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(2, 2));
  ASSERT_TRUE(waitUntil([&] { return outside->done; }));
  // One check serves both ways out: had either the later button or the tap outside touched the
  // mapping, it would show here.
  EXPECT_EQ(rights().userIdForDevice("device-1"), a.uid);

  auto change = testing::capture(showChangeDeviceUserDialog(w->rootPage, "device-1", "Laptop"));
  waitLoaded();
  EXPECT_FALSE(inDialog<QPushButton>("assignUserExisting")->isEnabled()) << "nothing selected yet";
  auto* picker = inDialog<RightsDropdown>("assignUserPicker");
  EXPECT_EQ(picker->count(), 2);
  shoot("rights_assign_user_en");
  // The choice is made by uid, the data behind the entry, because the two entries carry the same
  // name.
  picker->choose(QString::fromStdString(b.uid));
  clickDialogButton("assignUserExisting");
  ASSERT_TRUE(waitUntil([&] { return change->done; }));
  EXPECT_EQ(rights().userIdForDevice("device-1"), b.uid);
  EXPECT_EQ(rights().userIdForDevice("device-2"), a.uid) << "one user may have many devices";
}

TEST_F(AssignUserDialogTest, AFailedAssignmentIsShownAndTheDialogStays) {
  start("fr");
  addUser("Alice");
  auto closed = testing::capture(showAssignUserOnTrustDialog(w->rootPage, "device-1", "Portable"));
  waitLoaded();
  shoot("rights_assign_user_fr");
  inDialog<RightsDropdown>("assignUserPicker")->setCurrentIndex(0);
  inDialog<RightsDropdown>("assignUserPicker")->choose(inDialog<RightsDropdown>("assignUserPicker")->itemData(0));
  // Set after the user was added and the dialog loaded, so the assignment is the write that fails.
  services->keys->setFailWrites(true);
  clickDialogButton("assignUserExisting");
  ASSERT_TRUE(waitUntil([&] { return isErrorToast(); }));
  processPendingEvents();
  EXPECT_FALSE(closed->done);
  EXPECT_TRUE(content());
  // Nothing was stored for the device, so the error toast and the store agree.
  EXPECT_FALSE(rights().userIdForDevice("device-1"));
}

}  // namespace
}  // namespace ostrel
