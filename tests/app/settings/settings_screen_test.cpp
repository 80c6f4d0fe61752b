/*
 * Drives the real settings screen with clicks, keys and wheel turns, and checks the outcome in the
 * widgets, in the settings in memory and in what the stores hold. One helper builds the services,
 * the window and the screen in the order they depend on each other, and resets the process-wide
 * write costs at the end. A change often rebuilds the screen, so widgets are mostly looked up
 * again by name after each step. Key stores that hold back their writes show how the window
 * behaves while a store is slow, and a toast counter shows how often a failure is reported.
 */
#include "app/settings/settings_screen.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/app/default_site_writer.h"
#include "app/l10n/app_locale.h"
#include "app/settings/extension_settings_tab.h"
#include "app/settings/new_item_settings_section.h"
#include "app/settings/settings_widgets.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/widgets/ostrel_switch.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/utils/periodic_timers.h"
#include "core/crypto/encryption.h"
#include "core/vault/vault.h"
#include "platform/linux/qsettings_preference_store.h"
#include "tests/support/contrast_scan.h"
#include "tests/support/desktop_palette.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"
#include "tests/support/wheel_turn.h"

namespace ostrel {
namespace {

using settings_ui::Dropdown;
using settings_ui::SwitchRow;
using testing::capture;
using testing::processPendingEvents;
using testing::turnWheel;
using testing::waitUntil;

// The settings screen in a window that follows the language of the settings,
// as the root widget does.
struct SettingsPage {
  // With a preference store other than the in-memory one, stored() does not apply.
  explicit SettingsPage(std::shared_ptr<platform::PreferenceStore> prefs = nullptr,
                        std::shared_ptr<platform::FakeSecureKeyStore> keys = nullptr,
                        std::optional<bool> localAuth = std::nullopt)
      : w(QSize(900, 1100)) {
    // A fake preference store passed in replaces the default one, so that stored() reads what the
    // screen writes. Another kind of store fails the cast and is used by the services alone.
    if (auto fake = std::dynamic_pointer_cast<platform::FakePreferenceStore>(prefs)) services.prefs = fake;
    if (!prefs) prefs = services.prefs;
    if (keys) services.keys = keys;
    // The services built by default are dropped before new ones are made on the chosen stores, so
    // two sets never work on the same stores at once.
    services.services.reset();
    services.services = std::make_unique<AppServices>(AppServices::Stores{prefs, services.keys, false},
                                                      AppServices::Options{.clock = &services.clock});
    services->load();
    // Whether the system can authenticate the user depends on the machine, so a test that cares
    // passes the answer in. The app lock is then given its dependencies again, with a function
    // that returns this fixed value.
    if (localAuth) {
      AppServices* built = services.services.get();
      services->appLock().setDependencies({services->keyStore(), &services.clock, PeriodicTimers::eventLoop(),
                                           [built] { return built->settings().settings(); }, nullptr,
                                           [available = *localAuth] { return available; }});
    }
    services->attachTo(w.window.get());
    AppServices* built = services.services.get();
    // The list of system languages is fixed to "en-US". The setting "default" therefore gives
    // English on whatever machine the tests run.
    new AppLocaleBinding(
        w.window.get(), &services->languageController(),
        [built] { return QString::fromStdString(built->settings().locale()); }, [] { return QStringList{"en-US"}; });
    // Built after the settings are loaded and the window is attached, so the first display already
    // shows the loaded record.
    screen = new SettingsScreen();
    auto* layout = new QVBoxLayout(w.rootPage);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screen);
    settle();
  }
  ~SettingsPage() {
    settle();
    // The write costs are process-wide: leave the defaults for the next test.
    applyArgon2idWriteParams(Settings{});
  }

  // Handling an event can post further ones, such as a rebuild after a change. The second round
  // deals with what the first left behind.
  void settle() const {
    processPendingEvents();
    processPendingEvents();
  }
  // Gives the first descendant with that name, or null. A rebuild replaces widgets, so the result
  // should not be kept across a change that may cause one.
  template <class T>
  T* find(const QString& name) const {
    return w.window->findChild<T*>(name);
  }
  // The row has to be on the screen, since the lookup is dereferenced without a check.
  OstrelSwitch* switchOf(const QString& row) const { return find<SwitchRow>(row)->toggle(); }
  // Parses the text in the preference store, so it shows what was written and not what the screen
  // holds in memory. If nothing has been written yet, an empty object is parsed, which gives the
  // default settings.
  Settings stored() const {
    return Settings::fromJsonText(services.prefs->valueOf(kAppSettingsKey).value_or(std::string("{}")));
  }
  void showTab(int tab) const {
    screen->selectTab(tab);
    settle();
  }
  QString title() const { return find<AppLogoScreenTitle>("appLogoScreenTitle")->title(); }

