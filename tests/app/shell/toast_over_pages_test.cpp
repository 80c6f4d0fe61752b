// A toast over the pages a user meets it on, in both languages and at both
// widths: it never covers the page's title or its first line, keeps off the
// footer's buttons and stays inside the window.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "app/p2p_sync/p2p_sync_screen.h"
#include "app/shell/app_shell.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/wifi_sync/sync_screen.h"
#include "app/wifi_sync/sync_stage1.h"
#include "core/vault/vault.h"
#include "tests/core/vault/vault_test_support.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/scripted_wifi_link.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::processPendingEvents;
using testing::waitUntil;

// The title and first line are looked up by object name inside the top page, so a renamed widget
// fails an assertion that prints the missing name. The row's name also goes into the screenshot
// name and must differ from the other rows'.
struct PageCase {
  const char* name;
  // Shows the page in the window; empty: the shell's main screen.
  std::function<void(testing::UiTestWindow&)> open;
  const char* title;      // objectName of the page's title
  const char* firstLine;  // objectName of its first line of content
  const char* sameBlock;  // the line read with it (a heading's description), or none
  // What the toast says there (the longest a user met on that page).
  QString toastEn;
  QString toastFr;
};

// A pushed screen with a title, a first line and a pinned footer.
void pushScaffoldPage(testing::UiTestWindow& w) {
  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(20, 16, 20, 16);
  auto* first = new QLabel(QStringLiteral("Choose the folder where the backups of this vault are kept."));
  first->setObjectName("fixtureFirstLine");
  // firstLineOf() cuts only word-wrapped labels down to one line, so this setting decides how much
  // of the text the toast has to leave free.
  first->setWordWrap(true);
  column->addWidget(first);
  column->addStretch(1);
  auto* save = new QPushButton(QStringLiteral("Save"));
  save->setObjectName("fixtureSave");
  // The long title stays French in the English runs too, so it asks for the same width in both
  // languages.
  auto* title = new AppLogoScreenTitle(QStringLiteral("Synchroniser via le serveur de connexion"));
  static_cast<void>(w.navigator->push(new SecondaryScreenScaffold(
      {.title = title, .body = body, .onBack = [n = w.navigator] { n->pop(); }, .footerButtons = {save}})));
}

void pushSessionScreen(testing::UiTestWindow& w) { static_cast<void>(w.navigator->push(new P2PSyncScreen({}))); }

void pushWifiScreen(testing::UiTestWindow& w) {
  SyncScreen::Options options;
  // The lambda holds the shared pointer, so each call of the factory returns the same scripted
  // link.
  options.link = [link = std::make_shared<testing::ScriptedWifiLink>()] { return link; };
  auto* screen = new SyncScreen(std::move(options));
  static_cast<void>(w.navigator->push(screen));
  // Stage 1 may not exist yet, hence the null test first. A timeout ends only this helper; the
  // test then goes on to its own checks for the title and first line.
  ASSERT_TRUE(waitUntil([&] { return screen->stage1() && screen->stage1()->isPrepared(); }));
}

class ToastOverPagesTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(dir() / "Vaults");
    services->load();
  }
  // A failed ASSERT leaves the test's loop early, with toast, window and vault still up. The
  // clean-up here follows the loop's order, and resetting an already null w does nothing.
  void TearDown() override {
    hideOstrelToast();
    w.reset();
    services->controller().openVaultList().closeVaults();
    TempDirTest::TearDown();
  }

  // The shell in a window of that width and language, one vault open with an item shown.
  void build(int width, const QString& language) {
    services->settings().settings()->locale = language.toStdString();
    w = std::make_unique<testing::UiTestWindow>(QSize{width, 760}, language);
    services->attachTo(w->window.get());
    static_cast<QLabel*>(w->rootPage)->clear();
    auto* layout = new QVBoxLayout(w->rootPage);
    layout->setContentsMargins(0, 0, 0, 0);
    shell = new AppShell(*services);
    // The layout sits on rootPage, so adding the shell makes rootPage its parent. The shell is
    // destroyed with that page, and the raw pointer must not be used after w.reset().
    layout->addWidget(shell);
    auto vault = std::make_unique<Vault>(services->vaultContext());
    vault->create(dir() / "Vaults" / "Maison.ostrel", "pw");
    vault->addItem(json::object{{"title", "Banque"}});
    // Ownership moves away here and leaves the local pointer null, so the item has to be added
    // before this line.
    services->controller().openVaultList().openVault(std::move(vault));
    services->controller().vaultList().update();
    processPendingEvents();
  }

  QRect inWindow(const QWidget* widget) const { return {widget->mapTo(w->window.get(), QPoint()), widget->size()}; }
  // The first line of a label, or the whole widget.
  QRect firstLineOf(const QWidget* widget) const {
    QRect box = inWindow(widget);
    // Only the first line of a wrapped label has to stay readable. With no top margin and a line
    // spacing of 17, a label 51 high counts as 17; the min keeps a shorter label at its real
    // height.
    if (const auto* label = qobject_cast<const QLabel*>(widget); label && label->wordWrap())
      box.setHeight(std::min(box.height(), label->contentsMargins().top() + label->fontMetrics().lineSpacing()));
    return box;
  }

  // Declared before w, so the services outlive the window that uses them. The folder is passed as
  // a function because dir() is wanted only after SetUp() has run, not while the members are
  // built.
  testing::TestServices services{[this] {
    AppServices::Options o;
    o.vaultsDirectory = [this] { return dir() / "Vaults"; };
    return o;
  }()};
  std::unique_ptr<testing::UiTestWindow> w;
  AppShell* shell = nullptr;
};

