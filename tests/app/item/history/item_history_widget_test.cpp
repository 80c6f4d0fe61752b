/*
 * Tests the history timeline of an item against a vault saved to disk, so that the widget's text,
 * the open vault's memory and the bytes of its files can be compared. HistoryVault creates the
 * vault with one item and a given JSON history, and HistoryPage shows the widget for it in a
 * window and counts the callbacks after masking. The vault helper must be made first and outlive
 * the page, because the page reads the history from it and passes its vault to the widget. Masking
 * tests click a card's button, answer the confirmation dialog and then check the callback count,
 * the history and the files.
 */
#include "app/item/history/item_history_widget.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/navigator.h"
#include "core/crypto/encryption.h"
#include "core/vault/vault.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::UiTestWindow;
using testing::waitUntil;

// The text must hold a JSON array at its top level; parse and as_array throw on anything else.
json::array historyOf(std::string_view text) { return json::parse(text).as_array(); }

// Words are split at capitals and underscores, then put in lower case except for the first letter:
// "linkedItemIds" becomes "Linked item ids". An empty name stays empty.
TEST(ItemHistoryRows, HumanizesNames) {
  const std::pair<QString, QString> cases[] = {
      {"title", "Title"},
      {"iconName", "Icon name"},
      {"parent_id", "Parent id"},
      {"passwordProtected", "Password protected"},
      {"linkedItemIds", "Linked item ids"},
      {"default_title", "Default title"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(humanizeHistoryName(in), out) << in.toStdString();
}

// A vault on disk holding one item with the given history, open in the
// test's services as the App holds it (closing it frees it).
struct HistoryVault {
  // The Argon2id write parameters are a global setting, so the current ones are kept for the
  // destructor and the new ones are set before create. The item goes in with its history already
  // filled, and the vault is saved before the open list takes it, so disk and memory start out
  // equal. Both ids are read before the move, after which the local pointer is empty.
  explicit HistoryVault(std::string_view history) {
    saved = vaultArgon2idWriteParams();
    setVaultArgon2idWriteParams({8, 1, 1});
    folder = std::filesystem::path(dir.path().toStdString()) / "Home.ostrel";
    auto created = std::make_unique<Vault>();
    created->create(folder, "pw");
    json::object item{{"title", "Mail"}, {"history", historyOf(history)}};
    id = created->insertItemIntoTree(std::move(item), std::nullopt).at("id").to_number<std::int64_t>();
    created->save();
    idHash = created->idHash();
    services->controller().openVaultList().openVault(std::move(created));
  }
  // This body runs before the members are destroyed, so the vault is closed before QTemporaryDir
  // removes its folder. Setting the old parameters back keeps them from leaking into later tests.
  ~HistoryVault() {
    services->controller().openVaultList().closeVaults();
    setVaultArgon2idWriteParams(saved);
  }

  // Looked up at every call because reopen puts another object in the list. The result is
  // dereferenced directly, so the vault has to be open.
  Vault& vault() const { return *services->controller().openVaultList().byIdHash(idHash); }
  void close() const { services->controller().openVaultList().closeVault(idHash); }
  // Opened again from disk: another object for the same vault.
  void reopen() const {
    // The vault opened from the same folder is found under the same idHash, so vault() and
    // history() work again after this.
    auto again = std::make_unique<Vault>();
    again->open(folder, std::nullopt, "pw");
    services->controller().openVaultList().openVault(std::move(again));
  }
  // Refers into the open vault's own tree, so a test sees changes the widget makes. Do not hold
  // the reference across close or reopen.
  json::array& history() const { return vault().findItem(id)->at("history").as_array(); }
  // Joins the name and content of the regular files at all depths into one string, so that a
  // before and after comparison notices a changed, renamed, added or removed file.
  std::string fileBytes() const {
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      all += entry.path().filename().string() + ":" + s.str();
    }
    return all;
  }

  testing::TestServices services;
  Argon2idParams saved;
  QTemporaryDir dir;
  std::filesystem::path folder;
  std::int64_t id = 0;
  std::int64_t idHash = 0;
};

// Deliberately not stored in time order. The cards come out as stored entries 4, 1, 3, 0 and 2,
// the last being the one without a timestamp. Entries 3 and 4 hold the same two values in opposite
// order, which lets the masking test prove that only one of them is touched.
constexpr std::string_view kHistory = R"([
  {"timestamp": 1765000000000, "device": "Laptop", "changes": {"title": [null, "Mail"]}},
  {"timestamp": 1765300000000, "device": "  ", "changes": {"fb_order": [[1], [2]]}},
  {"device": "Phone", "changes": {"title": ["x", "y"]}},
  {"timestamp": 1765200000000, "device": "Phone", "changes": {"fields_blocks": [
    {"id": 5, "fields": [{"id": 6, "value": ["hunter2", "s3cret"]}]}]}},
  {"timestamp": 1765400000000, "changes": {"note": ["s3cret", "hunter2"]}}
])";