  // Declared before the window, so the window and its widgets are destroyed first, while the
  // services they use still exist.
  testing::TestServices services;
  testing::UiTestWindow w;
  SettingsScreen* screen = nullptr;
};

TEST(SettingsScreenTest, ChoosingALanguageRerendersTheScreenAndIsSaved) {
  SettingsPage page;
  EXPECT_EQ(page.title(), "Application Settings");
  testing::saveScreenshot(page.w.window.get(), "settings_general_en");

  page.find<Dropdown>("settingsLanguage")->choose(QStringLiteral("fr"));
  ASSERT_TRUE(waitUntil([&] { return page.title() == QString::fromUtf8("Paramètres de l'application"); }));
  page.settle();
  // The record in memory and the stored text are checked separately, because the screen could show
  // the new language without having saved it.
  EXPECT_EQ(page.screen->settings()->locale, "fr");
  EXPECT_EQ(page.stored().locale, "fr");
  EXPECT_EQ(page.find<Dropdown>("settingsLanguage")->currentText(), QString::fromUtf8("Français"));
  testing::saveScreenshot(page.w.window.get(), "settings_general_fr");

  // "System default" follows the system's language again and keeps its own label.
  page.find<Dropdown>("settingsLanguage")->choose(QStringLiteral("default"));
  ASSERT_TRUE(waitUntil([&] { return page.title() == "Application Settings"; }));
  page.settle();
  EXPECT_EQ(page.stored().locale, "default");
  EXPECT_EQ(page.find<Dropdown>("settingsLanguage")->currentText(), "System default");
}

// Defined further down with the password tests and declared here because the restart test needs it
// earlier.
bool validates(AppLockService& lock, const QString& password);

TEST(SettingsScreenTest, EverySettingSurvivesARestart) {
  // The preferences file of a home of its own, read afresh by the second run;
  // the key store stands for the desktop's, which outlives the program.
  QTemporaryDir home;
  const QString preferencesFile = home.path() + "/config/ostrel-vault/preferences.ini";
  auto prefs = std::make_shared<platform::QSettingsPreferenceStore>(preferencesFile);
  auto keys = std::make_shared<platform::FakeSecureKeyStore>();
  // Lives outside the block below, so the first run's settings remain for comparison after its
  // services and window are gone.
  Settings expected;
  {
    SettingsPage page(prefs, keys, true);
    auto set = capture(page.services->appLock().setPassword("old pw", "old pw"));
    // The wait is longer than usual because hashing a password takes time.
    ASSERT_TRUE(waitUntil([&] { return set->done && set->value; }, 15000));
    page.find<Dropdown>("settingsLanguage")->choose(QStringLiteral("fr"));
    ASSERT_TRUE(waitUntil([&] { return page.title() == QString::fromUtf8("Paramètres de l'application"); }));
    page.settle();
    QTest::mouseClick(page.switchOf("settingsReopenLastSession"), Qt::LeftButton);
    // The lookup returns the first button of that name, which belongs to the first row. The
    // default list of web_site and generic thus becomes generic and web_site.
    page.find<QAbstractButton>("newItemMoveDown")->click();
    page.settle();
    page.find<QWidget>("newItemDefaultLogin")->findChild<QLineEdit*>()->setFocus();
    QTest::keyClicks(page.find<QWidget>("newItemDefaultLogin")->findChild<QLineEdit*>(), "me@example.com");
    QTest::mouseClick(page.switchOf("newItemPrefillRow"), Qt::LeftButton);
    page.settle();
    page.showTab(SettingsScreen::security);
    QTest::mouseClick(page.switchOf("settingsLowMemoryMode"), Qt::LeftButton);
    page.settle();
    page.find<Dropdown>("settingsClipboardClear")->choose(60);
    page.find<Dropdown>("settingsAutoLockMinutes")->choose(15);
    page.settle();
    // Typed with spaces around it on purpose: the second run has to read back "example.org"
    // without them.
    QTest::keyClicks(page.find<QWidget>("settingsDefaultSite")->findChild<QLineEdit*>(), "  example.org ");
    // Whether system authentication is available is found out asynchronously, so the switch
    // clicked below may not be on the tab before this.
    ASSERT_TRUE(waitUntil([&] { return page.screen->localAuthAvailable(); }));
    page.settle();
    QTest::mouseClick(page.switchOf("settingsAppLockLocalAuth"), Qt::LeftButton);
    page.settle();
    page.find<QPushButton>("settingsChangeAppPassword")->click();
    ASSERT_TRUE(waitUntil([&] { return page.find<QWidget>("changeAppPasswordDialog") != nullptr; }));
    for (const auto& [field, text] : {std::pair{"currentAppPassword", "old pw"}, std::pair{"newAppPassword", "new pw"},
                                      std::pair{"confirmAppPassword", "new pw"}})
      page.find<QWidget>(field)->findChild<QLineEdit*>()->setText(text);
    page.find<QWidget>("changeAppPasswordDialog")->findChild<QPushButton*>("ostrelDialogConfirm")->click();
    ASSERT_TRUE(waitUntil([&] { return page.find<QWidget>("changeAppPasswordDialog") == nullptr; }, 15000));
    // Copied by value while the page still exists. The checks that follow make sure that the
    // clicks took effect; without them, a run that changed nothing would also compare equal after
    // the restart.
    expected = *page.screen->settings();
    EXPECT_EQ(expected.locale, "fr");
    EXPECT_TRUE(expected.appLockLocalAuthEnabled);
    EXPECT_FALSE(expected.reopenLastSessionVaults);
    EXPECT_EQ(expected.newItemBlockTypes, (std::vector<std::string>{"generic", "web_site"}));
    EXPECT_EQ(expected.defaultLogin, "me@example.com");
    EXPECT_FALSE(expected.prefillLoginAndPassword);
    EXPECT_TRUE(expected.useLowMemoryArgon2);
    EXPECT_EQ(expected.clipboardAutoClearAfterSeconds, 60);
    EXPECT_EQ(expected.appLockAutoLockMinutes, 15);
  }
  // A second run on the same home.
  ASSERT_TRUE(QFile::exists(preferencesFile));
  testing::TestServices again;
  again.keys = keys;
  // A new store object on the same path has to read the file again, so no value can reach the
  // second run through memory of the first. Only the key store is shared.
  again.services = std::make_unique<AppServices>(
      AppServices::Stores{std::make_shared<platform::QSettingsPreferenceStore>(preferencesFile), keys, false},
      AppServices::Options{.clock = &again.clock});
  again->load();
  // The default site is kept in the key store and arrives some time after load() returns, unlike
  // the settings compared below.
  ASSERT_TRUE(waitUntil([&] { return again->settings().defaultPassphraseDerivationSite().has_value(); }));
  EXPECT_EQ(*again->settings().settings(), expected);
  EXPECT_EQ(again->settings().defaultPassphraseDerivationSite(), std::optional<std::string>("example.org"));
  // Loading alone has to apply the saved low-memory mode: 16384 KiB, which is 16 MiB, with 4
  // iterations and 1 lane.
  EXPECT_EQ(vaultArgon2idWriteParams(), (Argon2idParams{16384, 4, 1}));
  EXPECT_EQ(again->language(), "fr");
  EXPECT_TRUE(validates(again->appLock(), "new pw"));
  EXPECT_FALSE(validates(again->appLock(), "old pw"));
  // The second run has no SettingsPage whose destructor would reset the process-wide costs, so it
  // is done by hand.
  applyArgon2idWriteParams(Settings{});
}

// The five tab buttons stand on one row and read whole. Beside the side panel
// of a 1100 or 1280 px window the row fits in both languages; narrower, the
// tabs not picked keep their icon alone, and should the row still not fit it
// scrolls sideways (the wheel too) rather than leaving a tab alone on a
// second line; whichever tab is picked shows whole.
TEST(SettingsScreenTest, TabButtonsShareOneRowAndNeverCutTheirLabels) {
  SettingsPage page;
  for (const char* language : {"en", "fr"}) {
    page.services->settings().settings()->locale = language;
    page.services->languageController().changeLanguage(language);
    page.settle();
    // The first two widths are what the side panel leaves: 1280 - 304 = 976 and 1100 - 304 = 796
    // pixels. The rest are narrower or lie between them.
    for (const int width : {1280 - 304, 1100 - 304, 900, 720, 560}) {
      SCOPED_TRACE(std::string(language) + " " + std::to_string(width));
      page.w.window->resize(width, 760);
      // Each tab picked in turn, in the order they are shown.
      for (const int picked : {int(SettingsScreen::general), int(SettingsScreen::security), int(SettingsScreen::sync),
                               int(SettingsScreen::backups), int(SettingsScreen::extensions)}) {
        page.showTab(picked);
        auto* row = page.find<QScrollArea>("settingsTabRow");
        ASSERT_NE(row, nullptr);
        const QList<QPushButton*> tabs =
            row->widget()->findChildren<QPushButton*>("settingsTabButton", Qt::FindDirectChildrenOnly);
        ASSERT_EQ(tabs.size(), 5);
        auto* header = page.find<QWidget>("settingsTabHeader");
        // A scroll range above zero means that the buttons together are wider than the visible
        // part of the row.
        const bool scrolls = row->horizontalScrollBar()->maximum() > 0;
        if (width >= 1100 - 304) {
          EXPECT_FALSE(scrolls) << "the row does not fit beside the side panel";
        }
        // Turns the picked tab into its position in the row. Backups stands fourth and extensions
        // fifth whatever their constants are; for the other three the constant is the position.
        const int shownIndex = picked == SettingsScreen::backups      ? 3
                               : picked == SettingsScreen::extensions ? 4
                                                                      : picked;
        for (int i = 0; i < tabs.size(); ++i) {
          QPushButton* tab = tabs[i];
          EXPECT_EQ(tab->y(), tabs[0]->y()) << tab->text().toStdString() << " is on a line of its own";
          // A button smaller than its size hint has no room for its whole content, so this finds a
          // cut label without looking at pixels.
          EXPECT_GE(tab->width(), tab->sizeHint().width()) << tab->text().toStdString() << " is cut";
          EXPECT_GE(tab->height(), tab->sizeHint().height()) << tab->text().toStdString() << " is cut";
          // Mapped into the viewport, whose own rectangle starts at (0, 0), so containment means
          // visible in full. While the row scrolls, this is required of the picked tab only.
          const QRect inView(tab->mapTo(row->viewport(), QPoint(0, 0)), tab->size());
          if (!scrolls || i == shownIndex) {
            EXPECT_TRUE(row->viewport()->rect().contains(inView)) << tab->text().toStdString() << " is not whole";
          }
          if (!scrolls) {
            EXPECT_TRUE(header->rect().contains(QRect(tab->mapTo(header, QPoint(0, 0)), tab->size())))
                << tab->text().toStdString() << " leaves the header";
          }
        }
        // Tried with the first tab picked, where the row stands at its left end and has room to
        // move. The wheel turns vertically while the row moves sideways, so the row has to
        // translate one into the other.
        if (scrolls && picked == SettingsScreen::general) {
          const int before = row->horizontalScrollBar()->value();
          turnWheel(row->viewport(), -120);
          EXPECT_GT(row->horizontalScrollBar()->value(), before) << "the wheel does not move the row";
        }
        if (picked == SettingsScreen::extensions && (width == 1100 - 304 || width == 560))
          testing::saveScreenshot(page.w.window.get(), QString("settings_tabs_%1_%2").arg(language).arg(width));
      }
    }
  }
}

// Where the five labels do not fit on the row (560 px), all five tabs still
// stand in view: the selected one with its label, the others with their icon
// and the label as tooltip; where they fit, every tab shows its label.
// The tabs' labels and icons read on their header under a dark desktop and
// qt6ct's "darker", chosen or not, wide and narrow, in both languages (on a
// light desktop the accent and its tint are the design's).
TEST(SettingsScreenTest, TabsReadOnDarkDesktops) {
  for (const testing::NamedDesktop& desktop : testing::lightAndDarkDesktops()) {
    // Set before the page is built, so that its widgets take their colours from this desktop from
    // the start.
    const testing::DesktopPalette palette(desktop.palette);
    SettingsPage page;
    for (const char* language : {"en", "fr"}) {
      page.services->settings().settings()->locale = language;
      page.services->languageController().changeLanguage(language);
      page.settle();
      for (const int width : {1100 - 304, 560}) {
        SCOPED_TRACE(std::string(desktop.name) + " " + language + " " + std::to_string(width));
        page.w.window->resize(width, 760);
        page.showTab(SettingsScreen::security);
        testing::saveScreenshot(page.w.window.get(),
                                QStringLiteral("settings_tabs_%1_%2_%3").arg(desktop.name, language).arg(width));
        // The light desktop still gets its screenshot, but the contrast scan below applies to the
        // dark ones only.
        if (std::string_view(desktop.name) == "light") continue;
        // The scan is limited to the tab header, so faint text elsewhere in the window does not
        // fail this test. An empty list means that nothing fell below the contrast floors.
        const QStringList faint = testing::faintTextsShown(page.w.window.get(), testing::ContrastFloors{},
                                                           page.find<QWidget>("settingsTabHeader"));
        EXPECT_TRUE(faint.isEmpty()) << faint.join("\n").toStdString();
      }
    }
  }
}

TEST(SettingsScreenTest, EveryTabStaysInViewWhereTheLabelsDoNotFit) {
  SettingsPage page;
  for (const char* language : {"en", "fr"}) {
    page.services->settings().settings()->locale = language;
    page.services->languageController().changeLanguage(language);
    page.settle();
    for (const int width : {1100 - 304, 560}) {
      page.w.window->resize(width, 760);
      for (const int picked : {int(SettingsScreen::general), int(SettingsScreen::extensions)}) {
        SCOPED_TRACE(std::string(language) + " " + std::to_string(width) + " tab " + std::to_string(picked));
        page.showTab(picked);
        auto* row = page.find<QScrollArea>("settingsTabRow");
        ASSERT_NE(row, nullptr);
        const QList<QPushButton*> tabs =
            row->widget()->findChildren<QPushButton*>("settingsTabButton", Qt::FindDirectChildrenOnly);
        ASSERT_EQ(tabs.size(), 5);
        // No scrolling is accepted here at either width, since dropping the labels of the tabs not
        // picked has to make enough room.
        EXPECT_EQ(row->horizontalScrollBar()->maximum(), 0) << "the row scrolls";
        const int selected = picked == SettingsScreen::extensions ? 4 : 0;
        for (int i = 0; i < tabs.size(); ++i) {
          QPushButton* tab = tabs[i];
          // The accessible name keeps the full label even when a tab shows its icon alone, so it
          // serves as the reference for both the text and the tooltip.
          const QString label = tab->accessibleName();
          EXPECT_FALSE(label.isEmpty());
          const QRect inView(tab->mapTo(row->viewport(), QPoint(0, 0)), tab->size());
          EXPECT_TRUE(row->viewport()->rect().contains(inView)) << label.toStdString() << " is out of view";
          // At 796 pixels all tabs have to show their text. At 560 only the selected one does, and
          // the others carry the label in the tooltip instead.
          if (width > 560 || i == selected) {
            EXPECT_EQ(tab->text(), label);
          } else {
            EXPECT_TRUE(tab->text().isEmpty()) << label.toStdString();
            EXPECT_EQ(tab->toolTip(), label);
          }
        }
      }
    }
  }
}

// The Backups and Browser extensions tabs' cards line up with the tab header
// above them and stand as far below it as the other tabs' cards do, wide or
// narrow.
TEST(SettingsScreenTest, TheBackupsAndExtensionsCardsHaveTheHeadersWidthAndTheOtherTabsGap) {
  SettingsPage page;
  // The compared widgets have different parents, so their positions only mean something relative
  // to each other once mapped to the window.
  const auto inWindow = [&](const QWidget* w) { return QRect(w->mapTo(page.w.window.get(), QPoint(0, 0)), w->size()); };
  // Several tabs use the same object name for their cards, and tabs not on show stay in the widget
  // tree. A plain lookup could return a hidden card, so the first visible one is taken.
  const auto shown = [&](const char* name) -> QWidget* {
    for (QWidget* w : page.w.window->findChildren<QWidget*>(name))
      if (w->isVisible()) return w;
    return nullptr;
  };
  for (const char* language : {"en", "fr"}) {
    page.services->settings().settings()->locale = language;
    page.services->languageController().changeLanguage(language);
    page.settle();
    for (const int width : {1100 - 304, 560}) {
      SCOPED_TRACE(std::string(language) + " " + std::to_string(width));
      page.w.window->resize(width, 760);
      page.showTab(SettingsScreen::security);
      QWidget* card = shown("itemSectionCardShell");
      ASSERT_NE(card, nullptr);
      const QRect header = inWindow(page.find<QWidget>("settingsTabHeader"));
      // The security tab sets the distance for the others. QRect::bottom() is top + height - 1, so
      // a header at 10 with height 40 ends at 49, and a card at 62 gives 13 although 12 rows lie
      // between. All the gaps are measured this way, so the extra 1 cancels out.
      const int gap = inWindow(card).top() - header.bottom();
      const auto cardsOfShownTab = [&] {
        QList<QWidget*> cards;
        for (QWidget* w : page.w.window->findChildren<QWidget*>("itemSectionCardShell"))
          if (w->isVisible()) cards << w;
        return cards;
      };
      const QList<QWidget*> securityCards = cardsOfShownTab();
      ASSERT_GE(securityCards.size(), 2);
      // The distance between the first two cards of the security tab, later required between the
      // cards of the extensions tab.
      const int between = inWindow(securityCards[1]).top() - inWindow(securityCards[0]).bottom();

      page.showTab(SettingsScreen::backups);
      QWidget* backups = shown("backupSectionCard");
      ASSERT_NE(backups, nullptr);
      EXPECT_EQ(inWindow(backups).left(), header.left());
      EXPECT_EQ(inWindow(backups).width(), header.width());
      EXPECT_EQ(inWindow(backups).top() - header.bottom(), gap);
      testing::saveScreenshot(page.w.window.get(), QString("settings_backups_%1_%2").arg(language).arg(width));

      page.showTab(SettingsScreen::extensions);
      auto* extensions = page.find<ExtensionSettingsTab>("extensionSettingsTab");
      ASSERT_NE(extensions, nullptr);
      // This tab loads its content asynchronously, and its cards are measured only once that is
      // done.
      ASSERT_TRUE(waitUntil([&] { return !extensions->isLoading(); }));
      page.settle();
      QWidget* server = shown("itemSectionCardShell");
      ASSERT_NE(server, nullptr);
      EXPECT_EQ(inWindow(server).left(), header.left());
      EXPECT_EQ(inWindow(server).width(), header.width());
      EXPECT_EQ(inWindow(server).top() - header.bottom(), gap) << "the extensions' first card";
      const QList<QWidget*> extensionCards = cardsOfShownTab();
      ASSERT_GE(extensionCards.size(), 2);
      EXPECT_EQ(inWindow(extensionCards[1]).top() - inWindow(extensionCards[0]).bottom(), between)
          << "between the extensions' cards";
      testing::saveScreenshot(page.w.window.get(), QString("settings_extensions_%1_%2").arg(language).arg(width));
    }
  }
}

// The cards of a tab line up with the tab header above them, whether the
// page scrolls (its thin bar then stands in the page's margin) or not.
TEST(SettingsScreenTest, TabCardsLineUpWithTheHeaderWhetherOrNotThePageScrolls) {
  SettingsPage page;
  const auto inWindow = [&](const QWidget* w) { return QRect(w->mapTo(page.w.window.get(), QPoint(0, 0)), w->size()); };
  // Count how often the bar was shown and how often not. The checks at the end fail if either case
  // never came up, as the test would then have covered only half of what it claims.
  int scrolled = 0;
  int still = 0;
  for (const char* language : {"en", "fr"}) {
    page.services->settings().settings()->locale = language;
    page.services->languageController().changeLanguage(language);
    page.settle();
    // The first two sizes are low enough for pages to scroll, while the height of 2400 gives them
    // room to stand still.
    for (const QSize size : {QSize(1100 - 304, 760), QSize(560, 760), QSize(1100 - 304, 2400)}) {
      page.w.window->resize(size);
      for (const int tab : {int(SettingsScreen::general), int(SettingsScreen::security)}) {
        SCOPED_TRACE(std::string(language) + " " + std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                     " tab " + std::to_string(tab));
        page.showTab(tab);
        auto* scroll = page.find<QStackedWidget>("settingsTabs")->currentWidget();
        auto* area = qobject_cast<QScrollArea*>(scroll);
        ASSERT_NE(area, nullptr);
        const bool bar = area->verticalScrollBar()->isVisible();
        ++(bar ? scrolled : still);
        const QRect header = inWindow(page.find<QWidget>("settingsTabHeader"));
        QLayout* cards = area->widget()->layout();
        int checked = 0;
        for (int i = 0; i < cards->count(); ++i) {
          QWidget* card = cards->itemAt(i)->widget();
          // Layout items without a widget, such as stretches, give null here, and hidden cards
          // have no meaningful position.
          if (card == nullptr || !card->isVisible()) continue;
          ++checked;
          EXPECT_EQ(inWindow(card).left(), header.left()) << card->objectName().toStdString() << " bar " << bar;
          EXPECT_EQ(inWindow(card).right(), header.right()) << card->objectName().toStdString() << " bar " << bar;
        }
        // Guards against a loop that skipped everything and so compared nothing.
        EXPECT_GE(checked, 3);
        if (bar && size.width() == 560)
          testing::saveScreenshot(page.w.window.get(), QString("settings_tab%1_scrolled_%2").arg(tab).arg(language));
      }
    }
  }
  EXPECT_GT(scrolled, 0) << "no tab scrolled";
  EXPECT_GT(still, 0) << "every tab scrolled";
}

// Counts the toasts that come up, each card once.
class ToastCounter : public QObject {
 public:
  // A filter on the application sees the events of all widgets in this thread, so a toast is
  // noticed wherever it comes up.
  ToastCounter() { qApp->installEventFilter(this); }
  ~ToastCounter() override { qApp->removeEventFilter(this); }
  int errors() const { return errors_; }
  // Clears the set along with the count, because a later card may be allocated at the address of a
  // deleted one and would pass for already seen. Hiding the current toast lets the next failure
  // bring up its own.
  void reset() {
    errors_ = 0;
    seen_.clear();
    hideOstrelToast();
  }

