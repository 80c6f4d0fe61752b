/*
 * Drives the user mapping screen in a test window and checks its rows, what its callback receives
 * and what the chosen directions do to stored users. Most tests build a MappingPage, which opens
 * the screen, waits until it is there and records both the callback's rows and the end of the
 * opening task. Clicks on a row's direction box change the screen's decisions, but the rows reach
 * the callback only through the apply button. The last test carries those rows on through the
 * initiator's storage, a serialized message and the responder's storage.
 */
#include "app/rights/user_sync_mapping_screen.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include "app/ui/navigation/navigator.h"
#include "core/rights/rights_app_storage.h"
#include "platform/fake/fake_secure_key_store.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using D = UserSyncDirection;
using testing::waitUntil;
using Users = std::vector<RightsUser>;

// Fills RightsUser by position, so the values must follow the order of its members. The default
// empty name lets a test check that a user without one is shown by its uid.
RightsUser user(const char* uid, const char* name = "", std::vector<std::string> known = {}) {
  return {uid, name, "", 0, "", std::move(known), {}};
}

// The screen pushed on a test window's navigator, with what its callback got.
struct MappingPage {
  // The callback captures this, so a page must stay where it was built for as long as its screen
  // is open. The services are attached to the window before the screen is opened on it.
  MappingPage(Users local, Users remote, const QString& language = "en") : w(QSize(700, 640), language) {
    services->attachTo(w.window.get());
    opened = testing::capture(openUserSyncMappingScreen(
        w.rootPage, std::move(local), [this](const std::vector<UserMappingDecision>& rows) { applied.push_back(rows); },
        ScreenNavTrail().append("Sync via connection server"), std::move(remote)));
    EXPECT_TRUE(waitUntil([&] { return screen() != nullptr; }));
    testing::processPendingEvents();
  }
  // Closes a screen the test left open and waits for its task to end. Members are destroyed in
  // reverse order, so without the wait applied would be gone while the window and a callback
  // pointing at it still lived.
  ~MappingPage() {
    if (!opened->done && screen()) w.navigator->pop();
    waitUntil([&] { return opened->done; });
  }
  UserSyncMappingScreen* screen() const { return w.window->findChild<UserSyncMappingScreen*>("userSyncMappingScreen"); }
  QList<QAbstractButton*> boxes() const { return screen()->findChildren<QAbstractButton*>("userSyncDirection"); }
  // Collects one side of the rows from top to bottom. It reads the tooltips of the name labels,
  // not their visible text.
  QStringList names(const char* side) const {
    QStringList all;
    for (QWidget* s : screen()->findChildren<QWidget*>(side)) all << s->findChild<QLabel*>("userSyncName")->toolTip();
    return all;
  }
  void press(const char* button) const { QTest::mouseClick(screen()->findChild<QPushButton*>(button), Qt::LeftButton); }

  // Declared before the window so that it is built first and destroyed last.
  testing::TestServices services;
  testing::UiTestWindow w;
  // One entry for each call of the callback. An apply without rows gives one empty entry, while a
  // screen closed without applying leaves the vector itself empty.
  std::vector<std::vector<UserMappingDecision>> applied;
  std::shared_ptr<testing::Captured<bool>> opened;
};

