/*
 * Drives ItemScreen in a real window: a screen is pushed on a navigator, edited through its
 * wrapper or its widgets, and judged by its footer, its push task and the files of the vault.
 * open() keeps the latest screen and its task; the save callback records what it is given and
 * answers with saveAnswer. Several tests store an item in an open vault, then change, save and
 * reload that vault under the screen, which plays a merge from another device. Dialogs, closing
 * and reloads finish in the event loop, so the tests wait or process events before they check the
 * result.
 */
#include "app/item/item_screen.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/utils/document_maps.h"
#include "core/utils/files.h"
#include "core/vault/vault.h"
#include "tests/core/vault/vault_test_support.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::processPendingEvents;
using testing::waitUntil;

// The counter is static, so fields made here get 101, 102 and so on and do not share an id. The
// default_title key is written only when asked for; an unflagged field lacks it altogether.
json::object field(const std::string& value, bool defaultTitle) {
  static std::int64_t nextId = 100;
  json::object f{{"id", ++nextId}, {"label", "URL"}, {"type", "text"}, {"value", value}};
  if (defaultTitle) f["default_title"] = true;
  return f;
}

// Each inner vector becomes one generic block, numbered from 11, and an empty outer vector gives
// an item without blocks. The fields are moved out of the argument, which is a copy of its own.
json::object itemWithFields(const std::string& title, std::vector<std::vector<json::object>> blocks) {
  json::array list;
  std::int64_t blockId = 10;
  for (auto& fields : blocks) {
    json::array array;
    for (auto& f : fields) array.push_back(std::move(f));
    list.push_back(
        json::object{{"id", ++blockId}, {"type", "generic"}, {"label", "Block"}, {"fields", std::move(array)}});
  }
  // "_vault_id" of a vault that is not open: the page shows the item alone.
  return json::object{{"id", 5}, {"title", title}, {"_vault_id", 1}, {"fields_blocks", std::move(list)}};
}

TEST(ItemScreenDefaultTitle, AWebAddressGivesItsHostOnlyWhenItIsTheOnlyOne) {
  struct Case {
    const char* value;
    const char* title;
  };
  const Case cases[] = {
      {"https://www.example.com/login", "www.example.com"},  // only the scheme goes
      {"http://example.org", "example.org"},
      {"HTTPS://Mail.Example.org/x", "Mail.Example.org"},
      {"www.shop.fr/cart", "shop.fr"},
      {"http:www.bank.com", "bank.com"},
      {"see https://a.com and https://b.com", "see https://a.com and https://b.com"},
      {"https://", "https://"},  // nothing after the scheme
      {"  my router ", "  my router "},
  };
  for (const Case& c : cases) EXPECT_EQ(ItemScreen::titleFromDefaultValue(c.value), c.title) << c.value;
}

// The screen pushed on a window's navigator, as the main screen opens it.
class ItemScreenTest : public testing::TempDirTest {
 protected:
  // The window gets its localizations and services before the navigator, so a page pushed later
  // finds both in place. The root page stays at the bottom, which makes depth() 1 when no item
  // screen is open.
  void SetUp() override {
    TempDirTest::SetUp();
    services->load();
    window = std::make_unique<QWidget>();
    window->resize(800, 700);
    AppLocalizations::install(window.get(), "en");
    services->attachTo(window.get());
    OverlayHost* host = OverlayHost::ensure(window.get());
    navigator = new Navigator();
    auto* root = new QWidget;
    navigator->setRootPage(root);
    host->insert(navigator, OverlayLayer::Pages);
    window->show();
  }
  // The window goes first: a dirty screen destroyed with it still removes its new files from the
  // vault folder, so the vaults are closed and the directory cleaned up only afterwards.
  void TearDown() override {
    window.reset();
    services->controller().openVaultList().closeVaults();
    TempDirTest::TearDown();
  }