 protected:
  // One card can receive several show events, so it is remembered at the first and counted once,
  // and only if it reports an error. Returning false passes the event on, which leaves the toast's
  // behaviour unchanged.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* card = qobject_cast<OstrelToastCard*>(watched); card && !seen_.contains(card)) {
        seen_.insert(card);
        if (card->kind() == ToastKind::error) ++errors_;
      }
    }
    return false;
  }

 private:
  // Pointers serve only as identities here and are not dereferenced, so a card may be deleted
  // while it is in the set.
  QSet<QObject*> seen_;
  int errors_ = 0;
};

// Every control of every settings tab, with stores that refuse every write:
// the failure is shown once, and the control, the record in memory and the
// window's language are what the store still holds. A control added later is
// found the same way.
TEST(SettingsScreenTest, EveryControlPutsItselfBackWhenTheStoresRefuseTheWrite) {
  SettingsPage page(nullptr, nullptr, true);
  // Both answers arrive asynchronously and affect which controls are there and whether they can be
  // used, so the sweep waits for them.
  ASSERT_TRUE(waitUntil([&] { return page.screen->localAuthAvailable() && !page.screen->syncTrustLoading(); }));
  page.settle();
  ToastCounter toasts;
  int controls = 0;
  // Both stores refuse together because some controls save to the preferences and others to the
  // key store.
  const auto refuse = [&](bool on) {
    page.services.prefs->setFailWrites(on);
    page.services.keys->setFailWrites(on);
  };
  // Expects exactly one error toast and unchanged settings in memory. The English title shows that
  // a refused language choice did not stay in effect. The count is reset for the next control.
  const auto expectPutBack = [&](const std::string& name, const Settings& before) {
    page.settle();
    EXPECT_EQ(toasts.errors(), 1) << name << ": the failure is shown once";
    EXPECT_EQ(*page.services->settings().settings(), before) << name << ": memory keeps the stored record";
    EXPECT_EQ(page.title(), "Application Settings") << name;
    toasts.reset();
  };
  for (const int tab : {SettingsScreen::general, SettingsScreen::security, SettingsScreen::sync,
                        SettingsScreen::extensions, SettingsScreen::backups}) {
    SCOPED_TRACE(tab);
    page.showTab(tab);
    // The names are collected first and the widgets looked up one by one, because each attempt may
    // rebuild the tab and delete the widgets found before it.
    QStringList names;
    for (auto* row : page.screen->findChildren<SwitchRow*>()) names << row->objectName();
    for (const QString& name : names) {
      auto* row = page.find<SwitchRow>(name);
      ASSERT_NE(row, nullptr) << name.toStdString();
      ASSERT_FALSE(name.isEmpty()) << "every switch row carries a name";
      const bool was = row->toggle()->isChecked();
      // A copy, not the shared pointer: the record behind the pointer is what the control tries to
      // change.
      const Settings before = *page.services->settings().settings();
      refuse(true);
      QTest::mouseClick(row->toggle(), Qt::LeftButton);
      expectPutBack(name.toStdString(), before);
      refuse(false);
      EXPECT_EQ(page.find<SwitchRow>(name)->toggle()->isChecked(), was) << name.toStdString();
      ++controls;
    }
    names.clear();
    for (auto* box : page.screen->findChildren<Dropdown*>()) names << box->objectName();
    for (const QString& name : names) {
      auto* box = page.find<Dropdown>(name);
      ASSERT_NE(box, nullptr) << name.toStdString();
      const QVariant was = box->currentValue();
      // Takes the first entry that differs from the current value, as choosing the same value
      // again would cause no write to refuse.
      QVariant other;
      for (int i = 0; i < box->count() && !other.isValid(); ++i)
        if (box->itemData(i) != was) other = box->itemData(i);
      const Settings before = *page.services->settings().settings();
      refuse(true);
      box->choose(other);
      expectPutBack(name.toStdString(), before);
      refuse(false);
      EXPECT_EQ(page.find<Dropdown>(name)->currentValue(), was) << name.toStdString();
      ++controls;
    }
    names.clear();
    for (auto* field : page.screen->findChildren<OstrelTextField*>())
      if (!field->edit()->isReadOnly()) names << field->objectName();
    for (const QString& name : names) {
      if (name.isEmpty()) continue;  // the change-password dialog's fields are not on the tab
      QLineEdit* edit = page.find<OstrelTextField>(name)->edit();
      const QString was = edit->text();
      const Settings before = *page.services->settings().settings();
      refuse(true);
      edit->setFocus();
      QTest::keyClicks(edit, "x");
      // Some fields write from a worker: their refusal comes a little later.
      EXPECT_TRUE(waitUntil([&] { return toasts.errors() > 0; })) << name.toStdString();
      expectPutBack(name.toStdString(), before);
      refuse(false);
      // The old text is waited for because a field that writes from a worker is put back only
      // after the refusal has returned to the window.
      EXPECT_TRUE(waitUntil([&] { return page.find<OstrelTextField>(name)->edit()->text() == was; }))
          << name.toStdString() << " shows " << page.find<OstrelTextField>(name)->edit()->text().toStdString();
      ++controls;
    }
  }
  // A sweep that found no controls would pass without checking anything, so a minimum number is
  // required.
  EXPECT_GE(controls, 10) << "the sweep reached the tabs' controls";
  // Nothing was stored meanwhile.
  EXPECT_EQ(page.stored(), *page.services->settings().settings());
}

