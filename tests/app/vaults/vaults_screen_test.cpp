/*
 * Exercises the vault list as a user would, by tapping rows, choosing from the row menu, switching
 * the filter and filling dialogs in a test window, with real vaults on disk and fakes for the key
 * store and the device's authentication. Dialogs open in the window's overlay and work may go on
 * after a click, so the tests press, wait for a visible effect and then check the disk, the
 * stores, the open vaults and the shell's section. Widgets are found by object name and rows by
 * vault id.
 */
#include "app/vaults/vaults_screen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>
#include <memory>

#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/ostrel_overflow_menu.h"
#include "app/ui/widgets/ostrel_switch.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/utils/device_owner_authentication.h"
#include "app/vaults/vault_deletion.h"
#include "core/crypto/encryption.h"
#include "core/vault/vault_device_unlock.h"
#include "core/vault/vault_name_reservation.h"
#include "platform/fake/fake_local_authentication.h"
#include "tests/support/held_workers.h"
#include "tests/support/menu_pixels.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::processPendingEvents;
using testing::waitUntil;

// Each fixture calls this once, so the counter gives each test of a process its own folder and the
// process id keeps parallel processes apart: the second test of process 4242 gets
// "ostrel-vaults-screen-4242-2". A folder left under the same name by an earlier run is removed
// first.
fs::path freshVaultsRoot() {
  static int counter = 0;
  fs::path root = fs::temp_directory_path() /
                  ("ostrel-vaults-screen-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  fs::remove_all(root);
  fs::create_directories(root / "Vaults");
  return root;
}

// The desktop takes every URL, or none when *refuse is on (no file manager).
AppServices::Options optionsFor(const fs::path& root, std::vector<QUrl>* opened, const bool* refuse) {
  AppServices::Options options;
  options.vaultsDirectory = [root] { return root / "Vaults"; };
  // root is copied into its lambda, while opened and refuse stay pointers into the fixture. They
  // are read at each call, so a test can switch refuseUrls on long after the services were built.
  options.linkOpener = [opened, refuse](const QUrl& url) {
    if (*refuse) return false;
    opened->push_back(url);
    return true;
  };
  return options;
}

struct VaultsScreenTest : ::testing::Test {
  void SetUp() override {
    DeviceOwnerAuthentication::bind(facility);
    DeviceOwnerAuthentication::setFailureDelayForTesting(std::chrono::milliseconds(1));
    savedCosts = vaultArgon2idWriteParams();
    setVaultArgon2idWriteParams({8, 1, 1});
  }
  // The order matters. An open prompt is closed as if cancelled, and pending events run while the
  // screen is still there to receive the result; then the screen goes, while its window and
  // services still live, and the folder is removed last. In a test that showed no screen the
  // pointer is null and the delete does nothing.
  void TearDown() override {
    if (auto* layer = prompt()) layer->close(std::nullopt);
    DeviceOwnerAuthentication::cancel();
    processPendingEvents();
    delete screen.data();
    DeviceOwnerAuthentication::bind(nullptr);
    setVaultArgon2idWriteParams(savedCosts);
    fs::remove_all(root);
  }

  // A vault made on disk beside the screen, as another run would have left it.
  VaultDescription makeVault(const std::string& name, const std::string& password = "pw") {
    // The vault is closed when the function returns, so the list sees a locked one. The services
    // were built before it existed, hence the update.
    Vault vault;
    vault.create(root / "Vaults" / (name + ".ostrel"), password);
    services->controller().vaultList().update();
    return {vault.path(), vault.id()};
  }
  void showScreen() {
    // The root page is itself a label, and any text it has would show behind the screen. A widget
    // takes only one layout, so this runs once per test; a later screen is added to the same
    // layout.
    static_cast<QLabel*>(w.rootPage)->clear();
    screen = new VaultsScreen(w.rootPage);
    auto* layout = new QVBoxLayout(w.rootPage);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screen);
    waitUntil([&] { return screen->isVisible(); });
    processPendingEvents();
  }
  // The screen in that language: shown in it the first time, then switched.
  void showScreenIn(const char* language) {
    AppLocalizations::install(w.window.get(), language);
    if (!screen) {
      showScreen();
      return;
    }
    // sendEvent delivers the event before it returns, so the event processing that follows already
    // works on the relabelled screen.
    QEvent changed(QEvent::LanguageChange);
    QCoreApplication::sendEvent(screen.data(), &changed);
    processPendingEvents();
  }
  // Null while a dialog is closing, so a wait for its end stops there and a wait for the next
  // dialog does not pick up the old one.
  ModalLayer* prompt() const {
    auto* layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs));
    return layer && !layer->isClosing() ? layer : nullptr;
  }
  // Null without a prompt as well as without such a widget, so it can be polled while a dialog is
  // still to come.
  QWidget* inPrompt(const char* name) const {
    return prompt() ? prompt()->panel()->findChild<QWidget*>(name) : nullptr;
  }
  void typePassword(const QString& text) {
    QLineEdit* edit = inPrompt("passwordField")->findChild<QLineEdit*>();
    edit->clear();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  }
  // Children come in the order of the object tree, so they are sorted by their place on the
  // screen, top to bottom. The call runs the event loop: a rebuild may happen inside it, so row
  // pointers taken earlier should be looked up again.
  std::vector<QWidget*> rows() const {
    processPendingEvents();  // rows added by a rebuild show from the event loop
    std::vector<QWidget*> out;
    for (QWidget* row : screen->findChildren<QWidget*>("vaultRow"))
      if (row->isVisibleTo(screen)) out.push_back(row);
    std::sort(out.begin(), out.end(), [this](QWidget* a, QWidget* b) {
      return a->mapTo(screen.data(), QPoint()).y() < b->mapTo(screen.data(), QPoint()).y();
    });
    return out;
  }
  // Matches by id, which stays the same whatever name the row shows. Null when the filter hides
  // the vault.
  QWidget* rowOf(const VaultDescription& vault) const {
    for (QWidget* row : rows())
      if (row->property("vaultId").toString().toStdString() == vault.vaultId) return row;
    return nullptr;
  }
  QString nameOf(QWidget* row) const { return row->findChild<QLabel*>("vaultRowName")->toolTip(); }
  QString statusOf(QWidget* row) const { return row->findChild<QLabel*>("vaultRowStatusText")->text(); }
  void tap(QWidget* row) { QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, row->height() / 2)); }
  // Searches the whole window and not just the screen, because dialog buttons such as
  // ostrelDialogConfirm live in the overlay.
  QPushButton* button(const char* name) const { return w.window->findChild<QPushButton*>(name); }
  void setFilter(const char* segment) {
    button(segment)->click();
    processPendingEvents();
  }
  // Picks the entry by its data, so it works in both languages; a value the menu lacks triggers
  // nothing. The row must be visible under the current filter. A failed ASSERT here leaves only
  // this helper, and the test goes on.
  void chooseFromMenu(const VaultDescription& vault, const QString& value) {
    QTest::mouseClick(rowOf(vault)->findChild<QAbstractButton*>("vaultRowMenu"), Qt::LeftButton);
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (menu = screen->findChild<QMenu*>("vaultRowMenuPopup")) != nullptr; }));
    for (QAction* action : menu->actions())
      if (action->data().toString() == value) action->trigger();
    // trigger() runs the action without a click on the menu, so the menu stays up until it is
    // closed here.
    menu->close();
    processPendingEvents();
  }
  // Fills the new-vault dialog; the remember switch is flipped to `remember`.
  void fillNewVault(const QString& name, const QString& password, const QString& tip, bool remember) {
    processPendingEvents();  // the dialog asks for device unlock support after its first frame
    QWidget* panel = prompt()->panel();
    panel->findChild<QWidget*>("importVaultName")->findChild<QLineEdit*>()->setText(name);
    panel->findChild<QWidget*>("importVaultPassword")->findChild<QLineEdit*>()->setText(password);
    panel->findChild<QWidget*>("import-vault-password-confirm")->findChild<QLineEdit*>()->setText(password);
    panel->findChild<QWidget*>("import-vault-password-tip")->findChild<QPlainTextEdit*>()->setPlainText(tip);
    auto* rememberSwitch = panel->findChild<OstrelSwitch*>("import-vault-remember-password");
    rememberSwitch->setChecked(remember);
    // Always off after this helper; a test that wants device unlock turns it on afterwards.
    panel->findChild<OstrelSwitch*>("import-vault-device-unlock")->setChecked(false);
  }
  // The order of a directory listing is not fixed, so the result is compared only with lists of at
  // most one name.
  std::vector<std::string> vaultsDirEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root / "Vaults")) names.push_back(entry.path().filename());
    return names;
  }

  // The order of these members is part of the setup: services is built from root and keeps
  // pointers to openedUrls and refuseUrls, so all three come before it and outlive it.
  fs::path root = freshVaultsRoot();
  std::vector<QUrl> openedUrls;
  bool refuseUrls = false;
  testing::TestServices services{optionsFor(root, &openedUrls, &refuseUrls)};
  std::shared_ptr<platform::FakeSecureKeyStore> keys = services.keys;
  std::shared_ptr<platform::FakeLocalAuthentication> facility = std::make_shared<platform::FakeLocalAuthentication>();
  testing::UiTestWindow w{QSize(900, 700)};
  // Turns null when the screen is deleted, be it by TearDown, by a test or by the window that owns
  // it.
  QPointer<VaultsScreen> screen;
  Argon2idParams savedCosts;
};