TEST_F(ToastOverPagesTest, TheToastLeavesTheTitleTheFirstLineAndTheFooterInSight) {
  const PageCase pages[] = {
      {"pushed", pushScaffoldPage, "appLogoScreenTitle", "fixtureFirstLine", nullptr, "Backup finished",
       QStringLiteral("Sauvegarde terminée")},
      {"session", pushSessionScreen, "appLogoScreenTitle", "p2pServerHeading", "p2pServerExplanation",
       QStringLiteral("The other device's owner declined the connection"),
       QStringLiteral("Le propriétaire de l'autre appareil a refusé la connexion")},
      {"wifi", pushWifiScreen, "appLogoScreenTitle", "wifiOwnAddress", nullptr,
       QStringLiteral("The other device ended the Wi-Fi sync."),
       QStringLiteral("L'autre appareil a mis fin à la synchronisation Wi-Fi.")},
      {"main", nullptr, "mainScreenTitle", "mainSearchField", nullptr, QStringLiteral("Password copied to clipboard"),
       QStringLiteral("Mot de passe copié dans le presse-papiers")},
  };
  for (const PageCase& page : pages) {
    // Four pages, two widths and two languages make 16 passes, each with a window and vault of its
    // own.
    for (const int width : {1100, 560}) {
      for (const QString language : {"en", "fr"}) {
        const QString name = QStringLiteral("toast_over_%1_%2_%3").arg(page.name).arg(width).arg(language);
        SCOPED_TRACE(name.toStdString());
        build(width, language);
        if (page.open) page.open(*w);
        processPendingEvents();
        // The search starts at the top page, so a widget of the same name on a page below it is
        // not picked up.
        QWidget* top = w->navigator->topPage();
        auto* title = top->findChild<QWidget*>(page.title);
        auto* first = top->findChild<QWidget*>(page.firstLine);
        ASSERT_TRUE(title && title->isVisible()) << page.title;
        ASSERT_TRUE(first && first->isVisible()) << page.firstLine;
        showErrorSnackBar(top, language == "fr" ? page.toastFr : page.toastEn);
        processPendingEvents();
        OstrelToastCard* toast = currentOstrelToast();
        ASSERT_NE(toast, nullptr);
        // geometry() is relative to the toast's parent, while inWindow() gives window coordinates.
        // The comparisons below rely on the toast being a direct child of the window.
        const QRect card = toast->geometry();
        testing::saveScreenshot(w->window.get(), name);
        EXPECT_FALSE(card.intersects(inWindow(title))) << "covers the title";
        EXPECT_FALSE(card.intersects(firstLineOf(first))) << "covers the first line";
        if (page.sameBlock) {
          EXPECT_FALSE(card.intersects(inWindow(top->findChild<QWidget*>(page.sameBlock)))) << "covers the description";
        }
        EXPECT_TRUE(w->window->rect().contains(card)) << "leaves the window";
        // QRect::right() is left + width - 1, so one is added to get the real edge. At width 560
        // the toast must end at 536, at 1100 at 1076.
        EXPECT_EQ(card.right() + 1, width - 24) << "keeps its corner's right edge";
        // A page without a footer skips this check.
        if (auto* footer = top->findChild<QWidget*>("secondaryScreenFooter")) {
          for (auto* button : footer->findChildren<QPushButton*>()) {
            EXPECT_FALSE(card.intersects(inWindow(button))) << "covers a footer button";
          }
        }
        hideOstrelToast();
        // The window goes before the vaults are closed, and the file is deleted last, so the next
        // build() can create Maison.ostrel afresh.
        w.reset();
        services->controller().openVaultList().closeVaults();
        fs::remove_all(dir() / "Vaults" / "Maison.ostrel");
      }
    }
  }
}

}  // namespace
}  // namespace ostrel