  // The screen works on a copy, so the caller's map stays as it was. Opening again without closing
  // pushes the new screen on top, and screen and pushed then refer to the new one only.
  ItemScreen* open(const json::object& item, ItemOpenMode mode = ItemOpenMode::edit, ItemScreen::Flags flags = {},
                   ParentItem under = {"Vault", 1, std::nullopt}) {
    // The callback reads saveAnswer when it runs, so a test can change the answer between two
    // saves of the same screen. The map is copied into saved at that moment and does not follow
    // later edits.
    screen = new ItemScreen(
        ItemWrapper::owning(json::object(item)), mode,
        [this](ItemWrapper edited, ParentItem parent) -> QCoro::Task<bool> {
          saved.push_back(edited.object());
          savedParents.push_back(parent);
          return answer(saveAnswer);
        },
        std::move(under), "Title", flags, navigator);
    // This task is done once the page has closed, which is how the tests tell a closed screen from
    // an open one.
    pushed = capture(navigator->push(screen));
    processPendingEvents();
    return screen;
  }
  // A separate coroutine that gets its answer by value. The lambda in open() only returns this
  // task and is no coroutine itself, so no suspended code depends on the captures of a closure
  // that may be gone.
  static QCoro::Task<bool> answer(bool yes) { co_return yes; }

  // Looks in the topmost dialog only and gives null when there is none or it lacks the button, so
  // it serves as a wait condition and as proof that nothing was asked.
  QPushButton* dialogButton(const char* name) const {
    QWidget* top = OverlayHost::ensure(window.get())->topEntry(OverlayLayer::Dialogs);
    return top != nullptr ? top->findChild<QPushButton*>(name) : nullptr;
  }
  // If the button does not come in time, the check returns before the click, so a null button is
  // not clicked; the calling test still goes on.
  void answerDialog(const char* name) {
    ASSERT_TRUE(waitUntil([&] { return dialogButton(name) != nullptr; }));
    QTest::mouseClick(dialogButton(name), Qt::LeftButton);
  }
  // Asks whether the button would show if the screen did, so the answer does not depend on the
  // state of the window around it.
  bool visibleFooter(QAbstractButton* b) const { return b->isVisibleTo(screen); }

  // The raw pointer is taken before the move. The list owns the vault from then on, so the
  // reference holds until that vault is closed, at the latest in TearDown().
  Vault& openVault(const std::string& name = "Work") {
    auto vault = std::make_unique<Vault>(services->vaultContext());
    vault->create(dir() / "Vaults" / (name + ".ostrel"), "pw");
    Vault* raw = vault.get();
    services->controller().openVaultList().openVault(std::move(vault));
    return *raw;
  }
  // A vault is a folder and attachments appear in it as entries, so comparing two of these sets
  // shows whether an added file was left behind. Contents are not compared.
  std::set<std::string> folderNames(const Vault& vault) const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(vault.path())) names.insert(entry.path().filename());
    return names;
  }

  testing::TestServices services;
  std::unique_ptr<QWidget> window;
  Navigator* navigator = nullptr;
  ItemScreen* screen = nullptr;
  std::shared_ptr<testing::Captured<std::optional<QVariant>>> pushed;
  bool saveAnswer = true;
  std::vector<json::object> saved;
  std::vector<ParentItem> savedParents;
};

TEST_F(ItemScreenTest, CanSaveFollowsTheTitleOrTheFirstDefaultTitleValue) {
  struct Case {
    const char* name;
    json::object item;
    bool canSave;
    std::optional<std::string> defaultTitle;
  };
  const Case cases[] = {
      {"no title, no default", itemWithFields("", {{field("https://a.com", false)}}), false, std::nullopt},
      {"blank title", itemWithFields("   ", {}), true, std::nullopt},
      {"empty flagged field skipped",
       itemWithFields("", {{field("", true)}, {field("x", false), field(" www.b.com", true)}}), true, " www.b.com"},
      {"first flagged value wins", itemWithFields("", {{field("one", true), field("two", true)}}), true, "one"},
  };
  for (const Case& c : cases) {
    ItemScreen* s = open(c.item);
    EXPECT_EQ(s->canSave(), c.canSave) << c.name;
    EXPECT_EQ(s->defaultTitleFieldValue(), c.defaultTitle) << c.name;
    // Closes the screen so that the next case starts again from the root page.
    s->closeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return pushed->done; })) << c.name;
  }

  // Typing a title and deleting it again: still dirty, Save follows the rule.
  ItemScreen* s = open(itemWithFields("", {}));
  // Changing the item does not tell the screen by itself; onSetDirty() makes it look at the title
  // again and update Save.
  s->item().setTitle("x");
  s->onSetDirty();
  EXPECT_TRUE(s->saveButton()->isEnabled());
  s->item().setTitle("");
  s->onSetDirty();
  EXPECT_TRUE(s->isDirty());
  EXPECT_FALSE(s->saveButton()->isEnabled());
}

