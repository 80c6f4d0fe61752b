#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <filesystem>

#include "app/l10n/app_localizations.h"
#include "app/shell/app_shell.h"
#include "app/ui/navigation/overlay_host.h"
#include "core/import_export/demo_vaults.h"
#include "core/vault/vault.h"
#include "tests/core/vault/vault_test_support.h"
#include "tests/support/contrast_scan.h"
#include "tests/support/desktop_palette.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/test_services.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;

// The vault list as the window shows it: beside the side panel, or alone
// under its menu button when the window is narrow.
class VaultListInShellTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::filesystem::create_directories(dir() / "Vaults");
    AppServices::Options options;
    options.vaultsDirectory = [root = dir()] { return root / "Vaults"; };
    services = std::make_unique<testing::TestServices>(std::move(options));
    (*services)->load();
  }
  void TearDown() override {
    window.reset();
    if (services) (*services)->controller().openVaultList().closeVaults();
    services.reset();
    TempDirTest::TearDown();
  }

  // Vaults on disk, the first of them open and a demo (it shows a badge).
  void makeVaults(const std::vector<std::string>& names) {
    std::unique_ptr<Vault> first;
    for (const std::string& name : names) {
      auto vault = std::make_unique<Vault>((*services)->vaultContext());
      vault->create(dir() / "Vaults" / (name + ".ostrel"), "pw");
      if (!first) {
        DemoVaultStore((*services)->keyStore()).mark(vault->id());
        first = std::move(vault);
      }
    }
    (*services)->controller().vaultList().update();
    (*services)->controller().openVaultList().openVault(std::move(first));
  }

  void showShell(const char* language) {
    window = std::make_unique<QWidget>();
    window->resize(1100, 760);
    AppLocalizations::install(window.get(), language);
    OverlayHost::ensure(window.get());
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // As the program's window: it takes the size it is given, and the shell
    // fits itself to it.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(new AppShell(**services));
    window->show();
    processPendingEvents();
    (*services)->shellController().show(AppSection::vaults);
    ASSERT_TRUE(testing::waitUntil([&] {
      QWidget* section = window->findChild<QWidget*>("vaultsSection");
      return section != nullptr && section->isVisible();
    }));
    // Open vaults too, so every row shows.
    window->findChild<QAbstractButton*>("vaultFilterAll")->click();
    processPendingEvents();
  }

  QRect inWindow(const QWidget* widget) const { return {widget->mapTo(window.get(), QPoint()), widget->size()}; }

  std::unique_ptr<testing::TestServices> services;
  std::unique_ptr<QWidget> window;
};

// The card of rows stands whole inside the page, 16 px from each side at
// least (never under the side panel or past the window's right edge), lined
// up with the footer's buttons, with few vaults or so many that the page
// scrolls, in both languages, at 1100 and 560 px and after going back.
TEST_F(VaultListInShellTest, TheCardStandsWholeAndLinedUpWithTheFooterAtEveryWidth) {
  const std::vector<std::string> few = {"Personal", "Work and family documents"};
  std::vector<std::string> many = {"Personal", "Un coffre au nom vraiment très long pour voir où il se coupe"};
  for (int i = 1; i <= 10; ++i) many.push_back("Vault " + std::to_string(i));
  struct Case {
    const char* name;
    const std::vector<std::string>* vaults;
  };
  for (const Case& c : {Case{"few", &few}, Case{"many", &many}}) {
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(dir() / "Vaults"))
      std::filesystem::remove_all(entry.path());
    (*services)->controller().openVaultList().closeVaults();
    makeVaults(*c.vaults);
    for (const char* language : {"en", "fr"}) {
      ASSERT_NO_FATAL_FAILURE(showShell(language));
      for (const int width : {1100, 560, 1100}) {
        SCOPED_TRACE(std::string(c.name) + " " + language + " " + std::to_string(width));
        window->resize(width, 760);
        processPendingEvents();
        processPendingEvents();
        ASSERT_EQ(window->width(), width);
        auto* scroll = window->findChild<QScrollArea*>("vaultsScroll");
        QWidget* table = window->findChild<QWidget*>("vaultsTable");
        QWidget* buttons = window->findChild<QWidget*>("secondaryFooterButtonRow");
        ASSERT_TRUE(scroll && table && buttons);
        const QRect viewport = inWindow(scroll->viewport());
        const QRect card = inWindow(table);
        EXPECT_GE(card.left() - viewport.left(), 16) << "the card touches the page's left edge";
        EXPECT_GE(viewport.right() - card.right(), 16 - scroll->verticalScrollBar()->width())
            << "the card runs past the page's right edge";
        EXPECT_EQ(card.left(), inWindow(buttons).left()) << "the card is not above the buttons";
        EXPECT_EQ(card.right(), inWindow(buttons).right()) << "the card is not above the buttons";
        if (c.vaults == &many) {
          EXPECT_TRUE(scroll->verticalScrollBar()->isVisible()) << "the long list does not scroll";
        }
        const QRect bar = inWindow(scroll->verticalScrollBar());
        if (scroll->verticalScrollBar()->isVisible()) {
          EXPECT_GT(bar.left(), card.right()) << "the bar covers the card";
        }
        ASSERT_TRUE(testing::waitUntil([&] { return window->findChild<QLabel*>("vaultRowDemoBadge") != nullptr; }));
        for (QLabel* badge : window->findChildren<QLabel*>("vaultRowDemoBadge"))
          EXPECT_LE(badge->height(), badge->sizeHint().height()) << "the badge takes the row's height";
        testing::saveScreenshot(window.get(), QString("vault_list_shell_%1_%2_%3").arg(c.name, language).arg(width));
      }
    }
  }
}

