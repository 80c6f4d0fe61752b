// Renders the item screen, the item pane and the panes with a realistic item
// so people can look at them; the checks are only that each view came up.

#include <gtest/gtest.h>

#include <QScrollArea>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/item/history/item_history_widget.h"
#include "app/item/item_pane.h"
#include "app/item/item_screen.h"
#include "app/item/item_widget.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/overlay_host.h"
#include "core/crypto/field_password_crypto.h"
#include "core/utils/document_maps.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "tests/app/main_screen/main_screen_window.h"
#include "tests/core/vault/vault_test_support.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;

// Makes a text field without flags; fields that are hidden, multiline or protected are written out
// where they are needed.
json::object textField(std::int64_t id, const char* label, const std::string& value) {
  return {{"id", id}, {"label", label}, {"type", "text"}, {"value", value}};
}

// Fills one vault named "Work" before each test. From there a test either pushes an ItemScreen
// into a window built by openScreen() or shows the main screen through buildMainScreen(); both
// leave the window in the member that the base fixture supplies, which is what the screenshots are
// taken of.
class ItemScreenGalleryTest : public testing::MainScreenFixture {
 protected:
  void SetUp() override {
    MainScreenFixture::SetUp();
    work = &openVault("Work");
    storeItems();
  }

  // addItem() returns the stored map, and that is where the new id is read; the maps passed in
  // carry none.
  static std::int64_t idOf(json::object& item) { return ItemWrapper(item).id(); }

  // The parent and the linked item come first because the GitHub item needs their ids, one as its
  // parent and one in linkedItemIds. The trashed laptop gives the bin pane something to show.
  void storeItems() {
    parentId = idOf(work->addItem({{"title", "Engineering"}}));
    linkedId = idOf(work->addItem({{"title", "GitHub recovery codes"}, {"iconName", "key"}}));
    idOf(work->addItem({{"title", "Staging server"}, {"tags", json::array{"work"}}}));
    work->moveItemToTrash(idOf(work->addItem({{"title", "Old laptop"}})));

    // One field for each look the page has to draw here: plain text, a hidden value, a one-time
    // code and text of several lines.
    json::array login{
        textField(11, "URL", "https://github.com/login"), textField(12, "Login", "ann.example@example.com"),
        json::object{
            {"id", 13}, {"label", "Password"}, {"type", "text"}, {"value", "correct-horse-battery"}, {"hidden", true}},
        json::object{{"id", 14},
                     {"label", "One-time code"},
                     {"type", "totp"},
                     {"value", "otpauth://totp/GitHub:ann?secret=JBFHX9CSUMMI2IFV&issuer=GitHub"}},
        json::object{{"id", 15},
                     {"label", "Notes"},
                     {"type", "text"},
                     {"multiline", true},
                     {"value",
                      "Work account.\nSSO through the company directory.\nAsk IT before changing the "
                      "recovery e-mail.\nBackup codes are in the linked item."}}};
    // The eight digits of the employee number fit the eight X of its pattern, and the team is one
    // of its own listed values. The value of a protected field is kept encrypted, so the PIN goes
    // through encryptFieldValuePlain instead of being written as text.
    json::array custom{json::object{{"id", 21},
                                    {"label", "Employee number"},
                                    {"type", "text"},
                                    {"value", "40421337"},
                                    {"textPattern", "XXXX-XXXX"}},
                       json::object{{"id", 22},
                                    {"label", "Team"},
                                    {"type", "list"},
                                    {"value", "Platform"},
                                    {"values", json::array{"Platform", "Security", "Mobile"}}},
                       json::object{{"id", 23},
                                    {"label", "Recovery PIN"},
                                    {"type", "text"},
                                    {"passwordProtected", true},
                                    {"value", encryptFieldValuePlain("4815", "pin")}},
                       json::object{{"id", 24},
                                    {"label", "Security questions"},
                                    {"type", "text"},
                                    {"multiline", true},
                                    {"value", "First pet: Rex\nCity of birth: Lyon"}}};
    // Both arrays are moved from here and must not be read afterwards.
    json::array blocks{
        json::object{{"id", 1}, {"type", "web_site"}, {"label", "Web Site"}, {"fields", std::move(login)}},
        json::object{{"id", 2}, {"type", "generic"}, {"label", "Company account"}, {"fields", std::move(custom)}}};
    // This reference leads to the vault's own map, so the edits below are made on clones and reach
    // the vault only through updateItem().
    json::object& stored = work->addItem({{"title", "GitHub"},
                                          {"iconName", "github"},
                                          {"iconColor", "ff13055a"},
                                          {"tags", json::array{"work", "dev", "2fa"}},
                                          {"linkedItemIds", json::array{linkedId}},
                                          {"fields_blocks", std::move(blocks)}},
                                         parentId);
    itemId = idOf(stored);

    // Two attachments and a few saves, so the history has several entries.
    json::object edited = utils::clone(stored);
    // addFile() is given the list of open vaults, not a single one, so the map itself has to name
    // the vault it belongs to.
    edited[doc::kVaultIdKey] = work->idHash();
    // The wrapper works on the edited map itself, so the files it adds are in what updateItem()
    // stores below.
    const ItemWrapper iw(edited);
    for (const auto& [name, text] : {std::pair{"recovery-codes.txt", "1111 2222"}, {"screenshot.png", "png"}}) {
      const auto path = dir() / name;
      std::ofstream(path) << text;
      ASSERT_TRUE(iw.addFile(path, services->controller().openVaults(), 512000));
    }
    // Milliseconds in an hour: 60 * 60 * 1000. The clock moves 50 h, 20 h, 15 min and 30 min, so
    // the item was created 70 h 45 min before the pages are drawn, and the last save lies half an
    // hour back.
    constexpr std::int64_t kHour = 3'600'000;
    services.clock.advance(50 * kHour);
    ASSERT_TRUE(work->updateItem(edited, parentId));
    services.clock.advance(20 * kHour);
    // Cloned anew from the vault, so the edit starts from what the previous save left there.
    edited = utils::clone(*work->findItem(itemId));
    edited["title"] = "GitHub (work)";
    ASSERT_TRUE(work->updateItem(edited, parentId));
    services.clock.advance(kHour / 4);
    edited = utils::clone(*work->findItem(itemId));
    // The title returns to its first value and the tags are the ones the item already has, so the
    // item looks as it did at first although it was renamed twice.
    edited["title"] = "GitHub";
    edited["tags"] = json::array{"work", "dev", "2fa"};
    ASSERT_TRUE(work->updateItem(edited, parentId));
    services.clock.advance(kHour / 2);
  }

