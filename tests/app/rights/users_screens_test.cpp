/*
 * Runs the users list, the user edit screen and the vault rights screen in a test window and
 * compares what they show with what the rights storage holds. A test starts the app in a language,
 * usually adds users directly to the storage, opens a screen and waits for it to load before it
 * touches a field or row. Saving and removing finish later, so tests wait for the list to return,
 * or for a toast or stored value, before they check the result. Key store failures, users removed
 * meanwhile and screens left early are brought about from outside the screens.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <optional>

#include "app/l10n/app_localizations.h"
#include "app/rights/rights_navigation.h"
#include "app/rights/rights_screen_chrome.h"
#include "app/rights/user_edit_screen.h"
#include "app/rights/user_vault_rights_screen.h"
#include "app/rights/users_list_screen.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/rights/rights_app_storage.h"
#include "tests/app/rights/rights_screen_fixture.h"
#include "tests/support/desktop_palette.h"
#include "tests/support/task_capture.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::waitUntil;

// The helpers here look at the screen on top at the moment of the call, so their answers change
// with navigation. Rows and fields are therefore fetched again after a save or a reload instead of
// being kept.
struct UsersScreensTest : testing::RightsScreenFixture {
  // Opens the users list from the settings' trail and waits for it to load.
  UsersListScreen* openList() {
    // The screen loads after it is opened, so the wait asks for both the right type on top and the
    // end of loading. If another screen is on top at the end, the result is null.
    openUsersListScreen(w->rootPage, ScreenNavTrail::hub("Application Settings"));
    EXPECT_TRUE(waitUntil([&] {
      auto* list = qobject_cast<UsersListScreen*>(top());
      return list && !list->isLoading();
    }));
    return qobject_cast<UsersListScreen*>(top());
  }
  // Null while any other kind of screen is on top, which tests also use to see that the edit
  // screen has closed.
  UserEditScreen* edit() const { return qobject_cast<UserEditScreen*>(top()); }
  bool editLoaded() const { return edit() && !edit()->isLoading(); }
  // The name belongs to the surrounding field widget; the line edit that takes the text is a child
  // of it. The named widget must exist, since it is used without a check.
  QLineEdit* field(const QString& name) const { return find<QWidget>(name)->findChild<QLineEdit*>(); }
  QList<RightsNavRow*> userRows() const { return top()->findChildren<RightsNavRow*>("userRow"); }
  // The full titles of the breadcrumb on top.
  QStringList breadcrumb() const {
    QStringList titles;
    // Entries are numbered from 0 without gaps and the first missing number ends the loop. The
    // current page is a separate widget and comes last, which gives for example Application
    // Settings, Users, Edit user.
    for (int i = 0; auto* entry = top()->findChild<QWidget*>(QStringLiteral("breadcrumbEntry%1").arg(i)); ++i)
      titles << entry->toolTip();
    if (auto* current = top()->findChild<QWidget*>("breadcrumbCurrent")) titles << current->toolTip();
    return titles;
  }
};

TEST_F(UsersScreensTest, EmptyListLeadsToANewUserThatIsStoredTrimmedAndListed) {
  start("en");
  UsersListScreen* list = openList();
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(find<QWidget>("usersEmptyState"));
  shoot("rights_users_empty_en");

  find<QPushButton>("usersNewUserButton")->click();
  ASSERT_TRUE(waitUntil([&] { return editLoaded(); }));
  EXPECT_TRUE(edit()->isNew());
  // A user who is not stored yet can be neither removed nor given rights, so both controls are
  // absent and not merely disabled.
  EXPECT_EQ(find<QPushButton>("userRemoveButton"), nullptr);
  EXPECT_EQ(find<QWidget>("userVaultRightsRow"), nullptr);

  // A blank name stores nothing and leaves the screen open.
  field("userNameField")->setText("   ");
  find<QPushButton>("userSaveButton")->click();
  // Gives a wrongly accepted save the chance to act before the test checks that nothing happened.
  processPendingEvents();
  EXPECT_TRUE(edit());
  EXPECT_TRUE(rights().listUsers().empty());

  field("userNameField")->setText("  Alice ");
  field("userDescriptionField")->setText(" Sister ");
  find<QPushButton>("userSaveButton")->click();
  // The list reloads after the save: what the user sees is the new row.
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<UsersListScreen*>(top()) && userRows().size() == 1; }));
  // The list stayed beneath the edit screen the whole time, so the pointer taken before the edit
  // still refers to the same screen.
  EXPECT_FALSE(list->isLoading());
  EXPECT_EQ(testing::shownToastText(), "Success");
  const auto users = rights().listUsers();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].name, "Alice");
  EXPECT_EQ(users[0].description, "Sister");
  ASSERT_EQ(userRows().size(), 1);
  EXPECT_EQ(userRows()[0]->title(), "Alice");
  EXPECT_EQ(userRows()[0]->subtitle(), "Sister");
}

// The description takes Enter as a new line and grows to three lines; more
// scrolls inside it.
TEST_F(UsersScreensTest, TheDescriptionHoldsSeveralLinesAndShowsUpToThree) {
  // Covers eight combinations of palette, language and width, each with a window and services of
  // its own, because line heights and wrapping can differ between them.
  for (const bool dark : {false, true}) {
    for (const char* language : {"en", "fr"}) {
      for (const int width : {1100, 560}) {
        SCOPED_TRACE(QString("%1 %2 %3").arg(dark ? "dark" : "light", language).arg(width).toStdString());
        std::optional<testing::DesktopPalette> palette;
        // Set before the start, so that the window is built with the dark palette already in
        // place. The optional keeps it for this one pass of the loop.
        if (dark) palette.emplace(testing::darkDesktopPalette(false));
        start(language, {width, 800});
        static_cast<void>(openUserEditScreen(w->rootPage, ScreenNavTrail()));
        ASSERT_TRUE(waitUntil([&] { return editLoaded(); }));
        auto* description = find<OstrelTextField>("userDescriptionField");
        QPlainTextEdit* area = description->textArea();
        ASSERT_NE(area, nullptr);
        QTest::keyClicks(field("userNameField"), "Alice");
        area->setFocus();
        // Measured while the area is still empty, as the height that the second line must exceed.
        const int oneLine = area->height();
        QTest::keyClicks(area, "line one");
        QTest::keyClick(area, Qt::Key_Return);
        QTest::keyClicks(area, "line two");
        processPendingEvents();
        EXPECT_GT(area->height(), oneLine) << "grows with its lines";
        QTest::keyClick(area, Qt::Key_Return);
        QTest::keyClicks(area, "line three");
        processPendingEvents();
        EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << "three whole lines show";
        // Taken with exactly three lines in the area; the fourth must leave this height as it is.
        const int threeLines = area->height();
        shoot(QString("rights_user_edit_description_%1_%2_%3").arg(dark ? "dark" : "light", language).arg(width));
        QTest::keyClick(area, Qt::Key_Return);
        QTest::keyClicks(area, "line four");
        processPendingEvents();
        EXPECT_EQ(area->height(), threeLines) << "a fourth line scrolls inside";
        find<QPushButton>("userSaveButton")->click();
        ASSERT_TRUE(waitUntil([&] { return edit() == nullptr; }));
        ASSERT_FALSE(rights().listUsers().empty());
        // The stored text keeps all four lines, also the one that had to scroll, joined by plain
        // newline characters.
        EXPECT_EQ(rights().listUsers().back().description, "line one\nline two\nline three\nline four");
        // The window goes before the services its screens work with, and both must be gone before
        // the next pass starts new ones.
        w.reset();
        services.reset();
      }
    }
  }
}

TEST_F(UsersScreensTest, EditKeepsUidKnownUidsAndCustomFieldsAndStampsTheEdit) {
  start("en");
  RightsUser bob = addUser("Bob");
  // The edit screen has no input for these values in this test, so a save that built the user anew
  // from its fields would lose them.
  bob.knownUids = {"remote-uid-1"};
  bob.customFields = {{"team", "blue"}};
  rights().updateUser(bob);
  addUser("Carol", "Neighbour");
  // Moves the clock on by one hour (3600000 ms), so the time of the edit differs from the time of
  // creation and a stamp that was not renewed would be noticed.
  services->clock.advance(3600000);
  openList();
  ASSERT_EQ(userRows().size(), 2);
  EXPECT_EQ(userRows()[0]->subtitle(), QString::fromStdString(bob.uid)) << "no description: the uid";
  shoot("rights_users_list_en");

  userRows()[0]->click();
  ASSERT_TRUE(waitUntil([&] { return editLoaded(); }));
  EXPECT_EQ(field("userNameField")->text(), "Bob");
  EXPECT_TRUE(find<QWidget>("userKnownUids"));
  EXPECT_EQ(breadcrumb(), (QStringList{"Application Settings", "Users", "Edit user"}));
  shoot("rights_user_edit_en");
  field("userNameField")->setText("Robert");
  find<QPushButton>("userSaveButton")->click();
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<UsersListScreen*>(top()) != nullptr; }));
  const std::optional<RightsUser> stored = rights().userById(bob.uid);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, "Robert");
  EXPECT_EQ(stored->knownUids, bob.knownUids);
  EXPECT_EQ(stored->customFields, bob.customFields);
  // The test clock moves only when told to, so the stamp can be compared exactly.
  EXPECT_EQ(stored->lastUpdate, services->clock.nowMs());
  EXPECT_FALSE(stored->updatedOnDevice.empty());
}

TEST_F(UsersScreensTest, FailedSaveIsShownAndKeepsTheScreenOpenWithItsText) {
  start("en");
  const RightsUser bob = addUser("Bob");
  openList();
  userRows()[0]->click();
  ASSERT_TRUE(waitUntil([&] { return editLoaded(); }));
  field("userNameField")->setText("Robert");
  (*services)->trustManager().getDeviceIdentity();
  // Writes fail only from here on. Bob is already stored and the device identity has been fetched,
  // so the save itself is what runs into the failure.
  services->keys->setFailWrites(true);
  find<QPushButton>("userSaveButton")->click();
  ASSERT_TRUE(waitUntil([&] { return isErrorToast(); }));
  // The toast can show before the screen has left its saving state, so the button is checked only
  // after this second wait.
  ASSERT_TRUE(waitUntil([&] { return edit() && !edit()->isSaving(); }));
  EXPECT_EQ(field("userNameField")->text(), "Robert");
  EXPECT_TRUE(find<QPushButton>("userSaveButton")->isEnabled());
  EXPECT_EQ(rights().userById(bob.uid)->name, "Bob");
}

TEST_F(UsersScreensTest, SavingAUserRemovedMeanwhileSaysSoInsteadOfSuccess) {
  start("en");
  const RightsUser bob = addUser("Bob");
  addUser("Carol");
  openList();
  userRows()[0]->click();
  ASSERT_TRUE(waitUntil([&] { return editLoaded(); }));
  rights().deleteUser(bob.uid);  // elsewhere, while the screen is open
  field("userNameField")->setText("Robert");
  find<QPushButton>("userSaveButton")->click();
  // Waits for the reloaded list as well as for the screen change: before the reload the list may
  // still show Bob's row beside Carol's.
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<UsersListScreen*>(top()) && userRows().size() == 1; }));
  EXPECT_TRUE(isErrorToast());
  EXPECT_EQ(testing::shownToastText(), "This user no longer exists: nothing was saved.");
  // Saving must not bring the removed user back under the old uid.
  EXPECT_FALSE(rights().userById(bob.uid)) << "not written back";
  EXPECT_EQ(userRows()[0]->title(), "Carol");
}

// In the host program the App's root lies inside the host's main window: the
// toast of a save, which outlives the edit screen it pops, shows there too,
// whether the save went through or found the user removed.
TEST_F(UsersScreensTest, TheSavesToastShowsWhenTheAppLiesInsideTheHostsWindow) {
  start("en");
  QWidget hostWindow;
  hostWindow.resize(w->window->size());
  w->window->setParent(&hostWindow);
  // The window goes back to its owner before the host's window ends.
  const auto handBack = qScopeGuard([&] { w->window->setParent(nullptr); });
  // Giving a widget a new parent hides it, so the app's window has to be shown again explicitly.
  w->window->show();
  hostWindow.show();
  struct Case {
    bool removedMeanwhile;
    QString toast;
  };
  for (const Case& c : {Case{false, "Success"}, Case{true, "This user no longer exists: nothing was saved."}}) {
    SCOPED_TRACE(c.toast.toStdString());
    // Without this the toast of the first case could still be up and satisfy the wait of the
    // second.
    hideOstrelToast();
    const RightsUser bob = addUser("Bob");
    openList();
    ASSERT_FALSE(userRows().isEmpty());
    userRows()[0]->click();
    ASSERT_TRUE(waitUntil([&] { return editLoaded(); }));
    if (c.removedMeanwhile) rights().deleteUser(bob.uid);
    field("userNameField")->setText("Robert");
    find<QPushButton>("userSaveButton")->click();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<UsersListScreen*>(top()) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return !testing::shownToastText().isEmpty(); }));
    EXPECT_EQ(testing::shownToastText(), c.toast);
    // Returns to the root page and empties the storage, so that the next case opens a new list
    // whose first row is its own Bob.
    w->navigator->pop();
    ASSERT_TRUE(waitUntil([&] { return top() == w->rootPage; }));
    for (const RightsUser& user : rights().listUsers()) rights().deleteUser(user.uid);
  }
}

TEST_F(UsersScreensTest, SaveGoesThroughWhenTheScreenIsLeftWhileItWaits) {
  start("en");
  const RightsUser bob = addUser("Bob");
  openList();
  userRows()[0]->click();
  ASSERT_TRUE(waitUntil([&] { return editLoaded(); }));
  field("userNameField")->setText("Robert");
  // The save waits for this device's name on a worker; the user goes back
  // before the answer comes.
  const QPointer<UserEditScreen> screen = edit();
  find<QPushButton>("userSaveButton")->click();
  w->navigator->pop();
  // A popped screen is deleted through the event loop. Forcing the deferred deletes here makes
  // sure the screen is really gone, so the rename that follows cannot depend on it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(screen.isNull());
  ASSERT_TRUE(waitUntil([&] { return rights().userById(bob.uid)->name == "Robert"; }));
  EXPECT_TRUE(qobject_cast<UsersListScreen*>(top()));
}

TEST_F(UsersScreensTest, RemoveAsksFirstAndClearsTheUsersDevices) {
  start("en");
  const RightsUser bob = addUser("Bob");
  const RightsUser carol = addUser("Carol");
  // Two devices belong to Bob and one to Carol, so removing Bob must take exactly two entries out
  // of the map and leave the third.
  rights().assignDeviceToUser("device-1", bob.uid);
  rights().assignDeviceToUser("device-2", bob.uid);
  rights().assignDeviceToUser("device-3", carol.uid);
  openList();
  userRows()[0]->click();
  ASSERT_TRUE(waitUntil([&] { return editLoaded(); }));

  // A tap outside removes nothing.
  find<QPushButton>("userRemoveButton")->click();
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  EXPECT_TRUE(dialog()->panel()->findChild<QLabel*>() != nullptr);
  shoot("rights_user_remove_en");
  // The point lies in the corner of the dialog's own area, outside the panel that holds the
  // question.
  QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(2, 2));
  processPendingEvents();
  EXPECT_TRUE(rights().userById(bob.uid));

  find<QPushButton>("userRemoveButton")->click();
  // Waits for the confirm button itself, which also shows that the question can be asked again
  // after it was dismissed.
  ASSERT_TRUE(waitUntil([&] { return inDialog<QPushButton>("removeUserDialogConfirm") != nullptr; }));
  processPendingEvents();
  {
    QPushButton* confirm = inDialog<QPushButton>("removeUserDialogConfirm");
    // Samples one pixel near the left edge at half height. Strong red with little blue is enough
    // to pass, so the check does not depend on one exact shade.
    const QColor fill = confirm->grab().toImage().pixelColor(6, confirm->height() / 2);
    EXPECT_TRUE(fill.red() > 150 && fill.blue() < 100) << "confirmed in the danger colour";
  }
  clickDialogButton("removeUserDialogConfirm");
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<UsersListScreen*>(top()) && userRows().size() == 1; }));
  EXPECT_FALSE(rights().userById(bob.uid));
  const DeviceUserMap map = rights().loadDeviceUserMap();
  // Only device-3 is left: the entries of device-1 and device-2 went together with their user.
  EXPECT_EQ(map.users.size(), 1u);
  EXPECT_EQ(rights().userIdForDevice("device-3"), carol.uid);
}

TEST_F(UsersScreensTest, UnreadableUsersRecordIsShownAsSuchNotAsNoUsers) {
  start("en");
  // Set before the list opens, so its very first load fails. The error must then stand in place of
  // the empty state, which would wrongly tell the user that there are no users.
  services->keys->setUnavailable(true);
  openList();
  EXPECT_TRUE(find<QWidget>("rightsError")->isVisible());
  EXPECT_EQ(find<QWidget>("usersEmptyState"), nullptr);
}

TEST_F(UsersScreensTest, FrenchListAndEditFitTheirTexts) {
  // A narrow window together with a long description puts the French texts in a tight space.
  start("fr", {520, 760});
  addUser("Alice", "Sœur, partage le coffre Famille et le coffre Voyages");
  addUser("Bob");
  openList();
  shoot("rights_users_list_fr");
  userRows()[0]->click();
  ASSERT_TRUE(waitUntil([&] { return editLoaded(); }));
  EXPECT_EQ(find<QPushButton>("userSaveButton")->text(), "Sauvegarder");
  shoot("rights_user_edit_fr");
}

TEST_F(UsersScreensTest, VaultRightsCountsEveryLevelPerOpenVaultAndSaysWhenAFileDoesNotRead) {
  start("en");
  const RightsUser bob = addUser("Bob");
  Vault* family = openVault("Family");
  Vault* travel = openVault("Travel");
  Vault* work = openVault("Work");
  const auto a = addItem(family, "Bank");
  const auto b = addItem(family, "Mail");
  // Family gets one read-only right and one explicit none. Both count, since a none that was set
  // is still an explicit right, so its row says 2; Travel has a single none and says 1, in the
  // singular.
  rights().vaultStorage(family->path()).setExplicitRight({bob.uid, a, ItemRightLevel::ro});
  rights().vaultStorage(family->path()).setExplicitRight({bob.uid, b, ItemRightLevel::none});
  rights().vaultStorage(travel->path()).setExplicitRight({bob.uid, addItem(travel, "Hotel"), ItemRightLevel::none});
  // Sealed under another device's key: unreadable, never "no rights".
  const std::string key = *services->keys->valueOf("ostrel_rights_sidecar_key_v1");
  services->keys->seed("ostrel_rights_sidecar_key_v1", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  rights().vaultStorage(work->path()).setExplicitRight({bob.uid, addItem(work, "Payroll"), ItemRightLevel::rw});
  // The first key must be back before the screen opens. Family and Travel were written under it
  // and can be read again, while the file for Work was written under the other key and cannot.
  services->keys->seed("ostrel_rights_sidecar_key_v1", key);

  openUserVaultRightsScreen(w->rootPage, ScreenNavTrail::hub("Edit user"), bob.uid, {});
  ASSERT_TRUE(waitUntil([&] {
    auto* screen = qobject_cast<UserVaultRightsScreen*>(top());
    return screen && !screen->isLoading();
  }));
  const auto rows = top()->findChildren<RightsNavRow*>("userVaultRow");
  ASSERT_EQ(rows.size(), 3);
  // The rows follow the order in which the vaults were opened, and the checks below rely on it.
  EXPECT_EQ(rows[0]->title(), "Family");
  EXPECT_EQ(rows[0]->subtitle(), "2 explicit item rights");
  EXPECT_EQ(rows[1]->subtitle(), "1 explicit item right");
  EXPECT_EQ(rows[2]->subtitle(), "The access rights of this vault cannot be read");
  EXPECT_EQ(find<AppLogoScreenTitle>("rightsScreenTitle")->title(), "Bob's vault rights");
  shoot("rights_user_vault_rights_en");

  // After a switch to French the failure reads in French too.
  AppLocalizations::install(w->window.get(), "fr");
  QEvent changed(QEvent::LanguageChange);
  // Hands the change to each widget under the window directly, so all of them have received it
  // when the loop ends.
  for (QWidget* widget : w->window->findChildren<QWidget*>()) QCoreApplication::sendEvent(widget, &changed);
  const AppLocalizations& fr = AppLocalizations::lookup("fr");
  // Looks the rows up anew on each try, as the switch may replace them. Once the first row reads
  // in French, the failure line of the third can be checked too.
  ASSERT_TRUE(waitUntil([&] {
    const auto shown = top()->findChildren<RightsNavRow*>("userVaultRow");
    return shown.size() == 3 && shown[0]->subtitle() == fr.rightsExplicitItemRights("2");
  }));
  EXPECT_EQ(top()->findChildren<RightsNavRow*>("userVaultRow")[2]->subtitle().toStdString(),
            fr.coreErrorRightsUnreadable().toStdString());
}

TEST_F(UsersScreensTest, VaultRightsWithoutOpenVaultAndUnknownUid) {
  start("fr");
  openUserVaultRightsScreen(w->rootPage, ScreenNavTrail::hub("Modifier l'utilisateur"), "gone-uid", {});
  ASSERT_TRUE(waitUntil([&] {
    auto* screen = qobject_cast<UserVaultRightsScreen*>(top());
    return screen && !screen->isLoading();
  }));
  // No user has this uid, so the title falls back to the uid itself where a name would stand.
  EXPECT_EQ(find<AppLogoScreenTitle>("rightsScreenTitle")->title(), "Droits de gone-uid sur les coffres");
  EXPECT_TRUE(find<QWidget>("userNoOpenVault"));
  EXPECT_TRUE(find<QWidget>("rightsHeader"));
  shoot("rights_user_vault_rights_none_fr");
  // No vault is open and so no row shows a count; the wording is asked for directly. Zero has a
  // sentence of its own without a number, while 3 gives the plural with the number in it.
  EXPECT_EQ(UserVaultRightsScreen::countLine(appTextsOrEnglish(top()), 0), "Aucun droit explicite sur les éléments");
  EXPECT_EQ(UserVaultRightsScreen::countLine(appTextsOrEnglish(top()), 3), "3 droits explicites sur des éléments");
}

}  // namespace
}  // namespace ostrel