TEST(SettingsScreenTest, TheSelectedTabStaysAcrossLanguageChanges) {
  SettingsPage page;
  page.showTab(SettingsScreen::security);
  EXPECT_EQ(page.find<QStackedWidget>("settingsTabs")->currentIndex(), 1);
  // The language is changed in the record and through the controller rather than with the
  // drop-down, which is on another tab than the one that has to stay selected.
  page.services->settings().settings()->locale = "fr";
  page.services->languageController().changeLanguage("fr");
  ASSERT_TRUE(waitUntil([&] { return page.title() == QString::fromUtf8("Paramètres de l'application"); }));
  page.settle();
  EXPECT_EQ(page.screen->currentTab(), SettingsScreen::security);
  // Finding a control of the security tab shows that the rebuilt screen has its content again and
  // not merely the right index.
  EXPECT_NE(page.find<QWidget>("settingsLowMemoryMode"), nullptr);
  testing::saveScreenshot(page.w.window.get(), "settings_security_fr");
  auto* erase = page.find<QPushButton>("settingsEraseAllDataButton");
  ASSERT_NE(erase, nullptr);
  EXPECT_EQ(erase->text(), QString::fromUtf8("Effacer toutes les données et désinstaller"));
  page.find<QScrollArea>("settingsSecurityTab")->ensureWidgetVisible(erase);
  page.settle();
  testing::saveScreenshot(page.w.window.get(), "settings_security_erase_fr");
}