TEST_F(ItemScreenTest, TheFooterShowsCloseUntilSomethingChangesThenDiscardAndSave) {
  ItemScreen* s = open(itemWithFields("Mail", {}));
  EXPECT_TRUE(visibleFooter(s->closeButton()));
  EXPECT_FALSE(visibleFooter(s->saveButton()));
  s->onSetDirty();
  EXPECT_FALSE(visibleFooter(s->closeButton()));
  EXPECT_TRUE(visibleFooter(s->discardButton()));
  EXPECT_TRUE(visibleFooter(s->saveButton()));

  // Pushed over the first screen, which is still open; visibleFooter() now measures against this
  // one. The flag brings up Discard and Save without any edit, yet an item with neither title nor
  // fields still cannot be saved.
  ItemScreen* initiallyDirty = open(itemWithFields("", {}), ItemOpenMode::view, {.markInitiallyDirty = true});
  EXPECT_TRUE(visibleFooter(initiallyDirty->discardButton()));
  EXPECT_FALSE(initiallyDirty->saveButton()->isEnabled());
  EXPECT_TRUE(initiallyDirty->tabButton(ItemOpenMode::view)->isChecked());
}

TEST_F(ItemScreenTest, SaveHandsACopyWithTheFilledTitleAndClosesOnlyOnTrue) {
  const json::object original = itemWithFields("", {{field("https://www.example.com/login", true)}});
  ItemScreen* s = open(original);
  s->onSetDirty();
  // A new parent is not written into the item here; it reaches the opener as the second argument
  // of the save callback.
  s->onUpdateParent(ParentItem{"Folder", 1, 9});

  saveAnswer = false;
  capture(s->onSavePressed());
  ASSERT_TRUE(waitUntil([&] { return saved.size() == 1; }));
  EXPECT_EQ(saved[0].at("title").as_string(), "www.example.com");
  EXPECT_EQ(savedParents[0], (ParentItem{"Folder", 1, 9}));
  processPendingEvents();
  EXPECT_FALSE(pushed->done);  // stays open with the edits
  EXPECT_TRUE(s->isDirty());
  // The title derived from the address is now in the screen's own copy as well, not only in the
  // map handed to the callback.
  EXPECT_EQ(s->item().object().at("title").as_string(), "www.example.com");
  EXPECT_TRUE(s->saveButton()->isEnabled());

  saveAnswer = true;
  // The same screen saves a second time; only now, with a true answer, does it close itself and
  // leave the root page alone.
  capture(s->onSavePressed());
  ASSERT_TRUE(waitUntil([&] { return pushed->done; }));
  EXPECT_EQ(navigator->depth(), 1);
  EXPECT_EQ(original.at("title").as_string(), "");  // the opener's map is untouched
}

// onSavePressed() is called directly, past the disabled button, so the method's own guard is what
// is tested. The flagged field is empty and therefore gives no title.
TEST_F(ItemScreenTest, SaveWithoutTitleOrDefaultValueDoesNothing) {
  ItemScreen* s = open(itemWithFields("", {{field("", true)}}));
  s->onSetDirty();
  capture(s->onSavePressed());
  processPendingEvents();
  EXPECT_TRUE(saved.empty());
  EXPECT_FALSE(pushed->done);
}

// addFile() writes into the vault folder at once, before any save, so a discard has to take the
// file away again. The vault's blob is compared byte by byte too, since neither adding nor
// discarding may change it.
TEST_F(ItemScreenTest, DiscardAsksAndOnlyADiscardedEditDropsItsNewFilesLeavingTheVaultAsItWas) {
  Vault& vault = openVault();
  const std::int64_t id = ItemWrapper(vault.addItem(json::object{{"title", "Mail"}})).id();
  const Bytes before = utils::readFile(vault.blobPath());
  const std::set<std::string> namesBefore = folderNames(vault);
  const std::filesystem::path attachment = dir() / "note.txt";
  std::ofstream(attachment) << "secret note";

  ItemScreen* s = open(*vault.getItem(id));
  ASSERT_TRUE(s->iw().addFile(attachment, services->controller().openVaults(), 512000));
  s->onSetDirty();
  EXPECT_NE(folderNames(vault), namesBefore);

  // The task is kept because a cancelled discard leaves the page open and pushed tells nothing;
  // its end marks the moment when the checks below are final.
  auto cancelled = capture(s->onDiscardPressed());
  answerDialog("ostrelDialogCancel");
  ASSERT_TRUE(waitUntil([&] { return cancelled->done; }));
  EXPECT_FALSE(pushed->done);
  EXPECT_TRUE(s->isDirty());
  EXPECT_NE(folderNames(vault), namesBefore);

  capture(s->onDiscardPressed());
  ASSERT_TRUE(waitUntil([&] { return dialogButton("ostrelDialogConfirm") != nullptr; }));
  QWidget* top = OverlayHost::ensure(window.get())->topEntry(OverlayLayer::Dialogs);
  EXPECT_NE(top->findChild<QLabel*>("ostrelDialogBody"), nullptr);
  answerDialog("ostrelDialogConfirm");
  ASSERT_TRUE(waitUntil([&] { return pushed->done; }));
  EXPECT_EQ(folderNames(vault), namesBefore);
  EXPECT_EQ(utils::readFile(vault.blobPath()), before);
}