TEST(UserSyncMappingScreenTest, ShowsNamesAndCyclesTheDirectionOfOneRow) {
  // r1 already knows l1, so the two share a row although their names differ. Bob and r9 have no
  // counterpart and get rows of their own with a dash on the other side: l1 and r1, l2 and dash,
  // dash and r9.
  MappingPage page({user("l1", "Ann"), user("l2", "Bob")}, {user("r1", "Ann on the laptop", {"l1"}), user("r9")});
  EXPECT_EQ(page.names("userSyncLocalSide"), (QStringList{"Ann", "Bob", QString::fromUtf8("—")}));
  EXPECT_EQ(page.names("userSyncRemoteSide"), (QStringList{"Ann on the laptop", QString::fromUtf8("—"), "r9"}));
  ASSERT_EQ(page.boxes().size(), 3);
  QAbstractButton* first = page.boxes()[0];
  EXPECT_EQ(first->text(), "No change");
  const std::vector<std::pair<D, QString>> cycle{{D::localToRemote, QString::fromUtf8("Local → Remote")},
                                                 {D::remoteToLocal, QString::fromUtf8("Remote → Local")},
                                                 {D::unchanged, "No change"}};
  // A row starts at no change, so the third click brings it back to where it began. The same
  // button is read after each click, so the screen has to update it in place.
  for (const auto& [direction, label] : cycle) {
    QTest::mouseClick(first, Qt::LeftButton);
    EXPECT_EQ(page.screen()->decisions()[0].direction, direction);
    EXPECT_EQ(first->text(), label);
  }
  EXPECT_EQ(page.screen()->decisions()[1].direction, D::unchanged) << "only the tapped row changes";
  QTest::mouseClick(page.boxes()[2], Qt::LeftButton);
  testing::saveScreenshot(page.w.window.get(), "user_sync_mapping_en");
}

// What a tooltip shows: Qt takes a text that looks like markup as rich text.
QString shownToolTipText(const QString& tip) {
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument doc;
  // Parsing drops the tags, so an unescaped tip would come back without its <b> and no longer
  // equal the name that was sent.
  doc.setHtml(tip);
  return doc.toPlainText();
}

TEST(UserSyncMappingScreenTest, NamesFromThePeerShowAsText) {
  const QString name = QStringLiteral("<img src=\"/tmp/x.png\"><b>Eve</b> & co");
  MappingPage page({user("l1", "Ann")}, {user("r1", "<img src=\"/tmp/x.png\"><b>Eve</b> & co")});
  QStringList shown;
  for (QWidget* side : page.screen()->findChildren<QWidget*>("userSyncRemoteSide")) {
    auto* label = side->findChild<QLabel*>("userSyncName");
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    shown << shownToolTipText(label->toolTip());
  }
  // Looks for the name among several texts, because Ann's row has a remote side too and shows a
  // dash there.
  EXPECT_TRUE(shown.contains(name)) << shown.join(" | ").toStdString();
}

TEST(UserSyncMappingScreenTest, OnlyApplyHandsTheRowsOnAndEveryWayOutCloses) {
  for (const char* how : {"close", "escape", "back"}) {
    SCOPED_TRACE(how);
    MappingPage page({user("l1")}, {user("r1")});
    // Gives the row a direction first, so that there is a real choice which leaving the screen
    // must not hand over.
    QTest::mouseClick(page.boxes()[0], Qt::LeftButton);
    if (std::string_view(how) == "close") {
      page.press("rightsCloseButton");
    } else if (std::string_view(how) == "escape") {
      QTest::keyClick(page.screen(), Qt::Key_Escape);
    } else {
      page.w.navigator->pop();
    }
    ASSERT_TRUE(waitUntil([&] { return page.opened->done; }));
    EXPECT_TRUE(page.applied.empty());
  }
  // With no users on either side apply still calls back exactly once, with an empty list of rows.
  MappingPage empty({}, {});
  EXPECT_TRUE(empty.boxes().isEmpty());
  empty.press("userSyncApply");
  ASSERT_TRUE(waitUntil([&] { return empty.opened->done; }));
  ASSERT_EQ(empty.applied.size(), 1u);
  EXPECT_TRUE(empty.applied[0].empty());
}

TEST(UserSyncMappingScreenTest, SpeaksFrench) {
  MappingPage page({user("l1", "Ann")}, {user("r1", "Zoe")}, "fr");
  EXPECT_NE(page.screen()->findChild<QPushButton*>("userSyncApply"), nullptr);
  EXPECT_EQ(page.screen()->findChild<QPushButton*>("userSyncApply")->text(), "Appliquer la correspondance");
  EXPECT_EQ(page.screen()->findChild<QPushButton*>("rightsCloseButton")->text(), "Fermer");
  QTest::mouseClick(page.boxes()[0], Qt::LeftButton);
  testing::saveScreenshot(page.w.window.get(), "user_sync_mapping_fr");
}

