// The main road through the UI, as a user takes it: the vault list, the
// items section and the item screen of the running shell, driven with clicks
// and keys. After each step the test checks what the window shows and reads
// the vault back from disk with a fresh Vault.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/item/files/item_files_section.h"
#include "app/item/history/item_history_widget.h"
#include "app/item/item_screen.h"
#include "app/item/item_widget.h"
#include "app/item/links/item_linked_items_section.h"
#include "app/item/menus/item_row_menus.h"
#include "app/item/pickers/item_picker_dialogs.h"
#include "app/item/search/item_text_search.h"
#include "app/main_screen/items_tree.h"
#include "app/main_screen/selected_item_notifier.h"
#include "app/shell/app_shell.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "core/utils/json_access.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "platform/fake/queued_file_picker.h"
#include "tests/app/item/menus/row_menu_driver.h"
#include "tests/app/item/pickers/picker_rows.h"
#include "tests/app/main_screen/row_drop.h"
#include "tests/core/vault/vault_test_support.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::processPendingEvents;
using testing::waitUntil;

// The test clock moves by this much before each save, so that the history entries can be told
// apart and ordered by timestamp.
constexpr std::int64_t kHourMs = 3'600'000;

// A field of a stored or working item, found by its block type and label.
struct FieldAddress {
  // The field id is looked up only inside the block with this id, so both are needed to name a
  // field.
  std::int64_t blockId = 0;
  std::int64_t fieldId = 0;
};

std::string textAt(const json::object& object, std::string_view key) { return optString(object, key).value_or(""); }
// Throws when the value has no "id"; an id that does not convert to an integer gives 0.
std::int64_t idOf(const json::value& value) { return jsonToInt64(value.at("id")).value_or(0); }

// Returns the first field, in document order, whose block type and label both match. A block of
// the right type without the label does not end the search, so a second block of that type is
// tried as well.
std::optional<FieldAddress> fieldOf(const json::object& item, std::string_view blockType, std::string_view label) {
  const json::value* blocks = item.if_contains(doc::kFieldsBlocks);
  if (blocks == nullptr || !blocks->is_array()) return std::nullopt;
  for (const json::value& b : blocks->get_array()) {
    const json::object& block = b.as_object();
    if (textAt(block, "type") != blockType) continue;
    for (const json::value& f : block.at(doc::kFields).as_array()) {
      const json::object& field = f.as_object();
      if (textAt(field, "label") == label) return FieldAddress{idOf(b), idOf(f)};
    }
  }
  return std::nullopt;
}

// Finds the field by its ids. A missing field gives the marker "<no field>" and not empty text, so
// a failed comparison tells it from a field that is blank. The item must have its array of blocks,
// since at() and as_array() throw otherwise.
std::string valueOf(const json::object& item, const FieldAddress& at) {
  for (const json::value& b : item.at(doc::kFieldsBlocks).as_array()) {
    if (idOf(b) != at.blockId) continue;
    for (const json::value& f : b.at(doc::kFields).as_array())
      if (idOf(f) == at.fieldId) return textAt(f.as_object(), "value");
  }
  return "<no field>";
}

// The change recorded in a history entry for a field's value, as [old, new];
// none when the entry holds no change of it.
std::optional<json::array> valueChangeIn(const json::object& entry, const FieldAddress& at) {
  // Each level on the way to the value is checked before it is entered, because an entry that does
  // not touch the field is a normal case and must give none, not an exception.
  const json::value* changes = entry.if_contains("changes");
  if (changes == nullptr || !changes->is_object()) return std::nullopt;
  const json::value* blocks = changes->get_object().if_contains(doc::kFieldsBlocks);
  if (blocks == nullptr || !blocks->is_array()) return std::nullopt;
  for (const json::value& b : blocks->get_array()) {
    if (!b.is_object() || idOf(b) != at.blockId) continue;
    const json::value* fields = b.get_object().if_contains(doc::kFields);
    if (fields == nullptr || !fields->is_array()) continue;
    for (const json::value& f : fields->get_array()) {
      if (!f.is_object() || idOf(f) != at.fieldId) continue;
      if (const json::value* value = f.get_object().if_contains("value"); value != nullptr && value->is_array())
        return value->get_array();
    }
  }
  return std::nullopt;
}