// The second way to lose an edit: nothing is asked, and the clean-up has to happen in the
// destructor.
TEST_F(ItemScreenTest, ADirtyScreenTornDownWithoutSaveOrDiscardDropsItsNewFiles) {
  Vault& vault = openVault();
  const std::int64_t id = ItemWrapper(vault.addItem(json::object{{"title", "Mail"}})).id();
  const std::set<std::string> namesBefore = folderNames(vault);
  const std::filesystem::path attachment = dir() / "note.txt";
  std::ofstream(attachment) << "note";
  ItemScreen* s = open(*vault.getItem(id));
  ASSERT_TRUE(s->iw().addFile(attachment, services->controller().openVaults(), 512000));
  s->onSetDirty();
  // Deleted directly, and the folder is compared without running events, so the files must be gone
  // by the time the destructor returns.
  delete s;
  EXPECT_EQ(folderNames(vault), namesBefore);
}

TEST_F(ItemScreenTest, EscapeClosesACleanScreenAtOnceAndAsksOnADirtyOne) {
  ItemScreen* s = open(itemWithFields("Mail", {}));
  QTest::keyClick(s, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return pushed->done; }));
  // Checked once the page has closed, so a question asked on the way would have been noticed
  // earlier as a page that stays open.
  EXPECT_EQ(dialogButton("ostrelDialogConfirm"), nullptr);

  s = open(itemWithFields("Mail", {}));
  s->onSetDirty();
  QTest::keyClick(s, Qt::Key_Escape);
  // Cancel must leave the screen able to ask again: the second Escape brings a new dialog, and
  // only its confirmation closes the page.
  answerDialog("ostrelDialogCancel");
  processPendingEvents();
  EXPECT_FALSE(pushed->done);
  QTest::keyClick(s, Qt::Key_Escape);
  answerDialog("ostrelDialogConfirm");
  ASSERT_TRUE(waitUntil([&] { return pushed->done; }));
}

// The title is set while the history tab is shown and must survive two tab switches, since the
// tabs share one map and one dirty flag.
TEST_F(ItemScreenTest, TabsSwitchTheModeOverTheSameWorkingCopy) {
  ItemScreen* s = open(itemWithFields("Mail", {}), ItemOpenMode::history);
  EXPECT_EQ(s->mode(), ItemOpenMode::history);
  EXPECT_TRUE(s->tabButton(ItemOpenMode::history)->isChecked());
  s->item().setTitle("Edited");
  s->onSetDirty();
  QTest::mouseClick(s->tabButton(ItemOpenMode::view), Qt::LeftButton);
  EXPECT_EQ(s->mode(), ItemOpenMode::view);
  QTest::mouseClick(s->tabButton(ItemOpenMode::edit), Qt::LeftButton);
  EXPECT_EQ(s->mode(), ItemOpenMode::edit);
  EXPECT_EQ(s->item().object().at("title").as_string(), "Edited");
  EXPECT_TRUE(s->isDirty());
}