// Shows the widget for a HistoryVault in its own window. With withVault false the widget gets a
// null vault, the case of an item whose vault is not open.
struct HistoryPage {
  explicit HistoryPage(HistoryVault& v, bool withVault = true, const QString& language = "en")
      : window({520, 900}, language) {
    widget = new ItemHistoryWidget(ItemsHistoryWrapper(v.history()), withVault ? &v.vault() : nullptr, v.id,
                                   [this] { ++masked; });
    static_cast<void>(window.navigator->push(widget));
    processPendingEvents();
  }
  // Tests index this list as the order on screen, which holds because findChildren returns
  // siblings in the order they were added.
  QList<QWidget*> cards() const { return widget->findChildren<QWidget*>("itemHistoryEntry"); }
  QStringList texts(QWidget* in, const char* name) const {
    QStringList out;
    for (auto* l : in->findChildren<QLabel*>(name)) out << l->text();
    return out;
  }
  ModalLayer* dialog() const { return qobject_cast<ModalLayer*>(window.host->topEntry(OverlayLayer::Dialogs)); }
  // Waits for the dialog, since it may open only after events have run. A failed ASSERT leaves
  // just this helper: the test is marked as failed, but the caller goes on with its next line.
  void answer(bool confirm) {
    ASSERT_TRUE(waitUntil([&] { return window.window->findChild<QWidget*>("confirmationDialog") != nullptr; }));
    auto* button = window.window->findChild<QPushButton*>(confirm ? "ostrelDialogConfirm" : "ostrelDialogCancel");
    ASSERT_NE(button, nullptr);
    button->click();
  }

  UiTestWindow window;
  ItemHistoryWidget* widget = nullptr;
  int masked = 0;
};

