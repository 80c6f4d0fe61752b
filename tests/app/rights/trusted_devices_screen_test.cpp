// The trusted devices screen: what each card shows, the user filter, and
// renaming and removing devices, each change read back from the store and a
// failed one shown as a failure. Rendered in English and French.

#include "app/rights/trusted_devices_screen.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <optional>
#include <string>

#include "app/rights/rights_navigation.h"
#include "core/rights/rights_app_storage.h"
#include "core/sync/device_identity.h"
#include "tests/app/rights/rights_screen_fixture.h"
#include "tests/support/desktop_palette.h"
#include "tests/support/looks_scan.h"
#include "tests/support/ui_test_window.h"
#include "tests/support/unwritable_folder.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::waitUntil;

// The fixed present, in milliseconds since the epoch. Ages are counted back from it, so texts such
// as "3 days ago" don't depend on when the test runs.
constexpr std::int64_t kNow = 1'800'000'000'000;

// Gives the tests a known store, a way onto the loaded screen, and two views to compare:
// shownNames() for what the page displays and storedIds() for what the store holds. A test checks
// both after a change, as one could be right without the other. seed() or a hand-made store must
// come before open().
struct TrustedDevicesScreenTest : testing::RightsScreenFixture {
  // Builds a new list on the same folder at each call, so a test doesn't hold on to one while the
  // screen makes its own changes.
  TrustedDeviceList store() const { return TrustedDeviceList(root / "sync"); }

  // The age is turned into a time by going back from kNow and multiplying by 1000, since the time
  // type takes microseconds: an age of 30'000 gives 1'799'999'970'000 ms, then
  // 1'799'999'970'000'000.
  static TrustedDevice device(std::string id, std::string name, std::string certificate, std::int64_t seenAgoMs) {
    TrustedDevice d;
    d.deviceId = std::move(id);
    d.deviceName = std::move(name);
    d.certificate = std::move(certificate);
    // The same for each device made here, so where this text appears on a card it came from the
    // stored field and not from a certificate.
    d.fingerprint = "0A1B2C3D4E5F6071";
    d.firstSeen = LocalDateTime::fromEpochMicros((kNow - seenAgoMs) * 1000);
    d.lastSeen = d.firstSeen;
    return d;
  }