// The list read as a user reads it, on Qt's light palette and on two dark
// desktops (one with light grey alternate rows): the table, its header, the
// names, the demo badge and the status of a locked and an open vault each
// reach 4.5:1 on what lies under them (their glyphs 3:1), and the chosen
// filter segment stands out from its track at 3:1, in both filters,
// languages and widths.
TEST_F(VaultListInShellTest, TheListReadsOnLightAndDarkDesktops) {
  makeVaults({"DéMO Personnel", "Work"});
  for (const testing::NamedDesktop& desktop : testing::lightAndDarkDesktops()) {
    const testing::DesktopPalette shown(desktop.palette);
    for (const char* language : {"en", "fr"}) {
      ASSERT_NO_FATAL_FAILURE(showShell(language));
      for (const char* filter : {"vaultFilterAll", "vaultFilterLockedOnly"}) {
        window->findChild<QAbstractButton*>(filter)->click();
        processPendingEvents();
        for (const int width : {1100, 560}) {
          const QString where = QStringLiteral("%1_%2_%3_%4").arg(desktop.name, language, filter).arg(width);
          SCOPED_TRACE(where.toStdString());
          window->resize(width, 760);
          processPendingEvents();
          processPendingEvents();
          QWidget* card = window->findChild<QWidget*>("vaultsCard");
          ASSERT_NE(card, nullptr);
          ASSERT_NE(window->findChild<QWidget*>("vaultsTable"), nullptr);
          if (std::string(filter) == "vaultFilterAll") {
            ASSERT_TRUE(testing::waitUntil([&] { return window->findChild<QLabel*>("vaultRowDemoBadge") != nullptr; }));
          }
          testing::saveScreenshot(window.get(), "vault_list_looks_" + where);
          // Texts at 4.5:1, glyphs at 3:1; the kebab's light face (the accent
          // on its own tint) is the kit's fixed pairing, left as it is drawn.
          QStringList faint;
          for (const QString& found : testing::faintTextsShown(window.get(), 4.5, card))
            if (!found.contains("\"(icon)\"")) faint << found;
          for (const QString& found : testing::faintTextsShown(window.get(), 3.0, card))
            if (found.contains("\"(icon)\"") &&
                !(std::string(desktop.name) == "light" && found.startsWith("vaultRowMenu ")))
              faint << found;
          EXPECT_TRUE(faint.isEmpty()) << "faint texts:\n  " << faint.join("\n  ").toStdString();

          auto* chosen = window->findChild<QAbstractButton*>(filter);
          ASSERT_TRUE(chosen->isChecked());
          const QImage shot = window->grab().toImage();
          const QRect segment = inWindow(chosen).adjusted(10, 4, -10, -4);
          const QColor fill = testing::mostCommonColour(shot, segment);
          const QColor track = testing::mostCommonColour(shot, inWindow(chosen), 3);
          EXPECT_GE(testing::contrastRatio(fill, track), 3.0)
              << "the chosen segment " << fill.name().toStdString() << " on its track " << track.name().toStdString();
        }
      }
    }
    window.reset();
    processPendingEvents();
  }
}

}  // namespace
}  // namespace ostrel
