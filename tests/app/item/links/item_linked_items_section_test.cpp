/*
 * Runs the linked-items card of an item against a real vault in a test window. The fixture fills
 * the vault and opens it through the controller. The tests then put link ids on the shared item,
 * build a card with section() and drive it through its rows, buttons or direct calls. Results are
 * read back from the row labels, the item's id list, a counter bumped by the card's change
 * callback, and a recording main screen. Picker and dialog work runs as coroutines, so those tests
 * wait for completion before they check anything.
 */
#include "app/item/links/item_linked_items_section.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/item/search/item_text_search.h"
#include "core/vault/vault.h"
#include "tests/core/vault/vault_test_support.h"
#include "tests/support/qt_wait.h"
#include "tests/support/recording_main_screen.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::processPendingEvents;
using testing::RecordingMainScreen;
using testing::waitUntil;

// Top / Sub / Target, an Other item, and an item that links to them.
class LinkedItemsSectionTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    auto owned = std::make_unique<Vault>(services->vaultContext());
    owned->create(dir() / "Vaults" / "work.ostrel", "pw");
    // Kept as a raw pointer because ownership moves to the open vault list at the end of the
    // set-up. It is valid only until TearDown closes the vaults.
    vault = owned.get();
    top = add("Top", std::nullopt);
    sub = add("Sub", top);
    target = add("Target", sub);
    other = add("Other", std::nullopt);
    self = add("Passport", std::nullopt);
    services->controller().openVaultList().openVault(std::move(owned));
    item = ItemWrapper::owning(*vault->getItem(self));
    services->attachTo(w.window.get());
  }
  void TearDown() override {
    // The vaults close before the base class tears down, since the vault file lives under its
    // directory.
    services->controller().openVaultList().closeVaults();
    TempDirTest::TearDown();
  }
  std::int64_t add(const std::string& title, std::optional<std::int64_t> parent) {
    return ItemWrapper(vault->addItem({{"title", title}}, parent)).id();
  }
  ItemLinkedItemsSection* section(ItemOpenMode mode, Vault* in = nullptr) {
    // A null vault argument falls back to the fixture's vault, so a card without a vault has to be
    // constructed directly. Tests that build several cards in a loop delete each one first, so
    // that they don't pile up on the same spot of the page.
    auto* made = new ItemLinkedItemsSection(
        item, mode, [this] { ++changes; }, in ? in : vault, w.rootPage);
    made->setGeometry(20, 20, 560, 300);
    made->show();
    processPendingEvents();
    return made;
  }
  // Keeps row order, so comparing the result checks the order of the links as well as their text.
  QStringList labels(ItemLinkedItemsSection* s) const {
    QStringList out;
    for (LinkedItemRow* row : s->rows()) out << row->label()->text();
    return out;
  }

  testing::TestServices services;
  testing::UiTestWindow w{{600, 340}};
  Vault* vault = nullptr;
  std::int64_t top = 0, sub = 0, target = 0, other = 0, self = 0;
  ItemWrapper item = ItemWrapper::owning(json::object{});
  int changes = 0;
};