// The vault list, the items section and the item screen in one window, with
// a password-protected Home vault holding Bank and an empty Work vault on disk.
class MainRoadTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(dir() / "Vaults");
    {
      // Both Vault objects end with this block, before the services load, so the test starts with
      // the vaults on disk and neither of them open in the services.
      Vault home(services->vaultContext());
      home.create(vaultFolder("Home"), "home pw");
      bank = ItemWrapper(home.addItem(json::object{{"title", "Bank"}})).id();
      Vault work(services->vaultContext());
      work.create(vaultFolder("Work"), "work pw");
    }
    services->load();
    // Run after the vaults are written and the services loaded, so that the list can find both
    // vaults.
    services->controller().vaultList().update();
    installItemRowMenus(*services);
    services->attachTo(w.window.get());
    // The cast is unchecked and holds only as long as the test window makes its root page a
    // QLabel. Clearing it keeps its text from showing behind the shell.
    static_cast<QLabel*>(w.rootPage)->clear();
    auto* layout = new QVBoxLayout(w.rootPage);
    layout->setContentsMargins(0, 0, 0, 0);
    shell = new AppShell(*services);
    // The layout hands the shell to the root page, which owns it from here on; the shell pointer
    // must not be used after the window is reset.
    layout->addWidget(shell);
    processPendingEvents();
  }
  void TearDown() override {
    // The window goes first so that no widget is left using a vault when the vaults are closed,
    // and the vaults are closed before the base class tears the directory down.
    w.window.reset();
    services->controller().openVaultList().closeVaults();
    TempDirTest::TearDown();
  }

  fs::path vaultFolder(const std::string& name) const { return dir() / "Vaults" / (name + ".ostrel"); }
  // Called from the initializer of services. The vaults directory is given as a lambda over this,
  // so dir() is read whenever the directory is asked for and not here.
  AppServices::Options options() {
    AppServices::Options o;
    o.vaultsDirectory = [this] { return dir() / "Vaults"; };
    o.filePicker = picker;
    return o;
  }

  // ---- the window ----
  MainScreen* mainScreen() const { return qobject_cast<MainScreen*>(shell->sectionScreen(AppSection::items)); }
  ItemsTree* tree() const { return dynamic_cast<ItemsTree*>(mainScreen()->itemsListBox()->tree()); }
  // Null when no vault of that name is open, which is how the test sees that opening or closing
  // has finished.
  Vault* open(const std::string& name) const {
    for (Vault* vault : services->controller().openVaultList().vaults())
      if (vault->name() == name) return vault;
    return nullptr;
  }
  // The vault must be open, as the result of open() is used unchecked.
  std::int64_t hashOf(const std::string& name) const { return open(name)->idHash(); }
  // The tree's row of the address once the list holds it.
  QModelIndex row(const VaultItem& at) const {
    // A row may not be built yet, so the lookup is repeated until it succeeds; on a timeout the
    // invalid index is returned for the caller to test. An address without an item id is looked up
    // as item 0, the id the test uses for a vault's own row, as in {0, home}.
    QModelIndex index;
    waitUntil([&] {
      index = tree()->itemsList()->builtRowOf({at.itemId.value_or(0), at.vaultIdHash});
      return index.isValid();
    });
    return index;
  }
  void click(const VaultItem& at, Qt::MouseButton button = Qt::LeftButton) {
    const QModelIndex index = row(at);
    // An ASSERT in a helper leaves only the helper. The calling test goes on, so a failed click
    // also shows in the checks that follow it.
    ASSERT_TRUE(index.isValid()) << at.itemId.value_or(0);
    ItemLinesView* list = tree()->itemsList();
    QTest::mouseClick(list->viewport(), button, {}, list->visualRect(index).center());
    processPendingEvents();
  }
  void chooseFromRowMenu(const VaultItem& at, const char* menuName, const QString& entry) {
    // The right click opens the menu of the row it lands on. Asking for the menu by name catches a
    // click on the wrong kind of row: the test expects vaultOverflowMenu on a vault and
    // itemOverflowMenu on an item.
    click(at, Qt::RightButton);
    QMenu* menu = testing::openMenu(menuName);
    ASSERT_NE(menu, nullptr) << menuName;
    testing::choose(menu, entry);
    processPendingEvents();
  }
  ModalLayer* dialog() const {
    // A layer that is already closing counts as no dialog. Waiting for null then ends as soon as
    // closing begins, and the next question cannot be answered on the old layer.
    auto* layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs));
    return layer != nullptr && !layer->isClosing() ? layer : nullptr;
  }
  template <class T = QWidget>
  T* inDialog(const char* name) const {
    // Null both when no dialog is open and when it has no such child, so callers can poll with a
    // single test.
    return dialog() != nullptr ? dialog()->panel()->findChild<T*>(name) : nullptr;
  }
  // Answers the confirmation that asks the question; false when none came.
  bool answer(const QString& question, bool yes, const QString& screenshot = {}) {
    const char* button = yes ? "ostrelDialogConfirm" : "ostrelDialogCancel";
    if (!waitUntil([&] { return inDialog<QPushButton>(button) != nullptr; })) return false;
    auto* title = inDialog<QLabel>("ostrelDialogTitle");
    // A wrong question is reported but still answered, so the dialog does not stay in the way of
    // later steps.
    EXPECT_EQ(title != nullptr ? title->text() : QString(), question);
    if (!screenshot.isEmpty()) testing::saveScreenshot(w.window.get(), screenshot);
    QTest::mouseClick(inDialog<QPushButton>(button), Qt::LeftButton);
    // A dialog that stays open after the click makes the result false as well.
    return waitUntil([&] { return dialog() == nullptr; });
  }
  ItemScreen* itemScreen() const {
    ItemScreen* screen = nullptr;
    // The condition stores the cast result in screen on each try, so after a timeout the function
    // returns null.
    waitUntil([&] { return (screen = qobject_cast<ItemScreen*>(w.navigator->topPage())) != nullptr; });
    return screen;
  }
  ItemWidget* page(ItemScreen* screen, ItemOpenMode mode) const {
    return qobject_cast<ItemWidget*>(screen->page(mode));
  }
  void type(QLineEdit* edit, const QString& text) {
    ASSERT_NE(edit, nullptr);
    // The old text is removed first, since typed keys are only inserted at the cursor: over "ann",
    // typing "ann.smith" could otherwise leave "annann.smith".
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
  }
  // The value input the field's row shows (a locked row keeps another, hidden).
  QLineEdit* valueEdit(ItemWidget* page, const FieldAddress& at) const {
    // A field's row widget is named after its id, so the field with id 7 is found as "field_7".
    QWidget* field = page->findChild<QWidget*>(QStringLiteral("field_%1").arg(at.fieldId));
    if (field == nullptr) return nullptr;
    for (QLineEdit* edit : field->findChildren<QLineEdit*>("fieldValueLineEdit"))
      if (edit->isVisible()) return edit;
    return nullptr;
  }
  bool saveAndClose(ItemScreen* screen) {
    // The pointer turns null when the screen is deleted, so the wait below ends both when the
    // screen is destroyed and when it merely stops being the top page.
    QPointer<ItemScreen> guard(screen);
    EXPECT_TRUE(screen->saveButton()->isEnabled());
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    return waitUntil([&] { return !guard || w.navigator->topPage() != guard.data(); });
  }

  // The cards of the history tab from top to bottom, each as the value texts
  // of its rows.
  std::vector<QStringList> historyCards(ItemScreen* screen) const {
    QList<QWidget*> cards = screen->page(ItemOpenMode::history)->findChildren<QWidget*>("itemHistoryCard");
    // findChildren() follows the object tree, which need not match the screen. The positions are
    // mapped to the screen widget because a card's own y is relative to its parent.
    std::sort(cards.begin(), cards.end(), [screen](QWidget* a, QWidget* b) {
      return a->mapTo(screen, QPoint()).y() < b->mapTo(screen, QPoint()).y();
    });
    std::vector<QStringList> texts;
    for (QWidget* card : cards) {
      QStringList values;
      for (QLabel* value : card->findChildren<QLabel*>("itemHistoryValue")) values << value->text();
      texts.push_back(values);
    }
    return texts;
  }
  QAbstractButton* maskButtonOf(ItemScreen* screen, const QString& value) const {
    for (QWidget* attribute : screen->page(ItemOpenMode::history)->findChildren<QWidget*>("itemHistoryAttribute")) {
      auto* label = attribute->findChild<QLabel*>("itemHistoryValue");
      // The whole text has to match, so the button is found by what the row shows now; once a
      // value is masked, its former text finds nothing.
      if (label != nullptr && label->text() == value) return attribute->findChild<QAbstractButton*>("itemHistoryMask");
    }
    return nullptr;
  }

  // The vault list: tapping the locked vault's row and typing its password.
  void openFromVaultList(const std::string& name, const QString& password) {
    // The list has to be brought up first: after one vault is opened the shell shows the items
    // section, and the next call starts from there.
    QTest::mouseClick(shell->sidePanel()->findChild<QAbstractButton*>("drawerVaults"), Qt::LeftButton);
    processPendingEvents();
    const std::optional<VaultDescription> vault = services->controller().vaultList().byName(name);
    ASSERT_TRUE(vault.has_value()) << name;
    QWidget* listRow = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      // Rows are matched by vault id, and a hidden one is skipped because it could not take the
      // click.
      for (QWidget* candidate : shell->sectionScreen(AppSection::vaults)->findChildren<QWidget*>("vaultRow"))
        if (candidate->isVisible() && candidate->property("vaultId").toString().toStdString() == vault->vaultId)
          listRow = candidate;
      return listRow != nullptr;
    })) << name;
    QTest::mouseClick(listRow, Qt::LeftButton, {}, QPoint(20, listRow->height() / 2));
    ASSERT_TRUE(waitUntil([&] { return inDialog("passwordField") != nullptr; })) << name;
    QLineEdit* edit = inDialog("passwordField")->findChild<QLineEdit*>();
    QTest::keyClicks(edit, password);
    QTest::keyClick(edit, Qt::Key_Return);
    // Two separate events are awaited: the vault being open, and the shell having moved on to the
    // items section. The caller works with the items tree right after this.
    ASSERT_TRUE(waitUntil([&] { return open(name) != nullptr; })) << name;
    ASSERT_TRUE(waitUntil([&] { return shell->currentScreen() == mainScreen(); }));
    processPendingEvents();
  }

  // ---- the disk ----
  std::unique_ptr<Vault> fromDisk(const std::string& name, const std::string& password) const {
    // Shares no state with the vault the services hold open, so a change that was made in memory
    // but not written does not show up here.
    auto vault = std::make_unique<Vault>();
    vault->open(vaultFolder(name), std::nullopt, password);
    return vault;
  }
  // Returns the first match, so it suits titles that one item holds. It is the way to find an item
  // whose id is not known beforehand, such as one just created or moved.
  static std::optional<std::int64_t> idTitled(Vault& vault, const std::string& title) {
    for (const auto& [id, item] : vault.itemsById)
      if (textAt(*item, "title") == title) return id;
    return std::nullopt;
  }
  // Lists the direct entries of the vault's folder and does not go into subfolders.
  std::set<std::string> folderNames(const std::string& name) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(vaultFolder(name))) names.insert(entry.path().filename());
    return names;
  }

  // Must stay above services: options() runs while services is being built and copies this
  // pointer, which would not be set yet.
  std::shared_ptr<platform::QueuedFilePicker> picker = std::make_shared<platform::QueuedFilePicker>();
  testing::TestServices services{options()};
  testing::UiTestWindow w{{1200, 800}};
  AppShell* shell = nullptr;
  std::int64_t bank = 0;
};