TEST_F(VaultsScreenTest, EmptyDiskSaysNoVaultsYet) {
  showScreen();
  auto* empty = screen->findChild<QLabel*>("noVaultsText");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->text(), "No vaults have been created yet");
  EXPECT_TRUE(rows().empty());
  // With no vault there is nothing to filter, so the bar is left out altogether and not merely
  // hidden.
  EXPECT_EQ(screen->findChild<QWidget*>("vaultFilterBar"), nullptr);
  testing::saveScreenshot(w.window.get(), "vaults_empty");
}

// A demo takes a moment to make: from the press to its opening the button
// takes no second press, and once a kind is chosen it says what it does.
TEST_F(VaultsScreenTest, TheDemoButtonTakesOnePressAndSaysTheVaultIsBeingMade) {
  showScreen();
  button("createDemoVaultButton")->click();
  ASSERT_TRUE(waitUntil([&] { return inPrompt("demoKindTeam") != nullptr; }));
  EXPECT_FALSE(button("createDemoVaultButton")->isEnabled());
  static_cast<QAbstractButton*>(inPrompt("demoKindTeam"))->click();
  QPushButton* demo = button("createDemoVaultButton");
  ASSERT_TRUE(waitUntil([&] { return demo->text() == "Creating the demo vault…"; }));
  testing::saveScreenshot(w.window.get(), "vaults_creating_demo");
  EXPECT_FALSE(demo->isEnabled());
  // Pressed again at once, as a double click does: nothing more starts.
  demo->click();
  processPendingEvents();
  // A second start would ask for the kind again, so no prompt means that the press did nothing.
  EXPECT_EQ(prompt(), nullptr);
  // A real vault with its contents is written here, hence the long limit.
  ASSERT_TRUE(waitUntil([&] { return button("createDemoVaultButton")->isEnabled(); }, 60000));
  EXPECT_EQ(button("createDemoVaultButton")->text(), "Create a demo vault");
  EXPECT_EQ(vaultsDirEntries(), std::vector<std::string>{"DEMO Team.ostrel"});
  services->controller().openVaultList().closeVaults();
}