// The initiator maps the responder's users on the screen; the rows it hands
// over are applied here and sent, and the responder applies what it gets.
TEST(UserSyncMappingScreenTest, TheRowsAppliedChangeTheUsersOnBothDevices) {
  // Each side gets its own key store, so the two storages share nothing and a change can cross
  // only in the message.
  auto initiatorKeys = std::make_shared<platform::FakeSecureKeyStore>();
  auto responderKeys = std::make_shared<platform::FakeSecureKeyStore>();
  const RightsAppStorage initiator{SecureKeyStore(initiatorKeys)};
  const RightsAppStorage responder{SecureKeyStore(responderKeys)};
  // The description is the first argument of createUser and the name the third.
  const RightsUser ann = initiator.createUser("Ann's description", 1, "Ann", "desk");
  const RightsUser bob = initiator.createUser("", 1, "Bob", "desk");
  const RightsUser carol = responder.createUser("", 7, "Carol", "laptop");
  RightsUser anna = responder.createUser("", 8, "Anna", "laptop");
  anna.knownUids = {ann.uid};
  ASSERT_TRUE(responder.updateUser(anna));

  // What travels: the responder's list, as the initiator reads it.
  const std::vector<RightsUser> remote = parseUserListPayload(buildUserListPayload(responder.loadUsers()));

  MappingPage page(initiator.loadUsers(), remote);
  // Local users come first in their stored order, each with its match if there is one, then the
  // remote users left over. Anna is paired with Ann through the uid she knows, not through her
  // name.
  ASSERT_EQ(page.screen()->decisions(), (std::vector<UserMappingDecision>{{ann.uid, anna.uid, D::unchanged},
                                                                          {bob.uid, std::nullopt, D::unchanged},
                                                                          {std::nullopt, carol.uid, D::unchanged}}));
  QTest::mouseClick(page.boxes()[0], Qt::LeftButton);                              // Ann → Anna
  // The first click gives local to remote and the second remote to local, so two are needed to
  // take Carol.
  for (int i = 0; i < 2; ++i) QTest::mouseClick(page.boxes()[2], Qt::LeftButton);  // take Carol
  page.press("userSyncApply");
  ASSERT_TRUE(waitUntil([&] { return page.opened->done; }));
  ASSERT_EQ(page.applied.size(), 1u);
  const std::vector<UserMappingDecision>& rows = page.applied[0];

  // The initiator applies the rows to itself first; the message is then built from its users as
  // they stand afterwards. Serializing and parsing it again puts the rows through the text form
  // the responder would receive.
  applyUserSyncDecisions(initiator, rows, remote, "desk", 100);
  const std::string sent = boost::json::serialize(buildUserSyncApply(rows, initiator.loadUsers()));
  applyReceivedUserSyncApply(responder, boost::json::parse(sent).as_object(), "laptop", 200);

  const std::vector<RightsUser> mine = initiator.loadUsers();
  ASSERT_EQ(mine.size(), 3u);
  // Sending Ann to Anna also leaves a trace on the sending side, which now knows Anna's uid.
  EXPECT_EQ(mine[0].knownUids, std::vector<std::string>{anna.uid});
  EXPECT_EQ(mine[1], bob) << "a row left unchanged changes nothing";
  EXPECT_EQ(mine[2].name, "Carol");
  EXPECT_EQ(mine[2].knownUids, std::vector<std::string>{carol.uid});
  EXPECT_EQ(mine[2].updatedOnDevice, "desk");

  const std::vector<RightsUser> theirs = responder.loadUsers();
  ASSERT_EQ(theirs.size(), 2u);
  // Taking Carol changes only the initiator: the responder's own record of her stays equal in
  // every compared field.
  EXPECT_EQ(theirs[0], carol);
  EXPECT_EQ(theirs[1].uid, anna.uid);
  EXPECT_EQ(theirs[1].name, "Ann") << "Anna takes the initiator's user";
  EXPECT_EQ(theirs[1].description, "Ann's description");
  // Anna knew Ann's uid before the sync, so applying the row must not add it a second time. She
  // also keeps her own uid while taking over the name and description.
  EXPECT_EQ(theirs[1].knownUids, std::vector<std::string>{ann.uid}) << "known once";
}

}  // namespace
}  // namespace ostrel