TEST_F(MainRoadTest, FromANewItemThroughItsHistoryToAnotherVaultAndAnEmptiedBin) {
  // ---- open both vaults from the vault list ----
  openFromVaultList("Home", "home pw");
  openFromVaultList("Work", "work pw");
  // Kept for the whole test, including the time after Home is closed and opened again; the
  // reopening step checks that the hash is the same.
  const std::int64_t home = hashOf("Home");
  EXPECT_TRUE(row({bank, home}).isValid()) << "Bank is listed under Home";

  // ---- a new item from the templates of the settings ----
  click({0, home});
  // The selection decides where the new item goes. With item id 0, the vault itself, it ends up at
  // the top of Home, which is checked after the save.
  ASSERT_EQ(mainScreen()->selection().vaultItem(), (VaultItem{0, home}));
  QTest::mouseClick(mainScreen()->addItemButton(), Qt::LeftButton);
  ItemScreen* screen = itemScreen();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->mode(), ItemOpenMode::edit);
  ItemWidget* edit = page(screen, ItemOpenMode::edit);
  ASSERT_NE(edit, nullptr);
  // The ids are taken from the working item once. The same pairs later read the stored item, and
  // the Login pair also its history and the copy in Work, so saving and moving must keep block and
  // field ids.
  const std::optional<FieldAddress> url = fieldOf(screen->item().object(), "web_site", "URL");
  const std::optional<FieldAddress> login = fieldOf(screen->item().object(), "web_site", "Login");
  ASSERT_TRUE(url && login) << "the Web Site template gives URL and Login";
  ASSERT_NE(edit->blockCard(url->blockId), nullptr);

  // ---- fill its fields ----
  type(edit->titleField()->edit(), "Mail");
  type(valueEdit(edit, *url), "https://mail.example.com");
  type(valueEdit(edit, *login), "ann");
  // The typed text must have reached the item document, which is what gets saved, and not just the
  // input.
  EXPECT_EQ(valueOf(screen->item().object(), *url), "https://mail.example.com");
  EXPECT_EQ(valueOf(screen->item().object(), *login), "ann");
  EXPECT_EQ(valueEdit(edit, *url)->text(), "https://mail.example.com");
  EXPECT_TRUE(screen->isDirty());
  EXPECT_TRUE(screen->saveButton()->isVisible());

  // ---- attach a file ----
  const fs::path picked = dir() / "recovery.codes.txt";
  // The temporary stream is destroyed at the end of this statement, which closes the file, so its
  // content is complete before the dialog reads it.
  std::ofstream(picked) << "1111 2222 3333";
  // The path the fake picker hands out when the attach button asks for a file.
  picker->answers = {QString::fromStdString(picked.string())};
  auto* files = edit->findChild<ItemFilesSection*>();
  ASSERT_NE(files, nullptr);
  QTest::mouseClick(files->attachButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return screen->iw().filesWrappers().size() == 1; }));
  // The name of the file inside the vault, which is not the name of the picked one. It serves to
  // read the content back and later to check that the file has left Home.
  const std::string storedName = screen->iw().filesWrappers().front().name();
  processPendingEvents();
  auto* fileTitle = edit->findChild<OstrelTextField*>("fileTitleField");
  ASSERT_NE(fileTitle, nullptr);
  // The title stops at the first dot and not at the last: "recovery.codes.txt" gives "recovery",
  // not "recovery.codes".
  EXPECT_EQ(fileTitle->edit()->text(), "recovery");
  EXPECT_TRUE(fs::exists(picked)) << "a file picked outside the cache stays where it was";

  // ---- link another item ----
  auto* links = edit->findChild<ItemLinkedItemsSection*>();
  ASSERT_NE(links, nullptr);
  QTest::mouseClick(links->addButton(), Qt::LeftButton);
  LinkedItemDlg* linkDlg = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    linkDlg = w.window->findChild<LinkedItemDlg*>("linkedItemDlg");
    // Finding the dialog is not enough: Bank can be double-clicked only once the rows are loaded.
    return linkDlg != nullptr && linkDlg->isLoaded();
  }));
  testing::doubleClickPickerRow(linkDlg, "Bank");
  ASSERT_TRUE(waitUntil([&] { return screen->iw().linkedItemIds() == std::vector<std::int64_t>{bank}; }));
  processPendingEvents();
  // Looked up again so that the check does not depend on the earlier section widget having
  // survived the update.
  links = edit->findChild<ItemLinkedItemsSection*>();
  ASSERT_EQ(links->rows().size(), 1u);
  EXPECT_EQ(links->rows()[0]->label()->text(), "Bank");

  // ---- tag it ----
  QTest::keyClicks(edit->tagField()->edit(), "mail");
  QTest::keyClick(edit->tagField()->edit(), Qt::Key_Return);
  // Only "mail" was typed. "txt" matches the extension of the attached file, and it comes first
  // because the file was attached before the tag was entered.
  EXPECT_EQ(screen->iw().tagTexts(), (std::vector<std::string>{"txt", "mail"}));

  // ---- save ----
  services.clock.advance(kHourMs);
  ASSERT_TRUE(saveAndClose(screen));
  std::int64_t mail = 0;
  {
    auto stored = fromDisk("Home", "home pw");
    const std::optional<std::int64_t> id = idTitled(*stored, "Mail");
    ASSERT_TRUE(id.has_value());
    // Copied out because the vault read from disk ends with this block, while the id is needed to
    // the end of the road.
    mail = *id;
    json::object& item = *stored->findItem(mail);
    EXPECT_EQ(valueOf(item, *url), "https://mail.example.com");
    EXPECT_EQ(valueOf(item, *login), "ann");
    const ItemWrapper saved(item);
    EXPECT_EQ(saved.tagTexts(), (std::vector<std::string>{"txt", "mail"}));
    EXPECT_EQ(saved.linkedItemIds(), std::vector<std::int64_t>{bank});
    ASSERT_EQ(saved.filesWrappers().size(), 1u);
    EXPECT_EQ(saved.filesWrappers().front().title(), "recovery");
    const SecureBytes content = stored->readVaultFile(storedName);
    EXPECT_EQ(std::string(content.data(), content.data() + content.size()), "1111 2222 3333");
    // No parent means that the item sits directly in the vault and not inside another item.
    EXPECT_FALSE(stored->getItemParent(mail).has_value()) << "at the top of Home";
  }
  EXPECT_EQ(mainScreen()->selection().vaultItem(), (VaultItem{mail, home})) << "the new item is selected";
  EXPECT_TRUE(row({mail, home}).isValid());

  // ---- close Home and open it again ----
  chooseFromRowMenu({0, home}, "vaultOverflowMenu", "Close Vault");
  ASSERT_TRUE(answer("Close Home vault?", true));
  ASSERT_TRUE(waitUntil([&] { return open("Home") == nullptr; }));
  openFromVaultList("Home", "home pw");
  // An ASSERT because the addresses below are still built from the earlier hash and would name no
  // open vault if it had changed.
  ASSERT_EQ(hashOf("Home"), home);
  EXPECT_TRUE(row({mail, home}).isValid()) << "Mail is listed again after the reopen";
  // ---- change a value, then its history, newest first ----
  chooseFromRowMenu({mail, home}, "itemOverflowMenu", "Edit");
  // Fetched anew, like the edit page below: the previous screen was closed by saveAndClose(), and
  // its pointers must not be used again.
  screen = itemScreen();
  ASSERT_NE(screen, nullptr);
  edit = page(screen, ItemOpenMode::edit);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->titleField()->edit()->text(), "Mail");
  type(valueEdit(edit, *login), "ann.smith");
  services.clock.advance(kHourMs);
  ASSERT_TRUE(saveAndClose(screen));

  chooseFromRowMenu({mail, home}, "itemOverflowMenu", "History");
  screen = itemScreen();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->mode(), ItemOpenMode::history);
  const QString loginChange = QString::fromUtf8("ann \u2192 ann.smith");
  std::vector<QStringList> cards = historyCards(screen);
  // One card for each save: the creation with its filled fields, and the change of Login. Only the
  // second save has an old and a new Login, so the text with the arrow belongs to one card.
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_TRUE(cards[0].contains(loginChange)) << cards[0].join(" | ").toStdString();
  EXPECT_FALSE(cards[1].contains(loginChange)) << "the creation comes last";
  std::int64_t changedAt = 0;
  {
    auto stored = fromDisk("Home", "home pw");
    const json::array& entries = ItemWrapper(*stored->findItem(mail)).history();
    ASSERT_EQ(entries.size(), 2u);
    // The entry is recognized by its content, so no order of the stored array is assumed. If none
    // matched, changedAt would stay 0 and the next loop would fail on an entry with a later
    // timestamp.
    for (const json::value& entry : entries)
      if (valueChangeIn(entry.as_object(), *login) == json::array{"ann", "ann.smith"})
        changedAt = jsonToInt64(entry.at("timestamp")).value_or(0);
    for (const json::value& entry : entries)
      EXPECT_LE(jsonToInt64(entry.at("timestamp")).value_or(0), changedAt) << "the change shown first is the newest";
  }

  // ---- mask the changed value ----
  QAbstractButton* mask = maskButtonOf(screen, loginChange);
  ASSERT_NE(mask, nullptr);
  QTest::mouseClick(mask, Qt::LeftButton);
  ASSERT_TRUE(answer("Mask this value?", true));
  // Both sides are replaced, so the old value "ann" must disappear from this row along with the
  // new one.
  const QString masked = QString::fromUtf8("[masked] \u2192 [masked]");
  ASSERT_TRUE(waitUntil([&] { return historyCards(screen).front().contains(masked); }));
  EXPECT_FALSE(historyCards(screen).front().contains(loginChange));
  testing::saveScreenshot(w.window.get(), "main_road_item_history_en");
  {
    auto stored = fromDisk("Home", "home pw");
    for (const json::value& entry : ItemWrapper(*stored->findItem(mail)).history()) {
      const std::optional<json::array> change = valueChangeIn(entry.as_object(), *login);
      // The timestamp now identifies the entry, since the values that identified it before have
      // been masked.
      if (jsonToInt64(entry.at("timestamp")).value_or(0) == changedAt) {
        EXPECT_EQ(change, (json::array{"[masked]", "[masked]"}));
      } else if (change) {
        // A change is an [old, new] pair, so back() is the value that was set. Masking one entry
        // must leave the others as they were.
        EXPECT_EQ(change->back(), "ann") << "the creation keeps its value";
      }
    }
  }
  for (ItemOpenMode mode : {ItemOpenMode::view, ItemOpenMode::edit}) {
    QTest::mouseClick(screen->tabButton(mode), Qt::LeftButton);
    processPendingEvents();
    testing::saveScreenshot(w.window.get(),
                            mode == ItemOpenMode::view ? "main_road_item_view_en" : "main_road_item_edit_en");
  }
  EXPECT_FALSE(screen->isDirty()) << "looking at the tabs changes nothing";
  // Guards the pointer for the wait, which also accepts that the screen has been deleted by then.
  QPointer<ItemScreen> closing(screen);
  QTest::mouseClick(screen->closeButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !closing || w.navigator->topPage() != closing.data(); }));

  // ---- drag it onto Work: nothing moves until the move is confirmed ----
  const std::int64_t work = hashOf("Work");
  // Names the item by id and vault hash. It serves for both drops because the refused move leaves
  // Mail at the same address.
  const QByteArray dragged = ItemRowDragAndDrop::encodePayload({mail, home});
  ASSERT_TRUE(testing::dropOnRow(tree()->itemsList(), {0, work}, dragged));
  ASSERT_TRUE(answer("Move Mail to Work?", false));
  EXPECT_NE(open("Home")->findItem(mail), nullptr);
  EXPECT_FALSE(idTitled(*open("Work"), "Mail").has_value());

  ASSERT_TRUE(testing::dropOnRow(tree()->itemsList(), {0, work}, dragged));
  ASSERT_TRUE(answer("Move Mail to Work?", true, "main_road_move_confirmation_en"));
  std::optional<std::int64_t> moved;
  // The wait stores the id as it goes. Mail is found by title because its id in Work need not be
  // the one it had in Home.
  ASSERT_TRUE(waitUntil([&] { return (moved = idTitled(*open("Work"), "Mail")).has_value(); }));
  EXPECT_TRUE(row({*moved, work}).isValid()) << "Mail is listed under Work";
  std::vector<std::string> movedFiles;
  {
    auto stored = fromDisk("Home", "home pw");
    EXPECT_FALSE(idTitled(*stored, "Mail").has_value()) << "gone from Home";
    EXPECT_FALSE(folderNames("Home").contains(storedName)) << "with its attachment";
    auto into = fromDisk("Work", "work pw");
    ASSERT_TRUE(idTitled(*into, "Mail").has_value());
    const ItemWrapper item(*into->findItem(*moved));
    EXPECT_EQ(valueOf(item.object(), *login), "ann.smith");
    EXPECT_EQ(item.tagTexts(), (std::vector<std::string>{"txt", "mail"}));
    ASSERT_EQ(item.filesWrappers().size(), 1u);
    // The attachment's name in Work is taken from the item, as it may differ from storedName;
    // emptying the Bin must later remove exactly these files.
    for (const VaultFileWrapper& file : item.filesWrappers()) movedFiles.push_back(file.name());
    const SecureBytes content = into->readVaultFile(movedFiles.front());
    EXPECT_EQ(std::string(content.data(), content.data() + content.size()), "1111 2222 3333");
  }

  // ---- put it in the Bin ----
  chooseFromRowMenu({*moved, work}, "itemOverflowMenu", "Move to bin");
  ASSERT_TRUE(answer("Delete this item?", true));
  // The item is in the Bin when its chain of parents is the Bin's id and nothing else.
  ASSERT_TRUE(
      waitUntil([&] { return open("Work")->getItemParents(*moved) == std::vector<std::int64_t>{doc::kBinItemId}; }));
  {
    auto stored = fromDisk("Work", "work pw");
    const std::optional<json::object> parent = stored->getItemParent(*moved);
    ASSERT_TRUE(parent.has_value());
    EXPECT_EQ(idOf(*parent), doc::kBinItemId);
  }

  // ---- empty the Bin ----
  click({doc::kBinItemId, work});
  // The button may appear only after the pane has switched to the Bin, hence the polling.
  QWidget* emptyBin = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (emptyBin = mainScreen()->findChild<QWidget*>("binActionEmpty")) != nullptr; }));
  QTest::mouseClick(emptyBin, Qt::LeftButton);
  ASSERT_TRUE(answer("Empty bin?", true));
  ASSERT_TRUE(waitUntil([&] { return open("Work")->findItem(*moved) == nullptr; }));
  {
    auto stored = fromDisk("Work", "work pw");
    EXPECT_FALSE(idTitled(*stored, "Mail").has_value());
    const std::set<std::string> names = folderNames("Work");
    // Emptying must delete the files as well as the item, or encrypted leftovers would stay in the
    // folder.
    for (const std::string& name : movedFiles) EXPECT_FALSE(names.contains(name)) << "its attachment is deleted";
  }
  // Asks builtRowOf() directly: row() waits for a valid index and would run into its timeout when
  // the row is rightly gone.
  EXPECT_TRUE(waitUntil([&] {
    return !tree()->itemsList()->builtRowOf({*moved, work}).isValid();
  })) << "the tree reloads without it";
  // The label must be visible and carry the text, since a hidden label could hold it as well.
  EXPECT_TRUE(waitUntil([&] {
    auto* count = mainScreen()->findChild<QLabel*>("paneCountLine");
    return count != nullptr && count->isVisible() && count->text() == "Bin is empty";
  })) << "the Bin's pane says it is empty";
}

}  // namespace
}  // namespace ostrel