TEST_F(VaultsScreenTest, ListsByNameIgnoringCaseAndFiltersOutOpenVaultsByDefault) {
  const VaultDescription gamma = makeVault("gamma");
  const VaultDescription alpha = makeVault("alpha");
  const VaultDescription beta = makeVault("Beta");
  auto opened = std::make_unique<Vault>();
  // beta is opened through a second Vault object and handed to the open list, which owns it from
  // then on.
  opened->open(beta.path, std::nullopt, "pw");
  services->controller().openVaultList().openVault(std::move(opened));
  showScreen();

  EXPECT_EQ(screen->filter(), VaultsScreen::Filter::lockedOnly);
  std::vector<QString> names;
  for (QWidget* row : rows()) names.push_back(nameOf(row));
  EXPECT_EQ(names, (std::vector<QString>{"alpha", "gamma"}));

  setFilter("vaultFilterAll");
  names.clear();
  for (QWidget* row : rows()) names.push_back(nameOf(row));
  // Made as gamma, alpha, Beta. A plain byte comparison would put Beta first, since 'B' (0x42) is
  // less than 'a' (0x61).
  EXPECT_EQ(names, (std::vector<QString>{"alpha", "Beta", "gamma"}));
  EXPECT_EQ(statusOf(rowOf(beta)), "Open");
  EXPECT_EQ(statusOf(rowOf(alpha)), "Locked");
  testing::saveScreenshot(w.window.get(), "vaults_list");

  // Every vault open: the locked-only table gives way to a notice.
  for (const VaultDescription& v : {alpha, gamma}) {
    auto vault = std::make_unique<Vault>();
    vault->open(v.path, std::nullopt, "pw");
    services->controller().openVaultList().openVault(std::move(vault));
  }
  setFilter("vaultFilterLockedOnly");
  EXPECT_TRUE(rows().empty());
  auto* notice = screen->findChild<QLabel*>("everyVaultIsOpen");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text(), "Every vault is open.");
}

// The chosen filter outlives the screen: a vault closed (the list rebuilt)
// or a restart (a new screen on the same preferences) keeps "All".
TEST_F(VaultsScreenTest, ChosenFilterIsKeptAfterClosingAVaultAndOnTheNextScreen) {
  const VaultDescription alpha = makeVault("alpha");
  auto opened = std::make_unique<Vault>();
  opened->open(alpha.path, std::nullopt, "pw");
  services->controller().openVaultList().openVault(std::move(opened));
  showScreen();
  setFilter("vaultFilterAll");
  ASSERT_NE(rowOf(alpha), nullptr);

  services->controller().openVaultList().closeVault(
      services->controller().openVaultList().byId(alpha.vaultId)->idHash());
  processPendingEvents();
  EXPECT_EQ(screen->filter(), VaultsScreen::Filter::all);
  EXPECT_TRUE(button("vaultFilterAll")->isChecked());

  // A new screen (as after a restart) in the same place.
  const auto showAnother = [&] {
    // Deleting the old screen first leaves the layout to the new one alone. The services stay, so
    // what the new screen knows of the filter can only come from them.
    delete screen.data();
    screen = new VaultsScreen(w.rootPage);
    w.rootPage->layout()->addWidget(screen);
    ASSERT_TRUE(waitUntil([&] { return screen->isVisible(); }));
    processPendingEvents();
  };
  showAnother();
  EXPECT_EQ(screen->filter(), VaultsScreen::Filter::all);
  EXPECT_TRUE(button("vaultFilterAll")->isChecked());
  // Locked only is also the starting value, so on its own it would prove nothing; here it replaces
  // the saved All and shows that the way back is saved too.
  setFilter("vaultFilterLockedOnly");
  showAnother();
  EXPECT_EQ(screen->filter(), VaultsScreen::Filter::lockedOnly);
}

TEST_F(VaultsScreenTest, FrenchListFits) {
  AppLocalizations::install(w.window.get(), "fr");
  makeVault("Personnel");
  makeVault("Un coffre au nom vraiment très long pour voir comment il se coupe à la fin de la ligne");
  showScreen();
  setFilter("vaultFilterAll");
  EXPECT_EQ(button("createNewVaultButton")->text(), "Créer un nouveau coffre");
  EXPECT_EQ(statusOf(rows().front()), "Verrouillé");
  testing::saveScreenshot(w.window.get(), "vaults_list_fr");
}

// The footer's four buttons read whole at every width from the default
// window (1100 px, less the side panel) down to the narrow layout: they wrap
// onto further rows, never cut their labels.
TEST_F(VaultsScreenTest, FooterButtonsWrapAndNeverCutTheirLabels) {
  makeVault("Personnel");
  for (const char* language : {"en", "fr"}) {
    SCOPED_TRACE(language);
    showScreenIn(language);
    // Proves that the switch of language has reached the buttons; otherwise the widths below would
    // be measured on the labels of the previous language.
    ASSERT_EQ(button("createNewVaultButton")->text(), appTextsOrEnglish(screen).createNewVault());
    const QStringList names = {"createNewVaultButton", "importOstrelVaultsButton", "importFromAnotherAppButton",
                               "createDemoVaultButton"};
    // Starts at 796 px and goes down in steps of 12 to 568; the next value, 556, is below 560.
    // That makes 20 widths for each language, of which the condition at the end photographs the
    // first and the last: 568 is the only one not above 571.
    for (int width = 1100 - 304; width >= 560; width -= 12) {
      SCOPED_TRACE(width);
      w.window->resize(width, 760);
      processPendingEvents();
      QList<QRect> placed;
      for (const QString& name : names) {
        QPushButton* b = button(name.toLatin1().constData());
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(b->isVisible());
        // A button's size hint has room for its whole label, so a narrower button must cut it.
        EXPECT_GE(b->width(), b->sizeHint().width()) << name.toStdString() << " is cut: " << b->text().toStdString();
        const QRect r(b->mapTo(w.window.get(), QPoint(0, 0)), b->size());
        EXPECT_TRUE(w.window->rect().contains(r)) << name.toStdString();
        for (const QRect& other : placed) EXPECT_FALSE(other.intersects(r)) << name.toStdString();
        placed << r;
      }
      if (width == 1100 - 304 || width <= 560 + 11)
        testing::saveScreenshot(w.window.get(), QString("vaults_footer_%1_%2").arg(language).arg(width));
    }
  }
}