// ---- New-item section ----

std::vector<std::string> labelsOf(const SettingsPage& page) {
  std::vector<std::string> labels;
  // The labels come in child order, which the caller compares with the order of the stored list.
  for (auto* label : page.find<QWidget>("newItemSectionRows")->findChildren<QLabel*>("newItemSectionLabel"))
    labels.push_back(label->text().toStdString());
  return labels;
}

TEST(NewItemSettingsSectionTest, RowsMoveAndGoAndEachEditIsSavedAtOnce) {
  SettingsPage page;
  auto& types = page.screen->settings()->newItemBlockTypes;
  // The list is changed in memory behind the screen's back, so the screen has to be told to
  // rebuild. Nothing has been saved at this point; the first save comes with the first click.
  types = {"web_site", "generic", "bank_card"};
  page.screen->rebuildNow();
  page.settle();
  // Looked up anew at each call, since an edit replaces the rows.
  const auto rows = [&] {
    return page.find<QWidget>("newItemSectionRows")->findChildren<QFrame*>("newItemSectionRow");
  };
  ASSERT_EQ(rows().size(), 3);
  EXPECT_EQ(rows()[0]->findChild<QAbstractButton*>("newItemMoveUp"), nullptr) << "no up on the first row";
  EXPECT_EQ(rows()[2]->findChild<QAbstractButton*>("newItemMoveDown"), nullptr) << "no down on the last row";

  rows()[0]->findChild<QAbstractButton*>("newItemMoveDown")->click();
  page.settle();
  EXPECT_EQ(page.stored().newItemBlockTypes, (std::vector<std::string>{"generic", "web_site", "bank_card"}));
  rows()[2]->findChild<QAbstractButton*>("newItemMoveUp")->click();
  page.settle();
  EXPECT_EQ(page.stored().newItemBlockTypes, (std::vector<std::string>{"generic", "bank_card", "web_site"}));
  // Removing the first row twice leaves only web_site from generic, bank_card and web_site. That
  // row is then both first and last, so it has neither arrow.
  rows()[0]->findChild<QAbstractButton*>("newItemDeleteSection")->click();
  page.settle();
  rows()[0]->findChild<QAbstractButton*>("newItemDeleteSection")->click();
  page.settle();
  ASSERT_EQ(rows().size(), 1);
  EXPECT_EQ(rows()[0]->findChild<QAbstractButton*>("newItemMoveUp"), nullptr);
  EXPECT_EQ(rows()[0]->findChild<QAbstractButton*>("newItemMoveDown"), nullptr);
  rows()[0]->findChild<QAbstractButton*>("newItemDeleteSection")->click();
  page.settle();
  // Written as empty; the next start reads the default list again.
  EXPECT_NE(page.services.prefs->valueOf(kAppSettingsKey)->find("\"newItemBlockTypes\":[]"), std::string::npos);
  EXPECT_NE(page.find<QLabel>("newItemNoSections"), nullptr);
  EXPECT_TRUE(page.screen->settings()->newItemBlockTypes.empty()) << "new items start without sections";
}

TEST(NewItemSettingsSectionTest, AddAppendsThePickedTypeEvenWhenListedAlready) {
  SettingsPage page;
  // The default list already has two entries, web_site and generic, and each pass adds one more.
  std::size_t listed = 2;
  for (const char* row : {"blockTypeGeneric", "blockTypeWebSite"}) {
    page.find<QPushButton>("newItemAddSection")->click();
    QAbstractButton* choice = nullptr;
    // The picker opens some time after the click, so the lookup is repeated until it succeeds, and
    // the assignment inside the condition keeps the button it found.
    ASSERT_TRUE(waitUntil([&] { return (choice = page.find<QAbstractButton>(row)) != nullptr; }));
    choice->click();
    ++listed;
    ASSERT_TRUE(waitUntil([&] { return page.screen->settings()->newItemBlockTypes.size() == listed; }));
    page.settle();
  }
  EXPECT_EQ(page.stored().newItemBlockTypes, (std::vector<std::string>{"web_site", "generic", "generic", "web_site"}));
  EXPECT_EQ(labelsOf(page), (std::vector<std::string>{"Web Site", "Generic", "Generic", "Web Site"}));
  testing::saveScreenshot(page.w.window.get(), "settings_new_item_en");
}