// A merge reloads the vault under an open item page: a clean page shows the
// merged item at once; an edit is kept, and the user is told.
TEST_F(ItemScreenTest, AReloadedVaultShowsTheMergedItemAndKeepsAnEdit) {
  Vault& vault = openVault();
  // Cloned because addItem() returns a reference into the vault, and the vault is reloaded several
  // times below.
  json::object stored = utils::clone(vault.addItem(json::object{{"title", "Mail"}}));
  vault.save();
  const std::int64_t id = ItemWrapper(stored).id();
  const ParentItem home{"Work", vault.idHash(), std::nullopt};
  // Plays a merge: the clone differs from the stored item in its title only, is saved, and is then
  // reloaded so that the open screen hears of it. Events run before it returns, so callers can
  // check right away.
  const auto merged = [&](const char* title) {
    json::object changed = utils::clone(*vault.findItem(id));
    changed["title"] = title;
    ASSERT_TRUE(vault.updateItem(changed));
    vault.save();
    services->controller().openVaultList().reloadVault(vault);
    processPendingEvents();
  };
  // Joins the labels that are visible on the current tab; hidden ones are left out, so a text that
  // is present but not shown does not count.
  const auto shownTitle = [&](ItemScreen* s) {
    QStringList texts;
    for (auto* label : s->page(s->mode())->findChildren<QLabel*>())
      if (label->isVisibleTo(s)) texts << label->text();
    return texts.join("|");
  };

  json::object item = utils::clone(*vault.findItem(id));
  item["_vault_id"] = vault.idHash();
  ItemScreen* s = open(item, ItemOpenMode::view, {}, home);
  merged("Mail (from the laptop)");
  EXPECT_EQ(s->item().title(), "Mail (from the laptop)");
  // The test put this key into the clone it opened; the map that replaces it after the merge must
  // carry it as well, or the screen would lose track of its vault.
  EXPECT_EQ(s->item().object().at("_vault_id").to_number<std::int64_t>(), vault.idHash());
  EXPECT_TRUE(shownTitle(s).contains("Mail (from the laptop)")) << shownTitle(s).toStdString();
  EXPECT_FALSE(s->isDirty());
  EXPECT_EQ(currentOstrelToast(), nullptr);

  // An edit under way is the user's: it stays, and the change is told.
  s->setMode(ItemOpenMode::edit);
  // Written straight into the map, so onSetDirty() has to follow; without it the page would count
  // as clean and the next merge would replace the title.
  s->item().object()["title"] = "Mail (mine)";
  s->onSetDirty();
  merged("Mail (from the phone)");
  EXPECT_EQ(s->item().title(), "Mail (mine)");
  EXPECT_TRUE(s->isDirty());
  ASSERT_NE(currentOstrelToast(), nullptr);
  EXPECT_EQ(currentOstrelToast()->message(), "This item changed on another device. Saving keeps your version.");
  // Removed so that the last check speaks only of the reload that follows.
  hideOstrelToast();
  // A reload that changes nothing in the item says nothing.
  services->controller().openVaultList().reloadVault(vault);
  processPendingEvents();
  EXPECT_EQ(currentOstrelToast(), nullptr);
}

// A page opened over the tabs writes into the page below it: a merge that
// arrives meanwhile must not replace that page, or what it writes is lost.
TEST_F(ItemScreenTest, AMergeWhileAFieldIsOpenFullScreenKeepsWhatItSaves) {
  Vault& vault = openVault();
  json::object notes{{"id", 301}, {"label", "Notes"}, {"type", "text"}, {"multiline", true}, {"value", "old"}};
  json::object block{{"id", 31}, {"type", "generic"}, {"label", "Block"}, {"fields", json::array{notes}}};
  json::object stored =
      utils::clone(vault.addItem(json::object{{"title", "Mail"}, {"fields_blocks", json::array{block}}}));
  vault.save();
  const std::int64_t id = ItemWrapper(stored).id();
  json::object item = utils::clone(*vault.findItem(id));
  item["_vault_id"] = vault.idHash();
  ItemScreen* s = open(item, ItemOpenMode::edit, {}, ParentItem{"Work", vault.idHash(), std::nullopt});

  auto* full = s->page(ItemOpenMode::edit)->findChild<QAbstractButton*>("fieldFullScreenButton");
  ASSERT_NE(full, nullptr);
  full->click();
  // This is the screen's own navigator, not the fixture's: the tabs count as 1 and the viewer as
  // 2. After saving it is back at 1 while the item screen itself stays open on the outer one.
  ASSERT_TRUE(waitUntil([&] { return s->navigator()->depth() == 2; }));
  auto* editor = s->navigator()->topPage()->findChild<QPlainTextEdit*>("fieldViewerEditor");
  ASSERT_NE(editor, nullptr);
  // The new text is still in the viewer alone; it reaches the item only through the viewer's Save
  // button, which is clicked after the merge.
  editor->setPlainText("a long note");

  json::object changed = utils::clone(*vault.findItem(id));
  changed["title"] = "Mail (from the laptop)";
  ASSERT_TRUE(vault.updateItem(changed));
  vault.save();
  services->controller().openVaultList().reloadVault(vault);
  processPendingEvents();

  s->navigator()->topPage()->findChild<QAbstractButton*>("fieldViewerSave")->click();
  ASSERT_TRUE(waitUntil([&] { return s->navigator()->depth() == 1; }));
  processPendingEvents();
  EXPECT_TRUE(s->isDirty());
  // Read from the map the screen holds now. Had the merge swapped that map, the viewer would have
  // written into the old one and "old" would still be here.
  const json::value& value =
      s->item().object().at("fields_blocks").as_array().at(0).at("fields").as_array().at(0).at("value");
  EXPECT_EQ(value.as_string(), "a long note");
  ASSERT_NE(currentOstrelToast(), nullptr);
  EXPECT_EQ(currentOstrelToast()->message(), "This item changed on another device. Saving keeps your version.");
}