// The new-vault dialog: the emergency note goes with the password below it,
// not with the name above; the fields end where the buttons end; and the last
// switch row shows whole once scrolled to, in both languages and widths.
TEST_F(VaultsScreenTest, NewVaultDialogKeepsItsNoteWithThePasswordAndItsRowsWhole) {
  // The device-unlock row shows too: the fake facility supports it.
  for (const char* language : {"en", "fr"}) {
    showScreenIn(language);
    for (const QSize size : {QSize(1100, 760), QSize(560, 760)}) {
      SCOPED_TRACE(std::string(language) + " " + std::to_string(size.width()));
      w.window->resize(size);
      processPendingEvents();
      button("createNewVaultButton")->click();
      ASSERT_TRUE(waitUntil([&] { return inPrompt("importVaultForm") != nullptr; }));
      processPendingEvents();  // device unlock support is asked after the first frame
      QWidget* panel = prompt()->panel();
      const auto rectIn = [panel](QWidget* widget) {
        return QRect(widget->mapTo(panel, QPoint(0, 0)), widget->size());
      };
      const QRect name = rectIn(inPrompt("importVaultName"));
      const QRect note = rectIn(inPrompt("importVaultEmergencyNote"));
      const QRect password = rectIn(inPrompt("importVaultPassword"));
      // QRect::bottom() is top + height - 1, so each difference is one more than the free pixels
      // between the widgets; both sides are off by the same amount and the comparison holds. With
      // 16 px above the note and 8 px below it, 17 is compared with 9.
      EXPECT_GT(note.top() - name.bottom(), password.top() - note.bottom())
          << "the note sits nearer the name than the password it is about";

      // The fields' right edge, or the scroll bar beside them, is the buttons'.
      auto* scroll = qobject_cast<QScrollArea*>(inPrompt("importVaultScroll"));
      ASSERT_NE(scroll, nullptr);
      const QRect confirm = rectIn(inPrompt("ostrelDialogConfirm"));
      // When the bar shows, it takes the right end of the scroll area and the fields are narrower,
      // so the column ends at the area's own edge.
      const int columnRight = scroll->verticalScrollBar()->isVisible() ? rectIn(scroll).right() : password.right();
      EXPECT_EQ(columnRight, confirm.right());

      // Scrolled to the end, the last switch row is whole inside the viewport.
      scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
      processPendingEvents();
      // The switch's parent is the whole row, with its labels, and that must fit, not the switch
      // alone.
      QWidget* remember = inPrompt("import-vault-remember-password")->parentWidget();
      const QRect row(remember->mapTo(scroll->viewport(), QPoint(0, 0)), remember->size());
      EXPECT_TRUE(scroll->viewport()->rect().contains(row)) << "the last row is cut";
      for (QLabel* text : remember->findChildren<QLabel*>())
        EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->text().toStdString();
      testing::saveScreenshot(w.window.get(), QString("new_vault_dialog_%1_%2").arg(language).arg(size.width()));
      // The dialog has to be gone before the next size, or the next press would find the old one.
      QTest::mouseClick(button("ostrelDialogCancel"), Qt::LeftButton);
      ASSERT_TRUE(waitUntil([&] { return prompt() == nullptr; }));
    }
  }
}

// The row menu opens under its button inside the window, and its Delete is
// red, label and icon.
TEST_F(VaultsScreenTest, RowMenuDeleteIsRedAndTheMenuStaysInTheWindow) {
  const VaultDescription vault = makeVault("Personnel");
  showScreen();
  QTest::mouseClick(rowOf(vault)->findChild<QAbstractButton*>("vaultRowMenu"), Qt::LeftButton);
  QMenu* menu = nullptr;
  // The popup can exist before it is shown, and its geometry and pixels count only once it is
  // visible.
  ASSERT_TRUE(waitUntil([&] { return (menu = screen->findChild<QMenu*>("vaultRowMenuPopup")) && menu->isVisible(); }));
  processPendingEvents();
  QAction* remove = nullptr;
  for (QAction* action : menu->actions())
    if (action->data().toString() == "delete") remove = action;
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(menu->defaultAction(), remove) << "the style sheet draws the default entry in red";
  // More than 20 red pixels rule out a few stray ones, and no dark pixel means that no part of the
  // label is drawn in the ordinary text colour.
  const auto [red, dark] = testing::redAndDarkLabelPixels(menu, remove);
  EXPECT_GT(red, 20);
  EXPECT_EQ(dark, 0);
  // A popup menu is a window of its own with its geometry in screen coordinates, so the test
  // window's rectangle is mapped to them. The shadow around the menu is taken off first, as it may
  // reach past the window's edge.
  const QRect window(w.window->mapToGlobal(QPoint(0, 0)), w.window->size());
  EXPECT_TRUE(window.contains(menu->geometry().marginsRemoved(ostrelOverflowMenuShadowMargins())));
  testing::saveScreenshotWithPopup(w.window.get(), menu, "vault_row_menu");
  menu->close();
}