TEST_F(LinkedItemsSectionTest, RowsReadThePathOrUnavailableAndTheControlsFollowTheMode) {
  // 987654 matches no item in the vault and stands for a broken link. Target lies in Sub, which
  // lies in Top, so its row reads "Top/Sub — Target", while Top has no parent and shows its bare
  // title.
  item.setLinkedItemIds({target, 987654, top});
  struct Case {
    ItemOpenMode mode;
    // One flag per row, in link order. The broken link in the middle has no button in view mode
    // but has one in edit mode, where it can still be removed; history mode gives no row a button.
    std::vector<bool> trailing;
  };
  for (const Case& c : {Case{ItemOpenMode::view, {true, false, true}}, Case{ItemOpenMode::edit, {true, true, true}},
                        Case{ItemOpenMode::history, {false, false, false}}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    auto* s = section(c.mode);
    EXPECT_EQ(labels(s), (QStringList{"Top/Sub — Target", "(unavailable)", "Top"}));
    std::vector<bool> trailing;
    for (LinkedItemRow* row : s->rows()) trailing.push_back(row->trailingButton() != nullptr);
    EXPECT_EQ(trailing, c.trailing);
    EXPECT_FALSE(s->rows()[1]->available());
    EXPECT_EQ(s->addButton() != nullptr, c.mode == ItemOpenMode::edit);
    delete s;
  }
}

// The Bin's stored title is English: a link to an item in it names the Bin in
// the window's language.
TEST_F(LinkedItemsSectionTest, ALinkIntoTheBinNamesItInTheWindowsLanguage) {
  vault->moveItemToTrash(other);
  // Target is the control: its label must stay the same in both languages while the Bin's name
  // changes.
  item.setLinkedItemIds({other, target});
  for (const auto& [language, first] :
       {std::pair<QString, QString>{"en", "Bin — Other"}, {"fr", "Corbeille — Other"}}) {
    // The language is installed before the card is built, so the row labels are made with it in
    // place.
    AppLocalizations::install(w.window.get(), language);
    auto* s = section(ItemOpenMode::view);
    EXPECT_EQ(labels(s), (QStringList{first, "Top/Sub — Target"})) << language.toStdString();
    delete s;
  }
}

TEST_F(LinkedItemsSectionTest, TheCardIsLeftOutOnlyInViewModeWithoutLinks) {
  EXPECT_FALSE(ItemLinkedItemsSection::isShown(item, ItemOpenMode::view));
  EXPECT_TRUE(ItemLinkedItemsSection::isShown(item, ItemOpenMode::edit));
  auto* s = section(ItemOpenMode::edit);
  s->setLinkedItemPicker([](QWidget*, ItemWrapper) -> QCoro::Task<std::optional<std::int64_t>> { co_return 1; });
  EXPECT_TRUE(s->rows().empty());
  ASSERT_NE(s->addButton(), nullptr);
  EXPECT_EQ(s->addButton()->text(), "+ Link to another item");
  EXPECT_TRUE(s->addButton()->isVisible());
  // A single link is enough to turn the view mode answer from false to true.
  item.addLinkedItemId(other);
  EXPECT_TRUE(ItemLinkedItemsSection::isShown(item, ItemOpenMode::view));
}

TEST_F(LinkedItemsSectionTest, RemoveTakesTheIdOffAndReportsEvenForAnUnavailableLink) {
  item.setLinkedItemIds({987654, other});
  auto* s = section(ItemOpenMode::edit);
  // Row 0 is the broken link, and its trailing button in edit mode removes it, leaving only Other.
  s->rows()[0]->trailingButton()->click();
  EXPECT_EQ(item.linkedItemIds(), (std::vector<std::int64_t>{other}));
  EXPECT_EQ(changes, 1);
  s->removeLink(987654);  // already gone: still reported
  EXPECT_EQ(changes, 2);
}

TEST_F(LinkedItemsSectionTest, AddingAppendsAChosenIdOnceAndNeverTheItemItself) {
  item.setLinkedItemIds({top});
  auto* s = section(ItemOpenMode::edit);
  // One answer per round: the first Other is appended, the second is a duplicate, then comes the
  // item itself, and the last means nothing was chosen. The list goes from {top} to {top, other}
  // and stays there.
  std::vector<std::optional<std::int64_t>> answers{other, other, self, std::nullopt};
  int asked = 0;
  // The lambda captures by reference, so the answers and the counter must outlive every picker
  // call; both live until the test ends.
  s->setLinkedItemPicker([&](QWidget*, ItemWrapper forItem) -> QCoro::Task<std::optional<std::int64_t>> {
    EXPECT_EQ(forItem.id(), self);
    co_return answers[static_cast<std::size_t>(asked++)];
  });
  for (int i = 0; i < 4; ++i) {
    auto added = capture(s->addLink());
    // Each round finishes before the next starts, so the duplicate check sees the id added before
    // it.
    ASSERT_TRUE(waitUntil([&] { return added->done; }));
  }
  EXPECT_EQ(asked, 4);
  EXPECT_EQ(item.linkedItemIds(), (std::vector<std::int64_t>{top, other}));
  EXPECT_EQ(changes, 1);  // only the one that was added
}

TEST_F(LinkedItemsSectionTest, TheAddButtonAsksTheLinkedItemDialogForTheItem) {
  auto* s = section(ItemOpenMode::edit);
  // No picker is set here, so addLink() brings up the real dialog. The call is captured rather
  // than awaited, because the test itself has to close the dialog for it to finish.
  auto added = capture(s->addLink());
  QWidget* dialog = nullptr;
  // The assignment inside the condition keeps the dialog pointer for use after the wait.
  ASSERT_TRUE(waitUntil([&] { return (dialog = w.window->findChild<QWidget*>("linkedItemDlg")) != nullptr; }));
  auto* close = dialog->findChild<QPushButton*>("itemPickerClose");
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(close, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return added->done; }));
  EXPECT_TRUE(item.linkedItemIds().empty());
  EXPECT_EQ(changes, 0);
}