// The same for a picker open over a clean page: its choice lands in the page
// it was opened from.
TEST_F(ItemScreenTest, AMergeWhileTheTagPickerIsOpenKeepsThePickedTags) {
  Vault& vault = openVault();
  json::object stored =
      utils::clone(vault.addItem(json::object{{"title", "Mail"}, {"tags", json::array{"work", "home"}}}));
  vault.save();
  const std::int64_t id = ItemWrapper(stored).id();
  json::object item = utils::clone(*vault.findItem(id));
  item["_vault_id"] = vault.idHash();
  ItemScreen* s = open(item, ItemOpenMode::edit, {}, ParentItem{"Work", vault.idHash(), std::nullopt});
  // The picker opens as a dialog, and its Apply button shows that it is ready.
  s->page(ItemOpenMode::edit)->findChild<QAbstractButton*>("itemPickTags")->click();
  ASSERT_TRUE(waitUntil([&] { return dialogButton("entriesApply") != nullptr; }));

  json::object changed = utils::clone(*vault.findItem(id));
  changed["title"] = "Mail (from the laptop)";
  ASSERT_TRUE(vault.updateItem(changed));
  vault.save();
  services->controller().openVaultList().reloadVault(vault);
  processPendingEvents();

  // Takes effect at once: Apply is not clicked, yet the item becomes dirty and loses both tags.
  QTest::mouseClick(dialogButton("entriesClearAll"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return s->isDirty(); }));
  processPendingEvents();
  EXPECT_TRUE(s->item().object().at("tags").as_array().empty());
  EXPECT_EQ(s->item().title(), "Mail");  // the user's copy, told of the merge
  ASSERT_NE(currentOstrelToast(), nullptr);
}