TEST(NewItemSettingsSectionTest, PickerOffersAllTypesSortedByCharacterCode) {
  Settings english;
  const auto en = NewItemSettingsSection::allBlockTypes(english, AppLocalizations::lookup("en"));
  ASSERT_EQ(en.size(), 20u);
  // Gives the position of a label, or the size of the list if it is absent. With 20 entries, a
  // result below 20 therefore means that the label was found.
  const auto at = [&](const std::vector<ShortItemType>& list, const std::string& label) {
    return std::find_if(list.begin(), list.end(), [&](const auto& t) { return t.label == label; }) - list.begin();
  };
  // Ordering by character code puts capitals before small letters: "DN" comes before "Da" because
  // N is 78 and a is 97. An order that ignored case would put "Database" first.
  EXPECT_LT(at(en, "DNS / domain"), at(en, "Database credentials"));
  EXPECT_EQ(at(en, "Generic"), at(en, "FTP / SFTP server") + 1);
  EXPECT_EQ(at(en, "Identity document"), at(en, "Generic") + 1);
  // A French interface names "generic" in French; the templates follow the
  // template language of the settings ("default" reads English).
  Settings systemLanguage;
  systemLanguage.locale = "default";
  const auto fr = NewItemSettingsSection::allBlockTypes(systemLanguage, AppLocalizations::lookup("fr"));
  EXPECT_LT(at(fr, "Générique"), 20);
  EXPECT_LT(at(fr, "DNS / domain"), 20);
}

TEST(NewItemSettingsSectionTest, PrefillSwitchHidesTheLoginFieldButKeepsTheLogin) {
  SettingsPage page;
  QLineEdit* login = page.find<QWidget>("newItemDefaultLogin")->findChild<QLineEdit*>();
  QTest::keyClicks(login, "ab");
  EXPECT_EQ(page.stored().defaultLogin, "ab") << "written at every keystroke";
  login->selectAll();
  QTest::keyClick(login, Qt::Key_Backspace);
  // Compared with an optional holding an empty text, because an emptied field has to differ from a
  // login that was never set.
  EXPECT_EQ(page.stored().defaultLogin, std::optional<std::string>("")) << "an emptied field stores an empty text";
  QTest::keyClicks(login, "me");
  QTest::mouseClick(page.switchOf("newItemPrefillRow"), Qt::LeftButton);
  page.settle();
  // The field is taken off the screen rather than disabled, while the login typed earlier has to
  // stay in the stored record.
  EXPECT_EQ(page.find<QWidget>("newItemDefaultLogin"), nullptr);
  EXPECT_FALSE(page.stored().prefillLoginAndPassword);
  EXPECT_EQ(page.stored().defaultLogin, "me");
}

// ---- Security tab ----

TEST(SecuritySettingsTabTest, LowMemoryModeSetsTheCostsOfTheNextKeyFile) {
  SettingsPage page;
  page.showTab(SettingsScreen::security);
  // Reads the label afresh at each call, as the switch causes the tab to be rebuilt.
  const auto hashing = [&] {
    return page.find<QWidget>("settingsPasswordHashingRow")->findChild<QLabel*>("settingsInfoValue")->text();
  };
  EXPECT_EQ(hashing(), QString::fromUtf8("64 MiB memory · 3 iterations · 1 lane(s)"));
  testing::saveScreenshot(page.w.window.get(), "settings_security_en");
  QTest::mouseClick(page.switchOf("settingsLowMemoryMode"), Qt::LeftButton);
  page.settle();
  EXPECT_EQ(hashing(), QString::fromUtf8("16 MiB memory · 4 iterations · 1 lane(s)"));
  EXPECT_TRUE(page.stored().useLowMemoryArgon2);

  // The header of a key file written now: memory KiB, iterations (big-endian), lanes.
  QTemporaryDir dir;
  const std::filesystem::path folder = std::filesystem::path(dir.path().toStdString()) / "Low.ostrel";
  Vault vault;
  vault.create(folder, "pw");
  std::filesystem::path keyFile;
  // The key file is recognised by the start of its name, since the rest of the name is not known
  // here.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().rfind("key_", 0) == 0) keyFile = entry.path();
  std::ifstream in(keyFile, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GE(bytes.size(), 35u);
  // Puts four bytes together with the most significant first: 00 00 40 00 gives 0x4000, which is
  // 16384. The memory is read from bytes 26 to 29, the iterations from 30 to 33 and the lanes from
  // byte 34, hence the minimum size of 35 checked above.
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) |
           (std::uint32_t(bytes[at + 2]) << 8) | bytes[at + 3];
  };
  EXPECT_EQ(be32(26), 16384u);
  EXPECT_EQ(be32(30), 4u);
  EXPECT_EQ(bytes[34], 1);

  // Switching the mode off has to bring back the default costs of 65536 KiB, 3 iterations and 1
  // lane, the same 64 MiB that the label showed at the start.
  QTest::mouseClick(page.switchOf("settingsLowMemoryMode"), Qt::LeftButton);
  page.settle();
  EXPECT_EQ(vaultArgon2idWriteParams(), (Argon2idParams{65536, 3, 1}));
}

TEST(SecuritySettingsTabTest, ClipboardAndAutoLockChoicesAreStored) {
  SettingsPage page;
  page.showTab(SettingsScreen::security);
  for (const int seconds : {-1, 10, 30, 60}) {
    page.find<Dropdown>("settingsClipboardClear")->choose(seconds);
    page.settle();
    EXPECT_EQ(page.stored().clipboardAutoClearAfterSeconds, seconds);
    // Nothing has been copied, so choosing a delay must not schedule a clearing by itself.
    EXPECT_EQ(page.services->clipboardAutoClear().pendingCount(), 0);
  }
  EXPECT_EQ(page.find<Dropdown>("settingsClipboardClear")->currentText(), "1 minute");
  for (const int minutes : {0, 1, 2, 5, 10, 15, 30}) {
    page.find<Dropdown>("settingsAutoLockMinutes")->choose(minutes);
    page.settle();
    EXPECT_EQ(page.stored().appLockAutoLockMinutes, minutes);
  }
  // The loop ended on 30, so 0 is chosen once more to see how it is worded: no delay reads as
  // "Never".
  page.find<Dropdown>("settingsAutoLockMinutes")->choose(0);
  page.settle();
  EXPECT_EQ(page.find<Dropdown>("settingsAutoLockMinutes")->currentText(), "Never");
}