  // Valid only after storeItems(), which sets the vault and the parent id used here.
  ParentItem parent() const { return ParentItem{"Engineering", work->idHash(), parentId}; }

  ItemScreen* openScreen(ItemOpenMode mode, const QString& language, QSize size) {
    return openScreen(itemId, mode, language, size);
  }
  // Builds a fresh window for each call. The old one is destroyed first, so a screen returned by
  // an earlier call must not be used any more. The language goes both into the settings and onto
  // the window before any page exists, and the screen is pushed over an empty root page.
  ItemScreen* openScreen(std::int64_t id, ItemOpenMode mode, const QString& language, QSize size) {
    window.reset();
    services->settings().settings()->locale = language.toStdString();
    window = std::make_unique<QWidget>();
    window->resize(size);
    AppLocalizations::install(window.get(), language);
    services->attachTo(window.get());
    OverlayHost* host = OverlayHost::ensure(window.get());
    auto* navigator = new Navigator();
    navigator->setRootPage(new QWidget);
    host->insert(navigator, OverlayLayer::Pages);
    window->show();
    json::object item = utils::clone(*work->findItem(id));
    item[doc::kVaultIdKey] = work->idHash();
    // The save callback answers false and stores nothing, so the vault stays the same from one
    // picture to the next.
    auto* itemScreen = new ItemScreen(
        ItemWrapper(item), mode, [](ItemWrapper, ParentItem) -> QCoro::Task<bool> { co_return false; }, parent(),
        "GitHub", {}, navigator);
    // The task of push() ends when the page closes, so it is captured; waiting for it here would
    // block the test.
    testing::capture(navigator->push(itemScreen));
    processPendingEvents();
    return itemScreen;
  }

  // The whole scrolling content of a tab's item page, beside the window.
  static void saveWholePage(ItemScreen* itemScreen, ItemOpenMode mode, const QString& name) {
    // The widget inside the scroll area has the height of the whole content, so its picture also
    // shows what the window cuts off. A failed check returns from this helper only, and the
    // calling test goes on.
    auto* scroll = itemScreen->page(mode)->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    testing::saveScreenshot(scroll->widget(), name);
  }

  // The options carry the item UI because the pane test expects a BottomItemViewWidget in the item
  // pane.
  MainScreen* buildMainScreen(const QString& language, QSize size) {
    return showMainScreen(size, language, MainScreen::Options{.itemUi = mainScreenItemUi()});
  }

  Vault* work = nullptr;
  std::int64_t parentId = 0;
  std::int64_t linkedId = 0;
  std::int64_t itemId = 0;
};