// A merge that lands while a question of the page is open, or after the
// answer but before it reached the page, must not swap the page: the answer
// goes into the copy the user is editing, and the user is told of the merge.
TEST_F(ItemScreenTest, AMergeAroundAPageQuestionKeepsTheAnswer) {
  Vault& vault = openVault();
  // Both files get the same title and extension, so only these names tell them apart; a deletion
  // that went by the shown title could remove the wrong one.
  const std::string kept = "AAAAAAAAAAAAAAAAAAAAAA";
  const std::string doomed = "BBBBBBBBBBBBBBBBBBBBBB";
  json::object notes{{"id", 301}, {"label", "Notes"}, {"type", "text"}, {"value", "old"}};
  json::object block{{"id", 31}, {"type", "generic"}, {"label", "Block"}, {"fields", json::array{notes}}};
  ItemWrapper made = ItemWrapper::owning(
      json::object{{"title", "Mail"}, {"tags", json::array{"work"}}, {"fields_blocks", json::array{block}}});
  // This call takes the stored name as given, so the widget name, "file_" plus that name, is known
  // in advance.
  made.addFileFromExternalVault(kept, "Scan", "pdf");
  made.addFileFromExternalVault(doomed, "Scan", "pdf");
  json::object stored = utils::clone(vault.addItem(made.object()));
  vault.save();
  const std::int64_t id = ItemWrapper(stored).id();

  // Finds a visible widget of that name on the edit page. It reads the screen member when called,
  // so it works for each screen opened in the loop, and it gives null once the widget is gone or
  // hidden.
  const auto shown = [&](const QString& name) -> QWidget* {
    QWidget* page = screen->page(ItemOpenMode::edit);
    if (page == nullptr) return nullptr;
    for (QWidget* w : page->findChildren<QWidget*>(name))
      if (w->isVisibleTo(screen)) return w;
    return nullptr;
  };
  const auto fileNames = [&] {
    std::vector<std::string> names;
    for (const VaultFileWrapper& file : screen->item().filesWrappers()) names.push_back(file.name());
    return names;
  };
  // Functions instead of pointers, because the table is built before any screen exists and each
  // pass opens a new one. The opener finds the button that raises the question, answer names the
  // dialog button to click, and applied tests the result in the item and, for the deletions, on
  // the page too.
  struct Case {
    const char* name;
    std::function<QAbstractButton*()> opener;
    const char* answer;
    std::function<bool()> applied;
  };
  const Case cases[] = {
      {"delete a file",
       [&] { return shown(QString::fromStdString("file_" + doomed))->findChild<QAbstractButton*>("fileDelete"); },
       "ostrelDialogConfirm",
       [&] {
         return fileNames() == std::vector<std::string>{kept} &&
                shown(QString::fromStdString("file_" + doomed)) == nullptr;
       }},
      {"delete a block", [&] { return qobject_cast<QAbstractButton*>(shown("blockDelete")); }, "ostrelDialogConfirm",
       [&] { return screen->item().fieldsBlockCount() == 0 && shown("blockDelete") == nullptr; }},
      {"pick tags", [&] { return qobject_cast<QAbstractButton*>(shown("itemPickTags")); }, "entriesClearAll",
       [&] { return screen->item().object().at("tags").as_array().empty(); }},
  };
  // Numbers the titles from 1 to 6, for three cases with two moments each. Every merge is thus a
  // real change to the item; a reload that changes nothing would show no toast.
  int merges = 0;
  for (const Case& c : cases) {
    for (const bool afterAnswer : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (afterAnswer ? ", merged after the answer" : ", merged while asked"));
      json::object item = utils::clone(*vault.findItem(id));
      // From the second pass on the vault holds the title of an earlier merge, so the copy is set
      // back to "Mail" for the check at the end.
      item["title"] = "Mail";
      item["_vault_id"] = vault.idHash();
      open(item, ItemOpenMode::edit, {}, ParentItem{"Work", vault.idHash(), std::nullopt});
      QAbstractButton* opener = c.opener();
      ASSERT_NE(opener, nullptr);
      opener->click();
      ASSERT_TRUE(waitUntil([&] { return dialogButton(c.answer) != nullptr; }));
      const auto merge = [&] {
        json::object changed = utils::clone(*vault.findItem(id));
        changed["title"] = "Mail (merge " + std::to_string(++merges) + ")";
        ASSERT_TRUE(vault.updateItem(changed));
        vault.save();
        services->controller().openVaultList().reloadVault(vault);
      };
      if (!afterAnswer) {
        merge();
        // Lets the reload reach the screen while the question is still open.
        processPendingEvents();
      }
      QTest::mouseClick(dialogButton(c.answer), Qt::LeftButton);
      // No events are run between the click and the merge, so the reload arrives before the page
      // has dealt with the answer.
      if (afterAnswer) merge();
      ASSERT_TRUE(waitUntil([&] { return screen->isDirty(); }));
      processPendingEvents();
      EXPECT_TRUE(c.applied());
      EXPECT_EQ(screen->item().title(), "Mail");  // the user's copy
      ASSERT_NE(currentOstrelToast(), nullptr);
      EXPECT_EQ(currentOstrelToast()->message(), "This item changed on another device. Saving keeps your version.");
      hideOstrelToast();
      // Closes the page without the discard question. Nothing was saved, so the stored item keeps
      // its files, block and tags for the next pass.
      navigator->pop();
      processPendingEvents();
    }
  }
}