// One vault goes through its states in turn, and each step rests on the one before: created,
// opened by typing, focused, opened by its remembered password, then by device unlock.
TEST_F(VaultsScreenTest, CreatedVaultIsListedLockedAndOpensWithItsPasswordRememberedPasswordAndDeviceUnlock) {
  showScreen();
  AppShellController& shell = services->shellController();
  auto isOpen = [&](const VaultDescription& v) {
    return services->controller().openVaultList().byId(v.vaultId) != nullptr;
  };

  // Create: listed locked, not opened, the tip stored, no remembered password.
  button("createNewVaultButton")->click();
  ASSERT_TRUE(waitUntil([&] { return inPrompt("importVaultForm") != nullptr; }));
  EXPECT_EQ(prompt()->panel()->findChild<QLabel*>("importVaultMessage")->text(),
            "Enter a name and password for the new vault.");
  fillNewVault("Home", "secret", "the usual one", false);
  processPendingEvents();
  testing::saveScreenshot(w.window.get(), "new_vault_dialog");
  QTest::mouseClick(button("ostrelDialogConfirm"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return rows().size() == 1; }));
  const auto home = services->controller().vaultList().byName("Home");
  ASSERT_TRUE(home.has_value());
  EXPECT_TRUE(fs::exists(root / "Vaults" / "Home.ostrel" / "vault"));
  EXPECT_EQ(statusOf(rowOf(*home)), "Locked");
  EXPECT_TRUE(services->controller().openVaultList().isEmpty());
  EXPECT_FALSE(keys->contains("vault_password_" + home->vaultId));

  // Open with the typed password: the dialog is titled after the vault and shows the tip.
  tap(rowOf(*home));
  ASSERT_TRUE(waitUntil([&] { return inPrompt("passwordField") != nullptr; }));
  EXPECT_EQ(static_cast<QLabel*>(inPrompt("passwordPromptTitle"))->text(), "Unlock Home");
  EXPECT_EQ(static_cast<QLabel*>(inPrompt("passwordHint"))->text(), "the usual one");
  testing::saveScreenshot(w.window.get(), "unlock_vault_dialog");
  typePassword("wrong");
  ASSERT_TRUE(waitUntil([&] { return inPrompt("passwordErrorBox") && inPrompt("passwordErrorBox")->isVisible(); }));
  EXPECT_EQ(static_cast<QLabel*>(inPrompt("passwordErrorText"))->text(), "Wrong password");  // as the lock screen says
  typePassword("secret");
  ASSERT_TRUE(waitUntil([&] { return isOpen(*home); }));
  // The open list owns the vault; the pointer is used once more below, to close it, and is dead
  // after that.
  Vault* open = services->controller().openVaultList().byId(home->vaultId);
  EXPECT_EQ(shell.section(), AppSection::items);
  EXPECT_TRUE(rows().empty());  // locked only

  // Tapping an open vault only focuses it.
  setFilter("vaultFilterAll");
  EXPECT_EQ(statusOf(rowOf(*home)), "Open");
  // Opening moved the shell to the items, so it is sent back to the vaults first; otherwise the
  // wait after the tap would be met at once.
  shell.show(AppSection::vaults);
  tap(rowOf(*home));
  ASSERT_TRUE(waitUntil([&] { return shell.section() == AppSection::items; }));
  EXPECT_EQ(prompt(), nullptr);

  // Closed, it opens with its remembered password without any dialog.
  services->controller().openVaultList().closeVault(open->idHash());
  services->passwords().setRememberEnabled(home->vaultId, true);
  services->passwords().savePassword(home->vaultId, "secret");
  tap(rowOf(*home));
  ASSERT_TRUE(waitUntil([&] { return isOpen(*home); }));
  EXPECT_EQ(facility->checks(), 0);
  EXPECT_EQ(prompt(), nullptr);

  // Closed again and enrolled for device unlock: the owner's password opens it.
  Vault* reopened = services->controller().openVaultList().byId(home->vaultId);
  enrollVaultDeviceAuthKey(home->vaultId, reopened->masterKey(), home->path, SecureKeyStore(keys));
  services->controller().openVaultList().closeVault(reopened->idHash());
  // With a remembered password left in the store the vault would open silently, as in the step
  // before, and the owner would not be asked.
  services->passwords().clearVault(home->vaultId);
  tap(rowOf(*home));
  ASSERT_TRUE(waitUntil([&] { return inPrompt("passwordField") != nullptr; }));
  EXPECT_EQ(static_cast<QLabel*>(inPrompt("passwordPromptTitle"))->text(), "Authenticate to open Home");
  typePassword("owner");
  ASSERT_TRUE(waitUntil([&] { return isOpen(*home); }));
  // The first check in the whole test: the earlier ways in asked nobody.
  EXPECT_EQ(facility->checks(), 1);
}

