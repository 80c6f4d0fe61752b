#include "app/item/item_pane.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>
#include <memory>
#include <string>

#include "app/item/item_screen.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/screens/main/item_pane_frame.h"
#include "app/ui/screens/main/selected_item_notifier.h"
#include "app/ui/screens/main/tree_pane_header.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "tests/core/vault/vault_test_support.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"

namespace ostrel {
namespace {

using Shown = BottomItemViewWidget::Shown;
using testing::capture;
using testing::processPendingEvents;
using testing::waitUntil;

// The main screen as the App builds it, with the App's item layer.
class ItemPaneTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    services->load();
  }
  void TearDown() override {
    window.reset();
    services->controller().openVaultList().closeVaults();
    TempDirTest::TearDown();
  }

  void build(const QString& language = "en", QSize size = {1000, 700}) {
    window = std::make_unique<QWidget>();
    window->resize(size);
    AppLocalizations::install(window.get(), language);
    services->attachTo(window.get());
    OverlayHost* host = OverlayHost::ensure(window.get());
    auto* navigator = new Navigator();
    screen = new MainScreen(window.get(), MainScreen::Options{.itemUi = mainScreenItemUi()});
    navigator->setRootPage(screen);
    host->insert(navigator, OverlayLayer::Pages);
    window->show();
    processPendingEvents();
  }
  Vault& openVault(const std::string& name) {
    auto vault = std::make_unique<Vault>(services->vaultContext());
    vault->create(dir() / "Vaults" / (name + ".ostrel"), "pw");
    Vault* raw = vault.get();
    services->controller().openVaultList().openVault(std::move(vault));
    return *raw;
  }
  static std::int64_t add(Vault& vault, json::object item) { return ItemWrapper(vault.addItem(std::move(item))).id(); }
  BottomItemViewWidget* pane() const { return dynamic_cast<BottomItemViewWidget*>(screen->itemPaneContent()); }
  void select(std::int64_t id, std::int64_t vaultIdHash) {
    screen->selection().update(id, vaultIdHash);
    processPendingEvents();
  }

  testing::TestServices services;
  std::unique_ptr<QWidget> window;
  MainScreen* screen = nullptr;
};

TEST_F(ItemPaneTest, TheSelectedNodeDecidesThePaneAndOnlyItemsOutsideTheBinHaveAPin) {
  Vault& work = openVault("Work");
  const std::int64_t mail = add(work, {{"title", "Mail"}, {"tags", json::array{"web"}}});
  const std::int64_t old = add(work, {{"title", "Old"}});
  work.moveItemToTrash(old);
  build();
  ASSERT_NE(pane(), nullptr);
  ASSERT_EQ(screen->itemPane()->content(), pane());

  struct Case {
    const char* name;
    VaultItem address;
    Shown shown;
    bool pin;
  };
  const ItemListing tags = services->controller().listItemsByTags();
  ASSERT_FALSE(tags.top.empty());
  const std::int64_t tagId = tags[0].itemId();
  const Case cases[] = {
      {"item", {mail, work.idHash()}, Shown::item, true},
      {"item in the Bin", {old, work.idHash()}, Shown::item, false},
      {"Bin", {doc::kBinItemId, work.idHash()}, Shown::trash, false},
      {"vault root", {0, work.idHash()}, Shown::vault, false},
      {"tag", {tagId, VaultItem::kTagVault}, Shown::tag, false},
      {"nothing", {0, 0}, Shown::nothing, false},
  };
  for (const Case& c : cases) {
    select(c.address.itemId.value_or(0), c.address.vaultIdHash);
    EXPECT_EQ(pane()->shown(), c.shown) << c.name;
    EXPECT_EQ(pane()->pinButton() != nullptr, c.pin) << c.name;
  }

  select(mail, work.idHash());
  ASSERT_EQ(pane()->shown(), Shown::item);
  const std::int64_t hash = work.idHash();
  services->controller().openVaultList().closeVault(hash);
  screen->selection().update(mail, hash);  // the next rebuild
  processPendingEvents();
  EXPECT_EQ(pane()->shown(), Shown::nothing);
}

TEST_F(ItemPaneTest, ThePaneFollowsTheSelectionOnlyAfterTheCurrentEvent) {
  Vault& work = openVault("Work");
  const std::int64_t a = add(work, {{"title", "A"}});
  const std::int64_t b = add(work, {{"title", "B"}});
  build();
  select(a, work.idHash());
  ASSERT_EQ(pane()->shownItem()->id(), a);
  screen->selection().update(b, work.idHash());
  EXPECT_EQ(pane()->shownItem()->id(), a);
  processPendingEvents();
  EXPECT_EQ(pane()->shownItem()->id(), b);
}

TEST_F(ItemPaneTest, PinningFlipsAFreshCopyOfTheStoredItemWithoutAHistoryEntry) {
  Vault& work = openVault("Work");
  const std::int64_t mail = add(work, {{"title", "Mail"}});
  build();
  select(mail, work.idHash());
  ASSERT_NE(pane()->pinButton(), nullptr);
  EXPECT_EQ(pane()->pinButton()->toolTip(), "Pin item");

  // Stored meanwhile (another screen, a sync): the shown copy is older.
  json::object renamed = *work.getItem(mail);
  renamed["title"] = "Mail renamed";
  work.updateItem(renamed);
  const std::size_t history = ItemWrapper(*work.findItem(mail)).history().size();
  const std::int64_t key = screen->treeKey();

  capture(pane()->togglePinned());
  ASSERT_TRUE(waitUntil([&] { return screen->treeKey() != key; }));
  const ItemWrapper stored(*work.findItem(mail));
  EXPECT_TRUE(stored.isPinned());
  EXPECT_EQ(stored.title(), "Mail renamed");
  EXPECT_EQ(stored.history().size(), history);
  EXPECT_EQ(pane()->pinButton()->toolTip(), "Unpin item");

  QTest::mouseClick(pane()->pinButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !ItemWrapper(*work.findItem(mail)).isPinned(); }));
  EXPECT_FALSE(ItemWrapper(*work.findItem(mail)).object().contains("pinned"));
}

TEST_F(ItemPaneTest, TheTreeSearchReachesTheFindOnceAFrameWithTheNewestText) {
  openVault("Work");
  build();
  EXPECT_EQ(pane()->findQuery(), "");
  pane()->setListSearchText("ma");
  pane()->setListSearchText("mai");
  pane()->setListSearchText("mail");
  EXPECT_EQ(pane()->findQuery(), "");
  processPendingEvents();
  EXPECT_EQ(pane()->findQuery(), "mail");
  screen->header()->searchField()->setText("bank");
  processPendingEvents();
  EXPECT_EQ(pane()->findQuery(), "bank");
}

TEST_F(ItemPaneTest, ScreenshotsOfTheMainScreenWithAnItemInThePane) {
  Vault& work = openVault("Work");
  const std::int64_t mail = add(work, {{"title", "Mail"}, {"pinned", true}});
  for (const QString& language : {QString("en"), QString("fr")}) {
    build(language);
    select(mail, work.idHash());
    ASSERT_EQ(pane()->shown(), Shown::item);
    EXPECT_EQ(pane()->pinButton()->toolTip(), language == "fr" ? "Désépingler l'élément" : "Unpin item");
    testing::saveScreenshot(window.get(), "main_screen_item_pane_" + language);
  }
}

}  // namespace
}  // namespace ostrel