TEST_F(ItemScreenTest, TheHistoryTabMasksInTheVaultThatStoresTheItemAndShowsTheMaskedValue) {
  Vault& vault = openVault();
  Vault& other = openVault("Home");
  json::object stored = utils::clone(vault.addItem(json::object{{"title", "Mail"}}));
  services.clock.advance(60'000);  // the rename is the newest entry, shown first
  // The rename puts the old and the new title into one history entry, which is why the masked row
  // later reads "[masked]" on both sides of the arrow.
  stored["title"] = "Mail (old pin 4815)";
  ASSERT_TRUE(vault.updateItem(stored));
  const std::int64_t id = ItemWrapper(stored).id();
  json::object item = utils::clone(*vault.findItem(id));
  item["_vault_id"] = vault.idHash();
  const ParentItem home{"Work", vault.idHash(), std::nullopt};
  ItemScreen* s = open(item, ItemOpenMode::history, {}, home);
  // A rebuilt timeline drops its old rows later: only the shown ones count.
  const auto shownRows = [&] {
    QList<QWidget*> rows;
    for (auto* row : s->page(ItemOpenMode::history)->findChildren<QWidget*>("itemHistoryAttribute"))
      if (row->isVisibleTo(s)) rows << row;
    return rows;
  };
  // Gives the button of the first visible row named "Title", which is the newest. Null means
  // either no such row or a row without the button; the end of the test relies on the second.
  const auto titleMaskButton = [&]() -> QToolButton* {
    for (QWidget* row : shownRows())
      if (row->findChild<QLabel*>("itemHistoryName")->text() == "Title")
        return row->findChild<QToolButton*>("itemHistoryMask");
    return nullptr;
  };
  ASSERT_NE(titleMaskButton(), nullptr);

  // Moved under another open vault in this unsaved edit: the item is still
  // stored in its own vault, and that is where the value is masked.
  s->onUpdateParent(ParentItem{"Home", other.idHash(), std::nullopt});
  // Leaving the tab and coming back shows the history again under the new parent; the button is
  // then looked up afresh instead of being kept from before.
  s->setMode(ItemOpenMode::view);
  s->setMode(ItemOpenMode::history);
  processPendingEvents();
  ASSERT_NE(titleMaskButton(), nullptr);
  titleMaskButton()->click();
  answerDialog("ostrelDialogConfirm");
  // Reads the visible rows anew on each call, so the wait below sees the timeline change after the
  // masking.
  const auto shownValues = [&] {
    QStringList texts;
    for (QWidget* row : shownRows()) texts << row->findChild<QLabel*>("itemHistoryValue")->text();
    return texts.join("|");
  };
  ASSERT_TRUE(waitUntil([&] { return shownValues().contains("[masked] → [masked]"); })) << shownValues().toStdString();
  EXPECT_FALSE(shownValues().contains("4815"));
  // The working copy holds the masked history too, and so does the vault.
  EXPECT_EQ(json::serialize(s->item().object().at("history")).find("4815"), std::string::npos);
  // Save was not pressed: masking changes the stored history at once, not only the working copy of
  // the screen.
  EXPECT_EQ(json::serialize(vault.findItem(id)->at("history")).find("4815"), std::string::npos);
  EXPECT_EQ(currentOstrelToast(), nullptr);

  // The item's own vault closed: nothing can be masked any more.
  services->controller().openVaultList().closeVault(vault.idHash());
  s->setMode(ItemOpenMode::view);
  s->setMode(ItemOpenMode::history);
  processPendingEvents();
  // The rows are still shown, so the null below means that the button is missing and not that the
  // timeline is empty.
  ASSERT_FALSE(shownRows().isEmpty());
  EXPECT_EQ(titleMaskButton(), nullptr);
}

TEST_F(ItemScreenTest, ScreenshotsOfTheTabsInEnglishAndFrench) {
  for (const QString& language : {QString("en"), QString("fr")}) {
    // SetUp() installed English on the window and nothing installs another language here, so the
    // French label checked below has to follow from this setting.
    services->settings().settings()->locale = language.toStdString();
    for (ItemOpenMode mode : {ItemOpenMode::view, ItemOpenMode::edit, ItemOpenMode::history}) {
      ItemScreen* s = open(itemWithFields("Mail", {{field("https://mail.example.com", true)}}), mode);
      // Only the edit tab is made dirty, so its picture shows Discard and Save in the footer and
      // the other two show Close.
      if (mode == ItemOpenMode::edit) s->onSetDirty();
      EXPECT_EQ(s->tabButton(ItemOpenMode::edit)->text(), language == "fr" ? "Editer" : "Edit");
      testing::saveScreenshot(window.get(), QString("item_screen_%1_%2").arg(static_cast<int>(mode)).arg(language));
      // Deleted instead of closed, because the dirty one would ask first.
      delete s;
    }
  }
}

}  // namespace
}  // namespace ostrel