TEST_F(VaultsScreenTest, NewVaultStartsRememberingWithDeviceUnlockOffAndKeepsWhatWasChosen) {
  showScreen();
  auto openNewVault = [&] {
    button("createNewVaultButton")->click();
    ASSERT_TRUE(waitUntil([&] { return inPrompt("importVaultForm") != nullptr; }));
    processPendingEvents();  // device unlock support is asked after the first frame
  };
  openNewVault();
  auto* remember = prompt()->panel()->findChild<OstrelSwitch*>("import-vault-remember-password");
  auto* device = prompt()->panel()->findChild<OstrelSwitch*>("import-vault-device-unlock");
  ASSERT_TRUE(remember && device);
  EXPECT_TRUE(remember->isChecked());
  EXPECT_TRUE(device->isVisibleTo(prompt()->panel()));
  EXPECT_FALSE(device->isChecked());

  // Remembered, enrolled for device unlock, and a tip of blanks stores no tip.
  fillNewVault("Home", "secret", "   ", true);
  // Set after fillNewVault, which turns this switch off.
  prompt()->panel()->findChild<OstrelSwitch*>("import-vault-device-unlock")->setChecked(true);
  QTest::mouseClick(button("ostrelDialogConfirm"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return rows().size() == 1; }));
  const VaultDescription home = *services->controller().vaultList().byName("Home");
  EXPECT_TRUE(services->controller().openVaultList().isEmpty());
  EXPECT_TRUE(services->passwords().isRememberEnabled(home.vaultId));
  EXPECT_FALSE(services->passwordTips().readTip(home.vaultId).has_value());
  // Enrolment has two halves that must both be there: a key file in the vault's folder and an
  // entry in the key store.
  EXPECT_TRUE(vaultDirectoryHasLocalAuthKey(home.path));
  EXPECT_TRUE(hasDeviceAuthKeyInStorage(home.vaultId, services->keyStore()));
  EXPECT_EQ(facility->checks(), 0);  // the vault list's enrolment asks nobody

  // The remembered password opens it without any dialog.
  tap(rowOf(home));
  ASSERT_TRUE(waitUntil([&] { return services->controller().openVaultList().byId(home.vaultId) != nullptr; }));
  EXPECT_EQ(facility->checks(), 0);
  Vault* open = services->controller().openVaultList().byId(home.vaultId);
  services->controller().openVaultList().closeVault(open->idHash());

  // Without it, device unlock asks the owner; a cancelled prompt falls back
  // to the password dialog titled after the vault.
  services->passwords().clearVault(home.vaultId);
  tap(rowOf(home));
  ASSERT_TRUE(waitUntil([&] { return inPrompt("passwordField") != nullptr; }));
  EXPECT_EQ(static_cast<QLabel*>(inPrompt("passwordPromptTitle"))->text(), "Authenticate to open Home");
  prompt()->close(std::nullopt);
  // Both prompts use the same object names, so only the title tells the vault's password dialog
  // from the owner prompt just cancelled.
  ASSERT_TRUE(waitUntil([&] {
    return inPrompt("passwordPromptTitle") != nullptr &&
           static_cast<QLabel*>(inPrompt("passwordPromptTitle"))->text() == "Unlock Home";
  }));
  // The hint may be absent, or present but hidden; either way the blank tip does not show.
  EXPECT_TRUE(inPrompt("passwordHint") == nullptr || !inPrompt("passwordHint")->isVisible());
  typePassword("secret");
  ASSERT_TRUE(waitUntil([&] { return services->controller().openVaultList().byId(home.vaultId) != nullptr; }));
}

TEST_F(VaultsScreenTest, NewVaultDialogRefusesInvalidAndTakenNames) {
  makeVault("Taken");
  // Another vault is being made under this name (a demo, an import).
  const std::optional<VaultNameReservation> held = VaultNameReservation::tryReserve(root / "Vaults" / "Held.ostrel");
  // The reservation is kept in a variable for the whole test, so the name stays taken although no
  // folder of that name exists.
  ASSERT_TRUE(held);
  showScreen();
  struct Case {
    QString name;
    QString error;
  };
  // With the folder suffix the long name is over the limit: 249 characters plus the 7 of ".ostrel"
  // make 256, one more than the 255 bytes that common Linux file systems allow in a name.
  const Case cases[] = {
      {"Taken", "Vault with this name already exists"},
      {"Held", "Vault with this name already exists"},
      {"a/b", "Invalid vault name"},
      {".hidden", "Invalid vault name"},
      {"..", "Invalid vault name"},
      {QString(249, 'x'), "Invalid vault name"},
      {"tab\there", "Invalid vault name"},
  };
  for (const Case& c : cases) {
    button("createNewVaultButton")->click();
    ASSERT_TRUE(waitUntil([&] { return inPrompt("importVaultForm") != nullptr; }));
    // The password is the same in each row, so only the name can stop the dialog. The error has to
    // be there after one round of events, without a wait.
    fillNewVault(c.name, "pw", "", false);
    QTest::mouseClick(button("ostrelDialogConfirm"), Qt::LeftButton);
    processPendingEvents();
    auto* error = prompt()->panel()->findChild<QLabel*>("importVaultNameError");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible()) << c.name.toStdString();
    EXPECT_EQ(error->text(), c.error) << c.name.toStdString();
    // A refused dialog stays open, so it is closed here before the next name.
    prompt()->close(std::nullopt);
    processPendingEvents();
  }
  EXPECT_EQ(vaultsDirEntries(), std::vector<std::string>{"Taken.ostrel"});
}

TEST_F(VaultsScreenTest, CreationThatFailsHalfWayLeavesNoFolderAndNoSecrets) {
  showScreen();
  // Set before the dialog is confirmed: with a tip and remembering chosen, the new vault has
  // secrets to write, and the store refuses them. Neither the folder nor a stored entry may then
  // be left.
  keys->setFailWrites(true);
  button("createNewVaultButton")->click();
  ASSERT_TRUE(waitUntil([&] { return inPrompt("importVaultForm") != nullptr; }));
  fillNewVault("Half", "pw", "a tip", true);
  QTest::mouseClick(button("ostrelDialogConfirm"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return currentOstrelToast() != nullptr; }));
  EXPECT_EQ(currentOstrelToast()->message(), "The vault could not be created.");
  EXPECT_EQ(currentOstrelToast()->kind(), ToastKind::error);
  EXPECT_TRUE(vaultsDirEntries().empty());
  EXPECT_TRUE(keys->entries().empty());
  EXPECT_TRUE(rows().empty());
  // The toast is reached through a global function, so it is hidden before the next test looks for
  // one.
  hideOstrelToast();
}