  // Laptop is Carol's, Phone nobody's (and has no certificate), Tablet a user's that no longer exists.
  void seed() {
    // Set before the screen opens, so the ages on the cards are measured from the same moment the
    // devices were built from.
    services->clock.set(kNow);
    carol = addUser("Carol");
    store().saveTrustedDevices(
        {device("4f1c9a7e0b2d4c6e8f1a3b5c7d9e0f12", "Laptop", "certificate-of-laptop", 3 * 86'400'000),
         device("abcde", "Phone", "", 59 * 60'000),
         device("77aa88bb99cc00dd11ee22ff33aa44bb", "Tablet", "certificate-of-tablet", 30'000)});
    (*services)->rights().service().assignDeviceToUser("4f1c9a7e0b2d4c6e8f1a3b5c7d9e0f12", carol.uid);
    (*services)->rights().service().assignDeviceToUser("77aa88bb99cc00dd11ee22ff33aa44bb", "ghost-user");
  }

  // Opens the screen and returns it once loading has ended, or null if another page is on top.
  // EXPECT is used because ASSERT can't be used in a function that returns a value.
  TrustedDevicesScreen* open(std::optional<std::string> user = std::nullopt) {
    openTrustedDevicesScreen(w->rootPage, ScreenNavTrail::hub("Application Settings"), std::move(user));
    EXPECT_TRUE(waitUntil([&] {
      auto* screen = qobject_cast<TrustedDevicesScreen*>(top());
      return screen && !screen->isLoading();
    }));
    return qobject_cast<TrustedDevicesScreen*>(top());
  }

  // A label counts when neither it nor a parent below the page is hidden, so cards that the filter
  // hides are left out even if their widgets still exist.
  QStringList shownNames() const {
    QStringList names;
    for (auto* label : top()->findChildren<QLabel*>("trustedDeviceName"))
      if (label->isVisibleTo(top())) names << label->text();
    return names;
  }
  // Keeps the order of the store, so comparisons also catch a removal that shuffles the remaining
  // devices.
  std::vector<std::string> storedIds() const {
    std::vector<std::string> ids;
    for (const TrustedDevice& d : store().loadTrustedDevices()) ids.push_back(d.deviceId);
    return ids;
  }

  // Filled by seed(); it stays default-built in tests that write their own store.
  RightsUser carol;
};

TEST_F(TrustedDevicesScreenTest, CardsShowIdFingerprintLastSeenAndUserAndTheFilterNarrowsThem) {
  start("en", {720, 900});
  seed();
  TrustedDevicesScreen* screen = open();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(shownNames(), (QStringList{"Laptop", "Phone", "Tablet"}));
  // Joins the label texts with line breaks, so one search covers the whole screen and a match
  // can't run across two labels.
  const QString all = [&] {
    QString text;
    for (auto* label : screen->findChildren<QLabel*>()) text += label->text() + "\n";
    return text;
  }();
  // The id is cut to its first 8 characters, followed by an ellipsis.
  EXPECT_TRUE(all.contains("ID: 4f1c9a7e…"));
  EXPECT_TRUE(all.contains("ID: abcde…"));  // shorter than 8: whole
  // With a certificate, the card shows the fingerprint worked out from it, not the one stored
  // beside it.
  EXPECT_TRUE(all.contains(QString::fromStdString(DeviceIdentity::groupFingerprintHexForDisplay(
      DeviceIdentity::fullCertificateFingerprintHex("certificate-of-laptop")))));
  EXPECT_TRUE(all.contains("Fingerprint: 0A1B2C3D4E5F6071"));  // no certificate
  EXPECT_TRUE(all.contains("Last seen: 3 days ago"));
  EXPECT_TRUE(all.contains("Last seen: 59 minutes ago"));
  EXPECT_TRUE(all.contains("Last seen: Just now"));
  EXPECT_TRUE(all.contains("User: Carol"));
  EXPECT_EQ(screen->deviceUserLabel("4f1c9a7e0b2d4c6e8f1a3b5c7d9e0f12"), "Carol");
  EXPECT_EQ(screen->deviceUserLabel("abcde"), "Not assigned");
  // The mapping points to a user that is gone, so the uid itself is shown instead of a name or
  // "Not assigned".
  EXPECT_EQ(screen->deviceUserLabel("77aa88bb99cc00dd11ee22ff33aa44bb"), "ghost-user");
  shoot("trusted_devices_en");

  // An empty string asks for the devices with no user, while nullopt lifts the filter. Tablet
  // isn't listed here: its user no longer exists, but it still has a mapping.
  screen->setFilter(std::string());
  EXPECT_EQ(shownNames(), QStringList{"Phone"});
  screen->setFilter(carol.uid);
  EXPECT_EQ(shownNames(), QStringList{"Laptop"});
  screen->setFilter(std::nullopt);
  EXPECT_EQ(shownNames().size(), 3);
}

// Runs its tests once per language. The base is already a test class, so WithParamInterface is all
// that GetParam() needs.
struct TrustedDevicesWidthTest : TrustedDevicesScreenTest, ::testing::WithParamInterface<const char*> {};

TEST_P(TrustedDevicesWidthTest, TheFullFingerprintWrapsSoANarrowWindowNeverScrollsSideways) {
  const char* language = GetParam();
  start(language, {1100, 760});
  seed();
  TrustedDevicesScreen* screen = open();
  ASSERT_NE(screen, nullptr);
  // The same open screen is made narrower, so the layout has to adapt live and not just when it is
  // built.
  for (const int width : {1100, 560}) {
    w->window->resize(width, 760);
    processPendingEvents();
    for (auto* scroll : screen->findChildren<QScrollArea*>())
      EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "at " << width;
    const auto fingerprints = screen->findChildren<QLabel*>("trustedDeviceFingerprint");
    // Two of the three devices have a certificate; Phone, without one, has no label of this name.
    ASSERT_EQ(fingerprints.size(), 2);
    for (auto* label : fingerprints) {
      // Brought into window coordinates, so that the right edge can be compared with the window's
      // width.
      const QRect shown(label->mapTo(w->window.get(), QPoint(0, 0)), label->size());
      EXPECT_LE(shown.right(), width) << "at " << width;
      // A label narrower than its minimum hint would cut its text, even with nothing left to
      // scroll.
      EXPECT_GE(label->width(), label->minimumSizeHint().width()) << "at " << width;
    }
    shoot(QString("trusted_devices_%1_%2").arg(language).arg(width));
  }
}

// A stranger's name is 80 bytes of one unbroken word (all a peer may keep):
// it is cut to its card, which stays within the view with its menu whole,
// and the whole name is the tooltip.
TEST_P(TrustedDevicesWidthTest, AStrangersLongNameIsCutToItsCardAndItsMenuStaysInView) {
  const char* language = GetParam();
  start(language, {1100, 760});
  services->clock.set(kNow);
  const std::string longName(80, 'W');
  store().saveTrustedDevices({device("4f1c9a7e0b2d4c6e8f1a3b5c7d9e0f12", "Laptop", "certificate-of-laptop", 30'000),
                              device("77aa88bb99cc00dd11ee22ff33aa44bb", longName, "", 30'000)});
  TrustedDevicesScreen* screen = open();
  ASSERT_NE(screen, nullptr);
  for (const int width : {1100, 560}) {
    w->window->resize(width, 760);
    processPendingEvents();
    for (auto* scroll : screen->findChildren<QScrollArea*>())
      EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "at " << width;
    const auto menus = screen->findChildren<QWidget*>("trustedDeviceMenu");
    ASSERT_EQ(menus.size(), 2);
    // The menu has to lie inside the window and inside its own card; a card pushed wide by the
    // name could break the first while still meeting the second.
    for (QWidget* menu : menus) {
      const QRect shown(menu->mapTo(w->window.get(), QPoint(0, 0)), menu->size());
      EXPECT_LE(shown.right(), width) << "at " << width;
      // Walks up through the parents, since the menu may sit in inner containers, until the card
      // is found or the parents run out.
      const QWidget* card = menu->parentWidget();
      while (card && card->objectName() != "trustedDeviceCard") card = card->parentWidget();
      ASSERT_NE(card, nullptr);
      EXPECT_LE(menu->mapTo(card, QPoint(menu->width(), 0)).x(), card->width()) << "at " << width;
    }
    const auto names = screen->findChildren<QLabel*>("trustedDeviceName");
    ASSERT_EQ(names.size(), 2);
    // Picks the long name by ruling out "Laptop", so the order of the cards doesn't matter.
    QLabel* cut = names[0]->text() == "Laptop" ? names[1] : names[0];
    EXPECT_TRUE(cut->text().endsWith(u'…')) << cut->text().toStdString() << " at " << width;
    // An ellipsis alone isn't enough: the shortened text must also fit the label as it is drawn.
    EXPECT_LE(cut->fontMetrics().horizontalAdvance(cut->text()), cut->width()) << "at " << width;
    EXPECT_TRUE(cut->toolTip().contains(QString::fromStdString(longName))) << "at " << width;
    shoot(QString("trusted_devices_long_name_%1_%2").arg(language).arg(width));
  }
}

// Without this line the parameterised tests above would have no values to run with.
INSTANTIATE_TEST_SUITE_P(Languages, TrustedDevicesWidthTest, ::testing::Values("en", "fr"));

TEST_F(TrustedDevicesScreenTest, OpenedForAUserWithoutDevicesSaysSoAndForAnUnknownUserShowsAll) {
  start("fr", {720, 900});
  seed();
  // Erin exists but has no device, so the filter stays on her and the page says that nothing
  // matches.
  const RightsUser erin = addUser("Erin");
  TrustedDevicesScreen* screen = open(erin.uid);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->filter(), erin.uid);
  ASSERT_NE(find<QWidget>("trustedDevicesNoMatch"), nullptr);
  shoot("trusted_devices_no_match_fr");
  // Leaves the first screen, so the next one starts from the same page as before.
  w->navigator->pop();
  processPendingEvents();

  // No such user exists, so the screen drops the filter instead of showing an empty page, and the
  // three devices are listed.
  screen = open(std::string("deleted-user"));
  EXPECT_FALSE(screen->filter().has_value());
  EXPECT_EQ(shownNames().size(), 3);
  shoot("trusted_devices_fr");
  // The user filter is drawn as the kit's fields, not as a grey platform drop-down.
  auto* filter = screen->findChild<QComboBox*>();
  ASSERT_NE(filter, nullptr);
  EXPECT_TRUE(testing::drawnAsKitField(filter));
}

TEST_F(TrustedDevicesScreenTest, WithNoDeviceTheEmptyStateShowsWhateverTheFilter) {
  start("en", {720, 700});
  services->clock.set(kNow);
  const RightsUser user = addUser("Carol");
  // The filter matches nothing here either, but with no device stored the general empty state
  // comes before the "no match" one.
  open(user.uid);
  ASSERT_NE(find<QWidget>("trustedDevicesEmpty"), nullptr);
  EXPECT_EQ(find<QPushButton>("trustedDevicesRemoveAll"), nullptr);
  shoot("trusted_devices_empty_en");
}

TEST_F(TrustedDevicesScreenTest, RemovingOneDeviceAsksFirstAndKeepsTheOthers) {
  start("en");
  seed();
  TrustedDevicesScreen* screen = open();
  // Called on the screen directly, which stands in for the entry in the card's menu.
  screen->removeDevice("abcde");
  ASSERT_TRUE(waitUntil([&] { return inDialog<QAbstractButton>("trustedDeviceRemoveDialogCancel") || dialog(); }));
  QString body;
  for (auto* label : dialog()->panel()->findChildren<QLabel*>()) body += label->text();
  EXPECT_TRUE(body.contains("Are you sure you want to remove \"Phone\" from your trusted devices?"));
  processPendingEvents();
  // The button is found by its visible text, so this step also depends on the language chosen in
  // start().
  for (auto* button : dialog()->panel()->findChildren<QPushButton*>())
    if (button->text() == "Remove") button->click();
  // The toast marks the end of the removal, so the store and the cards are read after it.
  ASSERT_TRUE(waitUntil([&] { return testing::shownToastText() == "Device removed from trusted list"; }));
  EXPECT_EQ(storedIds(),
            (std::vector<std::string>{"4f1c9a7e0b2d4c6e8f1a3b5c7d9e0f12", "77aa88bb99cc00dd11ee22ff33aa44bb"}));
  EXPECT_EQ(shownNames(), (QStringList{"Laptop", "Tablet"}));
  // The user assignment stays with the device's id.
  EXPECT_EQ((*services)->rights().service().userIdForDevice("4f1c9a7e0b2d4c6e8f1a3b5c7d9e0f12"), carol.uid);
}

// A removal is confirmed in the danger colour, one device as all of them.
TEST_F(TrustedDevicesScreenTest, BothRemovalQuestionsConfirmInTheDangerColour) {
  // Two themes, two languages and two widths make 8 rounds, each with its own window and both
  // questions.
  for (const bool dark : {false, true}) {
    for (const char* language : {"en", "fr"}) {
      for (const int width : {1100, 560}) {
        const QString name = QString("%1_%2_%3").arg(dark ? "dark" : "light", language).arg(width);
        SCOPED_TRACE(name.toStdString());
        // Put in place before start(), so the window is built under the dark palette, and held to
        // the end of the round, after the window is gone.
        std::optional<testing::DesktopPalette> palette;
        if (dark) palette.emplace(testing::darkDesktopPalette(false));
        start(language, {width, 800});
        seed();
        TrustedDevicesScreen* screen = open();
        for (const char* question : {"trustedDeviceRemoveDialog", "trustedDevicesRemoveAllDialog"}) {
          if (std::string(question) == "trustedDeviceRemoveDialog")
            screen->removeDevice("abcde");
          else
            find<QPushButton>("trustedDevicesRemoveAll")->click();
          const QString confirmName = QString(question) + "Confirm";
          ASSERT_TRUE(waitUntil([&] { return inDialog<QPushButton>(confirmName) != nullptr; }));
          processPendingEvents();
          QPushButton* confirm = inDialog<QPushButton>(confirmName);
          // Six pixels from the left edge at half height is meant to hit the button's fill, clear
          // of its text.
          const QColor fill = confirm->grab().toImage().pixelColor(6, confirm->height() / 2);
          // Limits instead of one exact colour, so both themes can use their own red: 229, 57, 53
          // would pass, while a blue accent would fail on either check.
          EXPECT_GT(fill.red(), 150) << question;
          EXPECT_LT(fill.blue(), 100) << question << ": not the accent";
          shoot(QString("%1_%2").arg(question, name));
          clickDialogButton(QString(question) + "Cancel");
          // The next question must not start while this dialog is still there, or the lookup by
          // name would search the old one.
          ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
        }
        // The window goes before the services its screens use; start() then builds both again for
        // the next round.
        w.reset();
        services.reset();
      }
    }
  }
}

TEST_F(TrustedDevicesScreenTest, ARemovalThatCannotBeWrittenIsShownAsAFailure) {
  start("en");
  seed();
  TrustedDevicesScreen* screen = open();
  // Locked after the screen has loaded, so seeding and loading succeed and the removal is the step
  // that fails.
  testing::UnwritableFolder unwritable(root / "sync");
  // Where the folder can't be locked the removal would go through, so the test is skipped instead
  // of failing.
  if (!unwritable.held()) GTEST_SKIP() << "this file system keeps no immutable flag for the rights we run with";
  screen->removeDevice("abcde");
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  processPendingEvents();
  for (auto* button : dialog()->panel()->findChildren<QPushButton*>())
    if (button->text() == "Remove") button->click();
  // The start of the text is compared, since what follows depends on the error.
  ASSERT_TRUE(waitUntil([&] { return testing::shownToastText().startsWith("Error removing device: "); }))
      << testing::shownToastText().toStdString();
  EXPECT_TRUE(isErrorToast());
  // Lifted before reading back, so the count of 3 reflects what the failed removal left behind and
  // nothing else.
  unwritable.release();
  EXPECT_EQ(storedIds().size(), 3u);
  EXPECT_EQ(shownNames().size(), 3);
}

TEST_F(TrustedDevicesScreenTest, RemoveAllCountsEveryDeviceWhateverTheFilterAndEmptiesTheStore) {
  start("fr");
  seed();
  // Opened on Carol's devices, so one card is shown while three are stored. The question must
  // speak of 3, because the button empties the whole store.
  TrustedDevicesScreen* screen = open(carol.uid);
  EXPECT_EQ(shownNames(), QStringList{"Laptop"});
  find<QPushButton>("trustedDevicesRemoveAll")->click();
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  processPendingEvents();
  QString body;
  for (auto* label : dialog()->panel()->findChildren<QLabel*>()) body += label->text();
  EXPECT_TRUE(body.contains(QString::fromUtf8("Voulez-vous vraiment retirer les 3 appareils de confiance\u00a0?")))
      << body.toStdString();
  shoot("trusted_devices_remove_all_fr");
  for (auto* button : dialog()->panel()->findChildren<QPushButton*>())
    if (button->text() == "Supprimer") button->click();
  ASSERT_TRUE(waitUntil([&] {
    return testing::shownToastText() == QString::fromUtf8("Tous les appareils de confiance ont été retirés");
  }));
  EXPECT_TRUE(storedIds().empty());
  // The screen was opened with a filter, yet with the store empty it shows the general empty
  // state.
  EXPECT_NE(find<QWidget>("trustedDevicesEmpty"), nullptr);
  (void)screen;
}

// With one device left, "Remove all" asks about that device, not about
// "les 1 appareils de confiance".
TEST_F(TrustedDevicesScreenTest, RemoveAllOfOneDeviceAsksAboutThatDevice) {
  start("fr");
  services->clock.set(kNow);
  store().saveTrustedDevices({device("abcde", "Phone", "", 59 * 60'000)});
  open();
  find<QPushButton>("trustedDevicesRemoveAll")->click();
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  processPendingEvents();
  QString body;
  for (auto* label : dialog()->panel()->findChildren<QLabel*>()) body += label->text();
  EXPECT_TRUE(body.contains(QString::fromUtf8("Voulez-vous vraiment retirer l'appareil de confiance\u00a0?")))
      << body.toStdString();
  // With spaces around it, the digit is matched as a count in the sentence.
  EXPECT_FALSE(body.contains(" 1 ")) << body.toStdString();
  EXPECT_FALSE(body.contains("tous les")) << body.toStdString();
  shoot("trusted_devices_remove_only_fr");
  // Answers with cancel; this test is about the wording, so nothing is removed.
  for (auto* button : dialog()->panel()->findChildren<QPushButton*>())
    if (button->text() == "Annuler") button->click();
  ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
}

TEST_F(TrustedDevicesScreenTest, RenamingStoresTheTrimmedNameAndABlankOneChangesNothing) {
  start("en");
  seed();
  TrustedDevicesScreen* screen = open();
  // Opens the dialog, checks that it starts from the stored name, and saves the given text. Both
  // calls expect "Phone", so the second also proves that the blank attempt left the name alone.
  const auto rename = [&](const QString& text) {
    screen->renameDevice("abcde");
    ASSERT_TRUE(waitUntil([&] { return inDialog<QWidget>("trustedDeviceNameField") != nullptr; }));
    QLineEdit* field = inDialog<QWidget>("trustedDeviceNameField")->findChild<QLineEdit*>();
    EXPECT_EQ(field->text(), "Phone");
    field->setText(text);
    clickDialogButton("trustedDeviceRenameSave");
  };
  // A blank name closes the dialog without a toast and without a write, unlike the blank user name
  // in the assign dialog, which keeps it open.
  rename("   ");
  ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
  processPendingEvents();
  EXPECT_TRUE(testing::shownToastText().isEmpty());
  EXPECT_EQ(store().getTrustedDevice("abcde")->deviceName, "Phone");
  // Spaces at the ends are dropped and the one between the words is kept.
  rename("  Work phone ");
  ASSERT_TRUE(waitUntil([&] { return testing::shownToastText() == "Device name updated"; }));
  EXPECT_EQ(store().getTrustedDevice("abcde")->deviceName, "Work phone");
  EXPECT_TRUE(shownNames().contains("Work phone"));
}

// A French user reads the cards and renames and removes a device in French,
// down to the buttons of both dialogs and the notices that follow.
TEST_F(TrustedDevicesScreenTest, RenamingAndRemovingOneDeviceSpeakFrench) {
  start("fr", {1100, 760});
  seed();
  TrustedDevicesScreen* screen = open();
  QStringList users;
  for (auto* label : screen->findChildren<QLabel*>("trustedDeviceUser")) users << label->text();
  EXPECT_TRUE(users.contains(QString::fromUtf8("Utilisateur\u00a0: Carol"))) << users.join(" | ").toStdString();
  // Gathers what the user can read in the open dialog: labels that aren't hidden or empty, and the
  // button texts. Each text is its own entry, so contains() on the list asks for an exact match.
  const auto dialogTexts = [&] {
    QStringList shown;
    for (auto* label : dialog()->panel()->findChildren<QLabel*>())
      if (label->isVisibleTo(dialog()->panel()) && !label->text().isEmpty()) shown << label->text();
    for (auto* button : dialog()->panel()->findChildren<QPushButton*>()) shown << button->text();
    return shown;
  };
  // Both widths, every wrapped line whole.
  const auto shootBoth = [&](const QString& name) {
    for (const int width : {1100, 560}) {
      w->window->resize(width, 760);
      processPendingEvents();
      // Compared as one joined string, so a failure prints the words that were cut.
      EXPECT_EQ(testing::wordsCutInWrappedLabels(w->window.get()).join(" | ").toStdString(), "") << name.toStdString();
      for (auto* button : dialog()->panel()->findChildren<QPushButton*>())
        EXPECT_GE(button->width(), button->sizeHint().width())
            << button->text().toStdString() << " is cut at " << width;
      shoot(QString("%1_%2").arg(name).arg(width));
    }
  };

  screen->renameDevice("abcde");
  ASSERT_TRUE(waitUntil([&] { return inDialog<QWidget>("trustedDeviceNameField") != nullptr; }));
  processPendingEvents();
  const QStringList rename = dialogTexts();
  for (const char* english : {"Edit Device Name", "Device name", "Cancel", "Save"})
    EXPECT_FALSE(rename.contains(english)) << english << " in " << rename.join(" | ").toStdString();
  // The apostrophe in these texts is the typographic one; a plain one would not match.
  for (const char* french : {"Modifier le nom de l’appareil", "Annuler", "Enregistrer"})
    EXPECT_TRUE(rename.contains(QString::fromUtf8(french))) << french << " in " << rename.join(" | ").toStdString();
  shootBoth("trusted_devices_rename_fr");
  // The new name comes back in the removal question further down, which shows that the rename
  // reached the screen as well as the dialog.
  inDialog<QWidget>("trustedDeviceNameField")->findChild<QLineEdit*>()->setText("Téléphone");
  clickDialogButton("trustedDeviceRenameSave");
  ASSERT_TRUE(waitUntil([&] { return testing::shownToastText() == QString::fromUtf8("Nom de l’appareil mis à jour"); }))
      << testing::shownToastText().toStdString();

  screen->removeDevice("abcde");
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  processPendingEvents();
  const QStringList remove = dialogTexts();
  EXPECT_TRUE(remove.contains(QString::fromUtf8("Retirer l’appareil de confiance")))
      << remove.join(" | ").toStdString();
  // Searched in the joined text, because the name and its quotation marks are part of a longer
  // sentence.
  EXPECT_TRUE(remove.join(" ").contains(QString::fromUtf8("Voulez-vous vraiment retirer «\u00a0Téléphone\u00a0»")))
      << remove.join(" | ").toStdString();
  EXPECT_FALSE(remove.contains("Cancel"));
  EXPECT_FALSE(remove.contains("Remove"));
  shootBoth("trusted_devices_remove_fr");
  for (auto* button : dialog()->panel()->findChildren<QPushButton*>())
    if (button->text() == "Supprimer") button->click();
  ASSERT_TRUE(waitUntil([&] {
    return testing::shownToastText() == QString::fromUtf8("Appareil retiré de la liste de confiance");
  })) << testing::shownToastText().toStdString();
  EXPECT_EQ(storedIds().size(), 2u);
}

TEST_F(TrustedDevicesScreenTest, TheUserEditScreenOpensTheUsersDevices) {
  start("en");
  seed();
  // Goes through the user's page instead of open(), so the row itself must pass the uid on; the
  // wait for loading is repeated here for that reason.
  openUserEditScreen(w->rootPage, ScreenNavTrail::hub("Application Settings"), carol.uid);
  ASSERT_TRUE(waitUntil([&] { return find<QAbstractButton>("userDevicesRow") != nullptr; }));
  find<QAbstractButton>("userDevicesRow")->click();
  ASSERT_TRUE(waitUntil([&] {
    auto* screen = qobject_cast<TrustedDevicesScreen*>(top());
    return screen && !screen->isLoading();
  }));
  // The filter is already set on arrival, and Laptop, Carol's one device, is the single card.
  EXPECT_EQ(qobject_cast<TrustedDevicesScreen*>(top())->filter(), carol.uid);
  EXPECT_EQ(shownNames(), QStringList{"Laptop"});
}

// A plain function of two times, so it runs without the fixture or a window.
TEST(TrustedDeviceLastSeen, ReadsAsTheLargestWholeUnitAgo) {
  // The cases sit on the limits: 60'000 is already a minute, 59 minutes is 3'540'000 and still
  // short of an hour, and 23 hours is 82'800'000 and still short of a day. A negative age, a
  // device seen after "now", reads as "Just now". One unit takes the singular.
  const struct {
    std::int64_t agoMs;
    const char* text;
  } cases[] = {
      {30'000, "Just now"},      {-60'000, "Just now"},
      {60'000, "1 minute ago"},  {59 * 60'000, "59 minutes ago"},
      {3'600'000, "1 hour ago"}, {23 * 3'600'000, "23 hours ago"},
      {86'400'000, "1 day ago"}, {3 * 86'400'000, "3 days ago"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatTrustedDeviceLastSeen(LocalDateTime::fromEpochMicros((kNow - c.agoMs) * 1000), kNow), c.text)
        << c.agoMs;
}

}  // namespace
}  // namespace ostrel