TEST(ItemHistoryWidget, ShowsEntriesNewestFirstWithTheirChanges) {
  HistoryVault v(kHistory);
  HistoryPage page(v);
  const auto cards = page.cards();
  ASSERT_EQ(cards.size(), 5);
  // Newest first; the entry without a timestamp last.
  EXPECT_EQ(page.texts(cards[0], "itemHistoryName"), QStringList{"Note"});
  // A change of fb_order is shown as one snapshot line instead of its raw lists.
  EXPECT_EQ(page.texts(cards[1], "itemHistorySnapshot"), QStringList{"Snapshot saved"});
  EXPECT_TRUE(page.texts(cards[1], "itemHistoryDevice").isEmpty());  // blank device
  // The change sits two levels down, in a field inside a block, and is still listed with its old
  // and new value.
  EXPECT_EQ(page.texts(cards[2], "itemHistoryValue"), QStringList{"hunter2 → s3cret"});
  EXPECT_EQ(page.texts(cards[3], "itemHistoryDevice"), QStringList{"Laptop"});
  EXPECT_EQ(page.texts(cards[4], "itemHistoryDate"), QStringList{"—"});
  // The age label exists but is hidden. isVisibleTo asks about the label relative to its card, so
  // the answer does not depend on the window being shown.
  EXPECT_FALSE(cards[4]->findChild<QLabel*>("itemHistoryAge")->isVisibleTo(cards[4]));
  // Without a timestamp nothing can be masked.
  EXPECT_EQ(cards[4]->findChild<QToolButton*>("itemHistoryMask"), nullptr);
  EXPECT_NE(cards[0]->findChild<QToolButton*>("itemHistoryMask"), nullptr);
  // A property that does not exist reads as false. Each name is therefore also expected to be true
  // once, on the first or the last card, which shows that it is really set.
  const auto rail = [&](int i, const char* p) {
    return cards[i]->findChild<QWidget*>("itemHistoryRail")->property(p).toBool();
  };
  EXPECT_FALSE(rail(0, "lineAbove"));
  EXPECT_TRUE(rail(0, "lineBelow"));
  EXPECT_TRUE(rail(4, "lineAbove"));
  EXPECT_FALSE(rail(4, "lineBelow"));
  EXPECT_TRUE(testing::saveScreenshot(page.window.window.get(), "item_history_en"));
}

TEST(ItemHistoryWidget, EmptyHistoryAndNoOpenVault) {
  HistoryVault empty("[]");
  HistoryPage page(empty);
  EXPECT_NE(page.widget->findChild<QWidget*>("itemHistoryEmpty"), nullptr);
  EXPECT_TRUE(testing::saveScreenshot(page.window.window.get(), "item_history_empty"));

  // The first helper is still alive here, so this one saves the lowered parameters and sets those
  // back. The original ones return when the first is destroyed, which happens last.
  HistoryVault v(kHistory);
  HistoryPage closed(v, false, "fr");
  // The entries have timestamps, yet without a vault to write to no mask button is offered.
  EXPECT_EQ(closed.widget->findChild<QToolButton*>("itemHistoryMask"), nullptr);
  EXPECT_TRUE(testing::saveScreenshot(closed.window.window.get(), "item_history_fr"));
}

TEST(ItemHistoryWidget, NamesTheCommonAttributesInTheWindowsLanguage) {
  HistoryVault v(R"([{"timestamp": 1765000000000, "changes": {"title": ["a", "b"], "fields_blocks": [
    {"id": 5, "label": [null, "Login"], "fields": [
      {"id": 6, "label": ["User", "Name"], "value": ["x", "y"], "type": ["text", "password"],
       "values": [["a"], ["a", "b"]], "passwordProtected": [false, true]}]}]}}])");
  // Names follow the nesting: the title, the block's label, then the five attributes of its field.
  // An attribute without a translation keeps the humanized English name, as "Password protected"
  // does in the French row.
  const std::pair<QString, QStringList> cases[] = {
      {"en", {"Title", "Label", "Label", "Value", "Type", "Values", "Password protected"}},
      {"fr", {"Titre", "Libellé", "Libellé", "Valeur", "Type", "Valeurs", "Password protected"}},
  };
  for (const auto& [language, names] : cases) {
    // Made inside its screen, as the item screen makes it.
    UiTestWindow window({520, 900}, language);
    // Unlike HistoryPage, which builds the widget without a parent and pushes it afterwards, this
    // puts the screen into the window first and then builds the widget under it.
    auto* screen = new QWidget;
    auto* column = new QVBoxLayout(screen);
    static_cast<void>(window.navigator->push(screen));
    processPendingEvents();
    auto* widget = new ItemHistoryWidget(
        ItemsHistoryWrapper(v.history()), &v.vault(), v.id, [] {}, screen);
    column->addWidget(widget);
    processPendingEvents();
    QStringList shown;
    for (auto* label : widget->findChildren<QLabel*>("itemHistoryName")) shown << label->text();
    EXPECT_EQ(shown, names) << language.toStdString();
    for (const int width : {1100, 560}) {
      window.window->resize(width, 760);
      processPendingEvents();
      EXPECT_TRUE(
          testing::saveScreenshot(window.window.get(), QString("item_history_names_%1_%2").arg(language).arg(width)));
    }
  }
}