TEST_F(VaultsScreenTest, DeletingRemovesTheFolderThenItsSecrets) {
  const VaultDescription locked = makeVault("Tax");
  const VaultDescription other = makeVault("Work");
  services->passwords().setRememberEnabled(locked.vaultId, true);
  services->passwords().savePassword(locked.vaultId, "pw");
  services->passwordTips().saveTip(locked.vaultId, "tip");
  // Seeded directly, so that these entries are there to be removed too; after the deletion the
  // store must be empty, as the second vault has none.
  keys->seed("key_" + locked.vaultId, "wrapping");
  keys->seed("vault_demo_" + locked.vaultId, "1");
  showScreen();

  chooseFromMenu(locked, "delete");
  ASSERT_TRUE(waitUntil([&] { return inPrompt("confirmationDialog") != nullptr || prompt() != nullptr; }));
  auto* title = prompt()->panel()->findChild<QLabel*>();
  // The title is any one of the dialog's labels, so all are searched; the first label's text
  // serves only the failure message.
  bool titled = false;
  for (QLabel* label : prompt()->panel()->findChildren<QLabel*>()) titled |= label->text() == "Delete Tax vault?";
  EXPECT_TRUE(titled) << title->text().toStdString();
  button("ostrelDialogConfirm")->click();
  ASSERT_TRUE(waitUntil([&] { return rows().size() == 1; }));
  EXPECT_FALSE(fs::exists(locked.path));
  // The secrets go after the folder, so the vault may be off the list while they are still being
  // removed.
  ASSERT_TRUE(waitUntil([&] { return keys->entries().empty(); }));
  EXPECT_FALSE(services->passwords().isRememberEnabled(locked.vaultId));

  // An open vault: gone from the open vaults, and the shell learns none is open.
  auto vault = std::make_unique<Vault>();
  vault->open(other.path, std::nullopt, "pw");
  services->controller().openVaultList().openVault(std::move(vault));
  // An open vault has no row under the locked-only filter, and chooseFromMenu needs one.
  setFilter("vaultFilterAll");
  // Leaves the vaults section, so that the return to it, once no vault is open, can be seen.
  services->shellController().show(AppSection::items);
  chooseFromMenu(other, "delete");
  ASSERT_TRUE(waitUntil([&] { return prompt() != nullptr; }));
  button("ostrelDialogConfirm")->click();
  ASSERT_TRUE(waitUntil([&] { return services->shellController().section() == AppSection::vaults; }));
  EXPECT_TRUE(services->controller().openVaultList().isEmpty());
  EXPECT_FALSE(fs::exists(other.path));
  EXPECT_NE(screen->findChild<QLabel*>("noVaultsText"), nullptr);
}

TEST_F(VaultsScreenTest, AnOpenVaultIsClosedAndShownBusyWhileAWorkerOverwritesItsFolderThenItsSecretsGo) {
  const VaultDescription tax = makeVault("Tax");
  const VaultDescription work = makeVault("Work");
  services->passwords().setRememberEnabled(tax.vaultId, true);
  services->passwords().savePassword(tax.vaultId, "pw");
  keys->seed("key_" + tax.vaultId, "wrapping");
  // Two open vaults: one to delete, and one that must keep the shell on its items.
  for (const VaultDescription& vault : {tax, work}) {
    auto open = std::make_unique<Vault>();
    open->open(vault.path, std::nullopt, "pw");
    services->controller().openVaultList().openVault(std::move(open));
  }
  showScreen();
  setFilter("vaultFilterAll");
  services->shellController().show(AppSection::items);

  chooseFromMenu(tax, "delete");
  ASSERT_TRUE(waitUntil([&] { return prompt() != nullptr; }));
  // Holds the deletion's workers before the confirmation can give them a job, so the state between
  // closing the vault and removing its folder stands still and can be checked.
  auto held = std::make_unique<testing::HeldWorkers>(VaultDeletions::of(*services).workers());
  button("ostrelDialogConfirm")->click();
  ASSERT_TRUE(waitUntil([&] { return services->controller().openVaultList().byId(tax.vaultId) == nullptr; }));
  processPendingEvents();
  // The UI thread goes on: the vault is closed and its row busy, its folder and secrets still there.
  EXPECT_TRUE(fs::exists(tax.path)) << "overwritten on the UI thread";
  EXPECT_TRUE(keys->valueOf("key_" + tax.vaultId).has_value()) << "secrets removed before the folder was gone";
  ASSERT_NE(rowOf(tax), nullptr);
  EXPECT_EQ(statusOf(rowOf(tax)), "Deleting\u2026");
  // A disabled row takes no taps, so a vault that is being deleted cannot be opened again from
  // here.
  EXPECT_FALSE(rowOf(tax)->isEnabled());
  EXPECT_NE(services->controller().openVaultList().byId(work.vaultId), nullptr);
  testing::saveScreenshot(w.window.get(), "vaults_deleting_en");

  held->release();
  ASSERT_TRUE(waitUntil([&] { return !fs::exists(tax.path) && !keys->valueOf("key_" + tax.vaultId).has_value(); }));
  ASSERT_TRUE(waitUntil([&] { return rowOf(tax) == nullptr; }));
  EXPECT_FALSE(services->passwords().isRememberEnabled(tax.vaultId));
  EXPECT_EQ(services->shellController().section(), AppSection::items) << "another vault is still open";
  held.reset();
}

TEST_F(VaultsScreenTest, DeleteAnsweredNoKeepsTheVaultAndRevealOpensItsParentFolder) {
  const VaultDescription tax = makeVault("Tax");
  showScreen();
  chooseFromMenu(tax, "delete");
  ASSERT_TRUE(waitUntil([&] { return prompt() != nullptr; }));
  button("ostrelDialogCancel")->click();
  processPendingEvents();
  EXPECT_TRUE(fs::exists(tax.path));
  EXPECT_EQ(rows().size(), 1u);

  chooseFromMenu(tax, "reveal");
  ASSERT_EQ(openedUrls.size(), 1u);
  EXPECT_EQ(openedUrls[0], QUrl::fromLocalFile(QString::fromStdString((root / "Vaults").string())));
  EXPECT_EQ(currentOstrelToast(), nullptr);

  // No file manager takes the folder: the user is told, not left waiting.
  refuseUrls = true;
  chooseFromMenu(tax, "reveal");
  ASSERT_TRUE(waitUntil([&] { return currentOstrelToast() != nullptr; }));
  EXPECT_EQ(currentOstrelToast()->message(), "No file manager could show the folder.");
  EXPECT_EQ(currentOstrelToast()->kind(), ToastKind::error);
  hideOstrelToast();
}