TEST_F(LinkedItemsSectionTest, ShowInMainViewSelectsTheTargetAndGoesBackOnlyWhereItCan) {
  RecordingMainScreen main;
  // The recorder is attached before any click, so that selections land in its list.
  services->controllerKeys().mainScreenKey()->attach(&main, &main);
  item.setLinkedItemIds({target, 987654});
  // Inside a screen of its own navigator holding a single route: it stays.
  auto* s = section(ItemOpenMode::view);
  s->rows()[0]->trailingButton()->click();
  ASSERT_EQ(main.selected.size(), 1u);
  EXPECT_EQ(main.selected[0], (VaultItem{target, vault->idHash()}));
  EXPECT_EQ(w.navigator->depth(), 1);
  s->switchToLinkedItem(987654);  // unavailable: nothing
  EXPECT_EQ(main.selected.size(), 1u);

  // Pushed over the main route: the page goes back one route.
  auto* page = new QWidget();
  // This card sits on a page of its own and has an empty change callback, as only navigation
  // matters here.
  auto* pushed = new ItemLinkedItemsSection(item, ItemOpenMode::view, {}, vault, page);
  auto shown = capture(w.navigator->push(page));
  processPendingEvents();
  ASSERT_EQ(w.navigator->depth(), 2);
  pushed->switchToLinkedItem(target);
  EXPECT_EQ(main.selected.size(), 2u);
  // The selection is already recorded when the call returns, but the route may take a while to go,
  // so the depth is waited for.
  ASSERT_TRUE(waitUntil([&] { return w.navigator->depth() == 1; }));
}

TEST_F(LinkedItemsSectionTest, AClickOnAnAvailableLinkInViewModeOpensItOverThePage) {
  RecordingMainScreen main;
  services->controllerKeys().mainScreenKey()->attach(&main, &main);
  item.setLinkedItemIds({target, 987654});
  for (ItemOpenMode mode : {ItemOpenMode::view, ItemOpenMode::edit, ItemOpenMode::history}) {
    auto* s = section(mode);
    // Clicks the row itself rather than its trailing button. Two rows in three modes make six
    // clicks, and only the one on Target in view mode may open anything.
    for (LinkedItemRow* row : s->rows()) QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, row->height() / 2));
    delete s;
  }
  ASSERT_EQ(main.opened.size(), 1u);
  EXPECT_EQ(main.opened[0].first, (VaultItem{target, vault->idHash()}));
  EXPECT_EQ(main.opened[0].second, ItemOpenMode::view);
  EXPECT_EQ(w.navigator->depth(), 1);  // the page stays
}

TEST_F(LinkedItemsSectionTest, WithoutItsVaultEveryLinkIsUnavailable) {
  item.setLinkedItemIds({target});
  // Built directly, since section() would replace the null vault with the fixture's. Target exists
  // in the open vault, yet its row must read as unavailable and have no button.
  ItemLinkedItemsSection closed(item, ItemOpenMode::view, {}, nullptr);
  EXPECT_EQ(closed.labelForLinkedId(target), "(unavailable)");
  EXPECT_EQ(closed.rows()[0]->trailingButton(), nullptr);
}

TEST_F(LinkedItemsSectionTest, Screenshots) {
  item.setLinkedItemIds({target, 987654, other});
  for (const QString language : {"en", "fr"}) {
    AppLocalizations::install(w.window.get(), language);
    for (ItemOpenMode mode : {ItemOpenMode::view, ItemOpenMode::edit}) {
      auto* s = section(mode);
      s->setLinkedItemPicker([](QWidget*, ItemWrapper) -> QCoro::Task<std::optional<std::int64_t>> { co_return {}; });
      // section() gives the card a fixed height of 300; this fits it to its content for the
      // current language and mode.
      s->resize(560, s->sizeHint().height());
      processPendingEvents();
      // Two languages and two modes give four images, with names such as item_links_view_en.
      testing::saveScreenshot(w.window.get(),
                              QString("item_links_%1_%2").arg(mode == ItemOpenMode::view ? "view" : "edit", language));
      delete s;
    }
  }
}

}  // namespace
}  // namespace ostrel