// A move records the folder's stored title and its raw id. The timeline
// names the folders only (the id means nothing to a user), and the Bin by its
// id, since its stored title is English in every language.
TEST(ItemHistoryWidget, AMoveShowsFolderNamesOnlyAndTheBinInTheWindowsLanguage) {
  HistoryVault v(R"([
    {"timestamp": 1764900000000, "changes": {"parent": ["Home", "Work"], "parent_id": [1215101822, 7]}},
    {"timestamp": 1765000000000, "changes": {"parent": ["Work", "Bin"], "parent_id": [7, -1]}},
    {"timestamp": 1765100000000, "changes": {"parent": ["Bin", "Home"], "parent_id": [-1, 1215101822]}},
    {"timestamp": 1765150000000, "changes": {"parent": ["Home", null], "parent_id": [1215101822, null]}},
    {"timestamp": 1765200000000, "changes": {"parent": ["[masked]", "Bin"], "parent_id": [-1, 9]}}])");
  // Where the new side is null, as in the fourth move, only the old name is shown, with no arrow:
  // "Folder: Home". In the fifth move the old id is -1, but the masked title wins over the Bin's
  // name.
  const std::pair<QString, QStringList> cases[] = {
      // Newest first, one row a move; a masked title stays masked, a folder
      // that is not the Bin keeps its title even when it is called "Bin".
      {"en",
       {"Folder: [masked] → Bin", "Folder: Home", "Folder: Bin → Home", "Folder: Work → Bin", "Folder: Home → Work"}},
      {"fr",
       {"Dossier: [masked] → Bin", "Dossier: Home", "Dossier: Corbeille → Home", "Dossier: Work → Corbeille",
        "Dossier: Home → Work"}},
  };
  for (const auto& [language, moves] : cases) {
    // Made inside its screen, as the item screen makes it.
    UiTestWindow window({520, 900}, language);
    auto* screen = new QWidget;
    auto* column = new QVBoxLayout(screen);
    static_cast<void>(window.navigator->push(screen));
    processPendingEvents();
    auto* widget = new ItemHistoryWidget(
        ItemsHistoryWrapper(v.history()), &v.vault(), v.id, [] {}, screen);
    column->addWidget(widget);
    processPendingEvents();
    QStringList shown;
    // Rows are collected card by card, so a card that listed parent_id as a second row would make
    // the list longer than expected.
    for (auto* card : widget->findChildren<QWidget*>("itemHistoryEntry")) {
      for (auto* row : card->findChildren<QWidget*>("itemHistoryAttribute"))
        shown << row->findChild<QLabel*>("itemHistoryName")->text() + ": " +
                     row->findChild<QLabel*>("itemHistoryValue")->text();
    }
    EXPECT_EQ(shown, moves) << language.toStdString();
    // None of the folder titles contains these numbers, so a match can only come from an id that
    // reached the screen.
    for (const QString& row : shown)
      EXPECT_FALSE(row.contains("1215101822") || row.contains("-1")) << row.toStdString();
    EXPECT_TRUE(testing::saveScreenshot(window.window.get(), "item_history_moves_" + language));
  }
}