TEST_F(VaultsScreenTest, DamagedVaultShowsItsCauseInsteadOfAPasswordError) {
  const VaultDescription tax = makeVault("Tax");
  // Half the file is enough to tell a wrong password from the right one, as the two answers below
  // show, but not to open the vault.
  fs::resize_file(tax.path / "vault", fs::file_size(tax.path / "vault") / 2);
  showScreen();

  // Typed: the dialog names the cause and stays open.
  tap(rowOf(tax));
  ASSERT_TRUE(waitUntil([&] { return inPrompt("passwordField") != nullptr; }));
  typePassword("pw");
  ASSERT_TRUE(waitUntil([&] { return inPrompt("passwordErrorBox") && inPrompt("passwordErrorBox")->isVisible(); }));
  EXPECT_EQ(static_cast<QLabel*>(inPrompt("passwordErrorText"))->text(),
            "The vault file is damaged and cannot be opened.");
  testing::saveScreenshot(w.window.get(), "unlock_vault_damaged");
  // A wrong password still says only that.
  typePassword("nope");
  // The error box is already showing from the first attempt, so its text is awaited and not its
  // visibility.
  ASSERT_TRUE(
      waitUntil([&] { return static_cast<QLabel*>(inPrompt("passwordErrorText"))->text() == "Wrong password"; }));
  button("ostrelDialogCancel")->click();
  ASSERT_TRUE(waitUntil([&] { return prompt() == nullptr; }));

  // Remembered: no dialog, the cause as a toast.
  services->passwords().setRememberEnabled(tax.vaultId, true);
  services->passwords().savePassword(tax.vaultId, "pw");
  // Nobody types anything this time, so there is no dialog to carry the message.
  tap(rowOf(tax));
  ASSERT_TRUE(waitUntil([&] { return currentOstrelToast() != nullptr; }));
  EXPECT_EQ(currentOstrelToast()->message(), "The vault file is damaged and cannot be opened.");
  EXPECT_EQ(currentOstrelToast()->kind(), ToastKind::error);
  EXPECT_EQ(prompt(), nullptr);
  EXPECT_TRUE(services->controller().openVaultList().isEmpty());
  hideOstrelToast();
}

TEST_F(VaultsScreenTest, PasswordThatCannotBeRememberedStillOpensTheVaultAndSaysSo) {
  const VaultDescription tax = makeVault("Tax");
  // Remembering without a stored password: the tap leads to the dialog, and the typed password is
  // the one to be stored.
  services->passwords().setRememberEnabled(tax.vaultId, true);
  keys->setFailWrites(true);
  showScreen();
  tap(rowOf(tax));
  ASSERT_TRUE(waitUntil([&] { return inPrompt("passwordField") != nullptr; }));
  typePassword("pw");
  ASSERT_TRUE(waitUntil([&] { return services->controller().openVaultList().byId(tax.vaultId) != nullptr; }));
  EXPECT_EQ(prompt(), nullptr);
  EXPECT_EQ(services->shellController().section(), AppSection::items);
  ASSERT_TRUE(waitUntil([&] { return currentOstrelToast() != nullptr; }));
  EXPECT_EQ(currentOstrelToast()->message(), "The vault is open, but its password could not be remembered.");
  EXPECT_FALSE(keys->contains("vault_password_" + tax.vaultId));
  hideOstrelToast();
}

TEST_F(VaultsScreenTest, KeyStoreThatCannotAnswerIsToldWhenItsVaultIsTapped) {
  const VaultDescription remembered = makeVault("Tax");
  const VaultDescription enrolled = makeVault("Work");
  const VaultDescription plain = makeVault("Home");
  services->passwords().setRememberEnabled(remembered.vaultId, true);
  services->passwords().savePassword(remembered.vaultId, "pw");
  {
    // Opened only to get the master key; the end of the block closes it, so the vault is locked
    // when it is tapped.
    Vault vault;
    vault.open(enrolled.path, std::nullopt, "pw");
    enrollVaultDeviceAuthKey(enrolled.vaultId, vault.masterKey(), enrolled.path, SecureKeyStore(keys));
  }
  // Comes after the secrets above have been stored, which needs the working store.
  keys->setUnavailable(true);
  showScreen();

  for (const VaultDescription& vault : {remembered, enrolled}) {
    SCOPED_TRACE(vault.name());
    tap(rowOf(vault));
    ASSERT_TRUE(waitUntil([&] { return currentOstrelToast() != nullptr; }));
    EXPECT_EQ(currentOstrelToast()->message(), "Secure storage is unavailable");
    EXPECT_EQ(prompt(), nullptr);
    EXPECT_EQ(facility->checks(), 0);
    // Hidden so that the wait for the next vault does not end on this toast.
    hideOstrelToast();
  }
  EXPECT_TRUE(services->controller().openVaultList().isEmpty());

  // A vault that keeps nothing in the store still asks for its password.
  tap(rowOf(plain));
  // The password dialog appears although the store is still out of reach, because this vault was
  // neither remembered nor enrolled.
  ASSERT_TRUE(waitUntil([&] { return inPrompt("passwordField") != nullptr; }));
  typePassword("pw");
  ASSERT_TRUE(waitUntil([&] { return services->controller().openVaultList().byId(plain.vaultId) != nullptr; }));
}

}  // namespace
}  // namespace ostrel