// Scrolling the page over a drop-down scrolls the page: only a drop-down the
// user has focused takes the wheel.
TEST(SecuritySettingsTabTest, TheWheelScrollsThePageUntilADropDownIsFocused) {
  SettingsPage page;
  // The window is made so low that the security page has to scroll; the check on the bar's range
  // confirms it.
  page.w.window->resize(900, 380);
  page.showTab(SettingsScreen::security);
  // A choice rebuilds the tab: its drop-down and scroll bar are found again
  // after each change, never kept.
  const auto dropdown = [&] { return page.find<Dropdown>("settingsClipboardClear"); };
  const auto bar = [&] { return page.find<QScrollArea>("settingsSecurityTab")->verticalScrollBar(); };
  // Starts from a value with neighbours on both sides, 10 and 60, so a wheel turn taken by mistake
  // would show in either direction.
  dropdown()->choose(30);
  page.settle();
  ASSERT_GT(bar()->maximum(), 0) << "the page scrolls";
  bar()->setValue(0);
  turnWheel(dropdown(), -120);
  page.settle();
  EXPECT_EQ(dropdown()->currentValue(), 30);
  EXPECT_EQ(page.stored().clipboardAutoClearAfterSeconds, 30);
  EXPECT_GT(bar()->value(), 0) << "the page scrolled instead";
  EXPECT_FALSE(dropdown()->hasFocus()) << "the wheel gives no focus";

  dropdown()->setFocus(Qt::MouseFocusReason);
  // With the focus on the drop-down the same turn has to move the choice from 30 to 60 and leave
  // the page where it is, even though the choice rebuilds the tab.
  const int scrolled = bar()->value();
  turnWheel(dropdown(), -120);
  page.settle();
  EXPECT_EQ(dropdown()->currentValue(), 60);
  EXPECT_EQ(page.stored().clipboardAutoClearAfterSeconds, 60);
  EXPECT_EQ(bar()->value(), scrolled) << "the rebuilt page keeps its place";
}

TEST(SecuritySettingsTabTest, ANewAutoLockDelayIsAppliedAtOnce) {
  SettingsPage page;
  AppLockService& lock = page.services->appLock();
  auto set = capture(lock.setPassword("app pw", "app pw"));
  ASSERT_TRUE(waitUntil([&] { return set->done; }, 15000));
  page.showTab(SettingsScreen::security);
  // Going to 0 first stops the timer, so when it runs again this comes from the choice of one
  // minute and not from setting the password.
  page.find<Dropdown>("settingsAutoLockMinutes")->choose(0);
  ASSERT_TRUE(waitUntil([&] { return !lock.autoLockTimerArmed(); }));
  page.find<Dropdown>("settingsAutoLockMinutes")->choose(1);
  ASSERT_TRUE(waitUntil([&] { return lock.autoLockTimerArmed(); }));
}

TEST(SecuritySettingsTabTest, DefaultSiteIsStoredTrimmedAndRemovedWhenBlank) {
  SettingsPage page;
  page.showTab(SettingsScreen::security);
  QLineEdit* site = page.find<QWidget>("settingsDefaultSite")->findChild<QLineEdit*>();
  QTest::keyClicks(site, " example.com ");
  // The site is written by a worker, so both the memory and the key store are read only once the
  // writer has nothing left to do.
  ASSERT_TRUE(waitUntil([&] { return page.services->defaultSiteWriter().isIdle(); }));
  EXPECT_EQ(page.services->settings().defaultPassphraseDerivationSite(), std::optional<std::string>("example.com"));
  EXPECT_EQ(page.services.keys->valueOf(kDefaultPassphraseDerivationSiteKey),
            std::optional<std::string>("example.com"));
  // White space alone counts as no site: the entry has to be gone from the key store, not stored
  // as an empty text.
  site->setText("   ");
  ASSERT_TRUE(waitUntil([&] { return page.services->defaultSiteWriter().isIdle(); }));
  EXPECT_EQ(page.services->settings().defaultPassphraseDerivationSite(), std::nullopt);
  EXPECT_EQ(page.services.keys->valueOf(kDefaultPassphraseDerivationSiteKey), std::nullopt);
}

// A key store whose writes of the default site wait until let go, as a Secret
// Service does while it asks the user to unlock. The wait gives up after a
// while, so a caller that waits on the UI thread is caught, not hung.
class HeldSiteKeyStore : public platform::FakeSecureKeyStore {
 public:
  platform::StoreResult write(std::string_view key, std::string_view value) override {
    // Only the default site is held back, so writes of other keys go straight through.
    if (key == kDefaultPassphraseDerivationSiteKey) {
      {
        std::unique_lock lock(gate_);
        // Recorded before the wait and before the store answers, so an attempt that is refused
        // later is listed too.
        written_.emplace_back(value);
        if (QThread::currentThread() == qApp->thread()) ++onUiThread_;
        // Waiting gives up the mutex, which lets hold() and the accessors work meanwhile. After
        // one second the write goes ahead even if it is still held.
        opened_.wait_for(lock, std::chrono::seconds(1), [&] { return !held_; });
      }
    }
    return FakeSecureKeyStore::write(key, value);
  }
  void hold(bool on) {
    {
      // The flag changes under the mutex so that a writer cannot check the old value and then
      // sleep through the notification.
      const std::lock_guard lock(gate_);
      held_ = on;
    }
    opened_.notify_all();
  }
  std::vector<std::string> written() const {
    const std::lock_guard lock(gate_);
    return written_;
  }
  int writesOnUiThread() const {
    const std::lock_guard lock(gate_);
    return onUiThread_;
  }

 private:
  mutable std::mutex gate_;
  std::condition_variable opened_;
  bool held_ = false;
  std::vector<std::string> written_;
  int onUiThread_ = 0;
};

// Typing while the key store holds every write: the window never waits for
// it, only the first and the newest text reach the store, and its answer to
// the newest decides what the field and the memory end with.
TEST(SecuritySettingsTabTest, TypingTheDefaultSiteNeverWaitsForTheKeyStore) {
  enum class Refusing { none, firstOnly, every };
  struct Case {
    const char* name;
    Refusing refusing;
    QString field;
    std::optional<std::string> stored;
    int errors;
  };
  // In all three cases "a" reaches the store first and is held there. "ab" is replaced by "abc"
  // before it could be sent, so the store sees two writes. If only the first is refused, no error
  // appears because a newer text follows; if both are refused, there is one error and the field
  // ends empty.
  for (const Case& c : {Case{"taken", Refusing::none, "abc", "abc", 0},
                        Case{"a refusal that a newer text follows", Refusing::firstOnly, "abc", "abc", 0},
                        Case{"refused", Refusing::every, "", std::nullopt, 1}}) {
    SCOPED_TRACE(c.name);
    auto keys = std::make_shared<HeldSiteKeyStore>();
    SettingsPage page(nullptr, keys);
    page.showTab(SettingsScreen::security);
    QLineEdit* site = page.find<QWidget>("settingsDefaultSite")->findChild<QLineEdit*>();
    ToastCounter toasts;
    keys->hold(true);
    keys->setFailWrites(c.refusing == Refusing::every);
    // Lets zero writes succeed before one fails, so the refusal meets "a" and the following "abc"
    // is accepted.
    if (c.refusing == Refusing::firstOnly) keys->failWriteAfter(0);
    site->setFocus();
    QTest::keyClicks(site, "abc");
    EXPECT_EQ(site->text(), "abc");
    // Checked while the store still holds the write: the text is already in the field, and the
    // window's thread has not entered the store for it.
    EXPECT_EQ(keys->writesOnUiThread(), 0);
    keys->hold(false);
    ASSERT_TRUE(waitUntil([&] { return page.services->defaultSiteWriter().isIdle(); }));
    page.settle();
    EXPECT_EQ(keys->written(), (std::vector<std::string>{"a", "abc"}));
    EXPECT_EQ(keys->valueOf(kDefaultPassphraseDerivationSiteKey), c.stored);
    EXPECT_EQ(page.services->settings().defaultPassphraseDerivationSite(), c.stored);
    EXPECT_EQ(page.find<QWidget>("settingsDefaultSite")->findChild<QLineEdit*>()->text(), c.field);
    EXPECT_EQ(toasts.errors(), c.errors);
  }
}

// ---- Application password ----