TEST(ItemHistoryWidget, ALongUnbrokenValueKeepsTheCardAndItsMaskButtonInANarrowWindow) {
  // With no space in 400 characters there is no word boundary to wrap at, and a label insisting on
  // its full width would push the card and its button past the right edge.
  const std::string sealed(400, 'x');
  HistoryVault v(R"([{"timestamp": 1765000000000, "device": "Laptop", "changes": {"value": [null, ")" + sealed +
                 R"("]}}])");
  HistoryPage page(v);
  page.window.window->resize(360, 600);
  processPendingEvents();
  auto* list = page.widget->findChild<QScrollArea*>("itemHistoryList");
  ASSERT_NE(list, nullptr);
  const QWidget* viewport = list->viewport();
  for (const char* name : {"itemHistoryCard", "itemHistoryMask", "itemHistoryAge"}) {
    auto* shown = page.widget->findChild<QWidget*>(name);
    ASSERT_NE(shown, nullptr) << name;
    // A widget's position is relative to its own parent, so it is mapped to the viewport before
    // the right edges are compared.
    const QRect box(shown->mapTo(viewport, QPoint(0, 0)), shown->size());
    EXPECT_LE(box.right(), viewport->width()) << name;
  }
}

TEST(ItemHistoryWidget, MaskingReplacesOneChangeAndSavesIt) {
  HistoryVault v(kHistory);
  HistoryPage page(v);
  const std::string before = v.fileBytes();
  // The field value change of the entry at 2000 (third card).
  auto* button = page.cards()[2]->findChild<QToolButton*>("itemHistoryMask");
  button->click();
  page.answer(true);
  ASSERT_TRUE(waitUntil([&] { return page.masked == 1; }));
  const std::string history = json::serialize(v.history());
  // Both the old and the new value are replaced; masking one side would leave the other readable.
  EXPECT_NE(history.find(R"("value":["[masked]","[masked]"])"), std::string::npos) << history;
  // The other entry holding the same values keeps them.
  EXPECT_NE(history.find(R"("note":["s3cret","hunter2"])"), std::string::npos) << history;
  EXPECT_NE(v.fileBytes(), before);

  // Reopened from disk, the mask is there.
  Vault reopened;
  // A separate object outside the open list, so what it holds can only have come from the files.
  reopened.open(v.folder, std::nullopt, "pw");
  EXPECT_NE(json::serialize(reopened.findItem(v.id)->at("history")).find("[masked]"), std::string::npos);
}

TEST(ItemHistoryWidget, MaskingTheLaterOfTwoSavesInOneMillisecondMasksThatOne) {
  // Equal timestamps mean the time alone cannot identify an entry. A lookup that stopped at the
  // first match would mask "Bank → Mail" instead.
  HistoryVault v(R"([
    {"timestamp": 1765000000000, "changes": {"title": ["Bank", "Mail"]}},
    {"timestamp": 1765000000000, "changes": {"title": ["Mail", "Post"]}}
  ])");
  HistoryPage page(v);
  QToolButton* button = nullptr;
  // The card is found by its text, so the test does not depend on how entries with equal times are
  // ordered.
  for (QWidget* card : page.cards())
    if (page.texts(card, "itemHistoryValue") == QStringList{"Mail → Post"})
      button = card->findChild<QToolButton*>("itemHistoryMask");
  ASSERT_NE(button, nullptr);
  button->click();
  page.answer(true);
  ASSERT_TRUE(waitUntil([&] { return page.masked == 1; }));
  // These indexes are positions in the stored history: the first entry must be untouched and the
  // second masked on both sides.
  EXPECT_EQ(v.history()[0].at("changes").at("title"), (json::array{"Bank", "Mail"}));
  EXPECT_EQ(v.history()[1].at("changes").at("title"), (json::array{"[masked]", "[masked]"}));
}