// Two languages, two sizes and three tabs make 12 screens, each saved once as the window and once
// as the whole page: 24 pictures.
TEST_F(ItemScreenGalleryTest, TheItemScreensTabsNarrowAndWideInEnglishAndFrench) {
  const ItemOpenMode modes[] = {ItemOpenMode::view, ItemOpenMode::edit, ItemOpenMode::history};
  // Picked by the number of the enum value, so view, edit and history must stay 0, 1 and 2 in
  // ItemOpenMode, or the pictures get the wrong names.
  const char* modeNames[] = {"view", "edit", "history"};
  for (const QString& language : {QString("en"), QString("fr")}) {
    for (const QSize size : {QSize(500, 900), QSize(1200, 900)}) {
      for (ItemOpenMode mode : modes) {
        ItemScreen* itemScreen = openScreen(mode, language, size);
        ASSERT_NE(itemScreen->page(mode), nullptr);
        const QString name = QStringLiteral("gallery_item_screen_%1_%2_%3")
                                 .arg(modeNames[static_cast<int>(mode)])
                                 .arg(size.width())
                                 .arg(language);
        testing::saveScreenshot(window.get(), name);
        saveWholePage(itemScreen, mode, name + "_whole");
      }
    }
  }
}

TEST_F(ItemScreenGalleryTest, TheWifiAndWalletQrCardsOnTheViewTab) {
  const auto field = [](std::int64_t id, const char* label, const char* value) {
    return json::object{{"id", id}, {"label", label}, {"type", "text"}, {"value", value}};
  };
  // The semicolon in the SSID is a separator in the common Wi-Fi QR text, so the code has to carry
  // it escaped.
  json::array wifi{field(31, "SSID", "Home; 5 GHz"), field(32, "Password", "correct horse"),
                   field(33, "Security type", "WPA / WPA2 / WPA3 (personal)"), field(34, "Hidden network", "No")};
  json::array wallet{field(41, "Network", "Bitcoin"), field(42, "Public address", "1BoatSLRHtKNngkdXEeobR76b6LuBD8d1")};
  json::array blocks{
      json::object{{"id", 3}, {"type", "wifi"}, {"label", "Wi-Fi"}, {"fields", std::move(wifi)}},
      json::object{{"id", 4}, {"type", "crypto_wallet"}, {"label", "Wallet"}, {"fields", std::move(wallet)}}};
  const std::int64_t id = idOf(work->addItem({{"title", "Home network"}, {"fields_blocks", std::move(blocks)}}));
  for (const QString& language : {QString("en"), QString("fr")}) {
    ItemScreen* itemScreen = openScreen(id, ItemOpenMode::view, language, QSize(700, 900));
    auto* page = itemScreen->page(ItemOpenMode::view);
    // The cards are found by object name, so a missing or renamed one fails before a picture is
    // saved.
    ASSERT_NE(page->findChild<QWidget*>("wifiBlockQrSection"), nullptr);
    ASSERT_NE(page->findChild<QWidget*>("cryptoBlockQrSection"), nullptr);
    saveWholePage(itemScreen, ItemOpenMode::view, QStringLiteral("gallery_qr_cards_%1").arg(language));
  }
}

// Two languages, two sizes and four selected nodes give 16 pictures.
TEST_F(ItemScreenGalleryTest, TheItemPaneAndTheVaultBinAndTagPanes) {
  for (const QString& language : {QString("en"), QString("fr")}) {
    for (const QSize size : {QSize(500, 900), QSize(1200, 800)}) {
      buildMainScreen(language, size);
      const QString suffix = QStringLiteral("%1_%2").arg(size.width()).arg(language);
      // An id and a vault, the pair the selection takes. The vault itself is selected with id 0,
      // the bin with a reserved id in the same vault, and a tag under kTagVault instead of a real
      // vault.
      struct Node {
        const char* name;
        std::int64_t id;
        std::int64_t vault;
      };
      const ItemListing tags = services->controller().listItemsByTags();
      // Guards the first element read just below, whose id is not known in advance.
      ASSERT_FALSE(tags.top.empty());
      const Node nodes[] = {{"item", itemId, work->idHash()},
                            {"vault", 0, work->idHash()},
                            {"bin", doc::kBinItemId, work->idHash()},
                            {"tag", tags[0].itemId(), VaultItem::kTagVault}};
      for (const Node& node : nodes) {
        // The pane follows the selection once events have run, so it is fetched only after that
        // and again for each node.
        screen->selection().update(node.id, node.vault);
        processPendingEvents();
        auto* pane = dynamic_cast<BottomItemViewWidget*>(screen->itemPaneContent());
        ASSERT_NE(pane, nullptr);
        EXPECT_NE(pane->shown(), BottomItemViewWidget::Shown::nothing) << node.name;
        testing::saveScreenshot(window.get(), QStringLiteral("gallery_pane_%1_%2").arg(node.name, suffix));
      }
    }
  }
}

}  // namespace
}  // namespace ostrel