struct PasswordDialog {
  // Opens the dialog the way a user does, through the button on the security tab, and waits for it
  // to appear so that the fields can be looked up. The page is kept by reference and has to
  // outlive this object.
  explicit PasswordDialog(SettingsPage& settingsPage) : page(settingsPage) {
    page.showTab(SettingsScreen::security);
    page.find<QPushButton>("settingsChangeAppPassword")->click();
    waitUntil([&] { return page.find<QWidget>("changeAppPasswordDialog") != nullptr; });
  }
  QLineEdit* field(const char* name) const { return page.find<QWidget>(name)->findChild<QLineEdit*>(); }
  void fill(const QString& current, const QString& fresh, const QString& confirmation) const {
    field("currentAppPassword")->setText(current);
    field("newAppPassword")->setText(fresh);
    field("confirmAppPassword")->setText(confirmation);
  }
  // A hidden label counts as no error, because the label may keep an old text while it is not
  // shown.
  QString error() const {
    auto* label = page.find<QLabel>("changeAppPasswordError");
    return label && label->isVisible() ? label->text() : QString();
  }
  void save() const {
    page.find<QWidget>("changeAppPasswordDialog")->findChild<QPushButton*>("ostrelDialogConfirm")->click();
  }
  SettingsPage& page;
};

// Runs the asynchronous check to its end and returns the answer. The long limit allows for the
// hashing of the password.
bool validates(AppLockService& lock, const QString& password) {
  auto ok = capture(lock.validatePassword(password));
  waitUntil([&] { return ok->done; }, 15000);
  return ok->value;
}

TEST(ApplicationPasswordCardTest, ChangesThePasswordOnlyWithTheCurrentOne) {
  SettingsPage page;
  AppLockService& lock = page.services->appLock();
  auto set = capture(lock.setPassword("old pw", "old pw"));
  ASSERT_TRUE(waitUntil([&] { return set->done && set->value; }, 15000));

  PasswordDialog dialog(page);
  struct Case {
    QString current, fresh, confirmation, error;
  };
  // In the third case the current password is wrong too, yet the mismatch is what gets reported,
  // so the two new texts are compared before the current one is judged. The trailing space in "new
  // pw " makes them differ, which shows that passwords are not trimmed.
  const std::vector<Case> refused{
      {"", "new pw", "new pw", "Passwords should not be empty"},
      {"old pw", "", "", "Passwords should not be empty"},
      {"wrong", "new pw", "new pw ", "Password and confirmation are not equal"},
      {"old pw", "new pw", "", "Password and confirmation are not equal"},
  };
  for (const Case& c : refused) {
    dialog.fill(c.current, c.fresh, c.confirmation);
    dialog.save();
    page.settle();
    EXPECT_EQ(dialog.error(), c.error) << c.current.toStdString() << "/" << c.fresh.toStdString();
  }
  // Typed into the dialog left open by the last refusal, whose message is still on show.
  QTest::keyClicks(dialog.field("newAppPassword"), "x");
  EXPECT_EQ(dialog.error(), "") << "typing clears the error";

  dialog.fill("wrong", "new pw", "new pw");
  dialog.save();
  // Judging the current password takes hashing, so this message is waited for, while the refusals
  // above appeared after settling alone.
  ASSERT_TRUE(waitUntil([&] { return dialog.error() == "Wrong password"; }, 15000));
  testing::saveScreenshot(page.w.window.get(), "settings_change_app_password_en");
  EXPECT_TRUE(validates(lock, "old pw")) << "nothing stored after a wrong current password";

  dialog.fill("old pw", "new pw", "new pw");
  dialog.save();
  ASSERT_TRUE(waitUntil([&] { return page.find<QWidget>("changeAppPasswordDialog") == nullptr; }, 15000));
  EXPECT_TRUE(validates(lock, "new pw"));
  EXPECT_FALSE(validates(lock, "old pw"));
}

// Holds every write until released, as a slow Secret Service does.
class HeldWritesKeyStore : public platform::FakeSecureKeyStore {
 public:
  // Counts the write as waiting and sleeps until the store is open. There is no time limit, so a
  // test that starts holding also has to stop, or the writer never returns. The mutex is released
  // before the real write.
  platform::StoreResult write(std::string_view key, std::string_view value) override {
    std::unique_lock lock(mutex_);
    ++waiting_;
    released_.wait(lock, [&] { return open_; });
    --waiting_;
    lock.unlock();
    return FakeSecureKeyStore::write(key, value);
  }
  // Turns true once a write has actually arrived, which tells a test that the change is under way
  // and not merely requested.
  bool holding() {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
  }
  void setHolding(bool on) {
    {
      std::lock_guard lock(mutex_);
      open_ = !on;
    }
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  // Starts open, so the first password can be stored before a test begins to hold writes.
  bool open_ = true;
  int waiting_ = 0;
};

// Once Save has started the change, leaving the dialog would hide whether the
// password changed: it stays until the store has answered.
TEST(ApplicationPasswordCardTest, TheDialogCannotBeLeftWhileTheNewPasswordIsStored) {
  auto keys = std::make_shared<HeldWritesKeyStore>();
  SettingsPage page(nullptr, keys);
  AppLockService& lock = page.services->appLock();
  auto set = capture(lock.setPassword("old pw", "old pw"));
  ASSERT_TRUE(waitUntil([&] { return set->done && set->value; }, 15000));

  PasswordDialog dialog(page);
  keys->setHolding(true);
  dialog.fill("old pw", "new pw", "new pw");
  dialog.save();
  // From here on the change is caught in the middle: the current password has been accepted and
  // the new one is waiting at the store.
  ASSERT_TRUE(waitUntil([&] { return keys->holding(); }, 15000));
  auto* cancel = page.find<QWidget>("changeAppPasswordDialog")->findChild<QPushButton*>("ostrelDialogCancel");
  EXPECT_FALSE(cancel->isEnabled());
  QTest::keyClick(dialog.field("newAppPassword"), Qt::Key_Escape);
  // A disabled button ignores click(), so together with the Escape key above this tries both ways
  // out of the dialog.
  cancel->click();
  page.settle();
  EXPECT_NE(page.find<QWidget>("changeAppPasswordDialog"), nullptr) << "neither Escape nor Cancel leaves it";

  keys->setHolding(false);
  ASSERT_TRUE(waitUntil([&] { return page.find<QWidget>("changeAppPasswordDialog") == nullptr; }, 15000));
  EXPECT_TRUE(validates(lock, "new pw"));
}

TEST(ApplicationPasswordCardTest, SystemAuthenticationSwitchOnlyWhereItCanBeOffered) {
  for (const bool available : {false, true}) {
    auto prefs = std::make_shared<platform::FakePreferenceStore>();
    // Seeds the opposite of what is available. Without system authentication the setting is on, so
    // the switch must stay away even then; with it the setting is off, so the click below has
    // something to turn on.
    prefs->seed(kAppSettingsKey, Settings{.appLockLocalAuthEnabled = !available}.toJsonText());
    SettingsPage page(prefs, nullptr, available);
    page.showTab(SettingsScreen::security);
    ASSERT_TRUE(waitUntil([&] { return page.screen->localAuthAvailable() == available; }));
    page.settle();
    ASSERT_EQ(page.find<QWidget>("settingsAppLockLocalAuth") != nullptr, available)
        << "absent without system authentication, even when the setting is on";
    if (!available) continue;
    QTest::mouseClick(page.switchOf("settingsAppLockLocalAuth"), Qt::LeftButton);
    page.settle();
    EXPECT_TRUE(page.stored().appLockLocalAuthEnabled);
    EXPECT_TRUE(page.switchOf("settingsAppLockLocalAuth")->isChecked());
  }
}

}  // namespace
}  // namespace ostrel