TEST(ItemHistoryWidget, CancelOrAFailedSaveChangesNothing) {
  HistoryVault v(kHistory);
  HistoryPage page(v);
  const std::string before = v.fileBytes();
  const std::string history = json::serialize(v.history());

  page.cards()[0]->findChild<QToolButton*>("itemHistoryMask")->click();
  page.answer(false);
  // Nothing is expected to happen, so there is no condition to wait for; events are run to give a
  // wrong change the chance to show.
  processPendingEvents();
  EXPECT_EQ(json::serialize(v.history()), history);

  // A vault that cannot save: the failure is shown and memory matches disk.
  v.vault().setBusy(true);
  // Confirmed this time, so the mask gets as far as saving. When that fails, the history in memory
  // must read as before, or the next successful save would write the mask after all.
  page.cards()[0]->findChild<QToolButton*>("itemHistoryMask")->click();
  page.answer(true);
  processPendingEvents();
  EXPECT_EQ(page.masked, 0);
  EXPECT_EQ(json::serialize(v.history()), history);
  EXPECT_EQ(v.fileBytes(), before);
  EXPECT_TRUE(waitUntil([&] { return page.window.window->findChild<QWidget*>("ostrelToast") != nullptr; }));
}

TEST(ItemHistoryWidget, MaskOfAnItemTheVaultDoesNotHoldFails) {
  HistoryVault v(kHistory);
  UiTestWindow window({520, 600});
  int masked = 0;
  // The widget takes its entries separately from the item id, so the cards and buttons appear
  // although nothing was inserted under v.id + 1. HistoryPage always passes the right id, so the
  // window is built by hand here.
  auto* widget = new ItemHistoryWidget(ItemsHistoryWrapper(v.history()), &v.vault(), v.id + 1, [&] { ++masked; });
  static_cast<void>(window.navigator->push(widget));
  processPendingEvents();
  const std::string before = v.fileBytes();
  widget->findChild<QToolButton*>("itemHistoryMask")->click();
  ASSERT_TRUE(waitUntil([&] { return window.window->findChild<QWidget*>("confirmationDialog") != nullptr; }));
  window.window->findChild<QPushButton*>("ostrelDialogConfirm")->click();
  processPendingEvents();
  EXPECT_EQ(masked, 0);
  EXPECT_EQ(v.fileBytes(), before);
}

// The vault goes while the question is open (auto-lock, the vault list's
// Close, a sync replacing it): the answer finds it again by its id, or says
// it is gone and writes nothing.
TEST(ItemHistoryWidget, AVaultClosedWhileTheMaskQuestionIsOpenIsLookedUpAgain) {
  // Each row tells whether the vault is opened again before the answer and whether the mask is
  // then expected to go through.
  struct Case {
    const char* name;
    bool reopen;
    bool masks;
  };
  const Case cases[] = {
      {"closed", false, false},
      {"closed and opened again", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryVault v(kHistory);
    HistoryPage page(v);
    const std::string before = v.fileBytes();
    page.cards()[0]->findChild<QToolButton*>("itemHistoryMask")->click();
    ASSERT_TRUE(waitUntil([&] { return page.window.window->findChild<QWidget*>("confirmationDialog") != nullptr; }));
    // Closing frees the vault the widget was given. Even after reopen that object is gone and
    // another one stands in the list, so the answer has to find the vault by its id and not
    // through the old pointer.
    v.close();
    if (c.reopen) v.reopen();
    page.answer(true);
    if (c.masks) {
      ASSERT_TRUE(waitUntil([&] { return page.masked == 1; }));
      EXPECT_NE(json::serialize(v.history()).find("[masked]"), std::string::npos);
      EXPECT_NE(v.fileBytes(), before);
    } else {
      // With the vault closed there is no history in memory to read, so the unchanged files and
      // the callback count serve as the proof.
      ASSERT_TRUE(waitUntil([&] { return !testing::shownToastText().isEmpty(); }));
      EXPECT_EQ(testing::shownToastText(), "The vault was closed in the meantime. Nothing was changed.");
      EXPECT_EQ(page.masked, 0);
      EXPECT_EQ(v.fileBytes(), before);
    }
    // Takes the toast down so that the next case does not start with this one's message on screen.
    hideOstrelToast();
  }
}

}  // namespace
}  // namespace ostrel
