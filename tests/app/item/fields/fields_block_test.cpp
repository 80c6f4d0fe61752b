/*
 * Drives a block card of an item page through its buttons, drops and dialogs, and checks what it
 * writes and reports. The fixture holds the block's JSON, and the card works on that same object
 * through a wrapper, so tests read edits straight back from it. The card's callbacks append to
 * shared logs, which show both what ran and in what order. A card has to be built before its
 * buttons are looked up, and waits cover dialogs and tasks that finish on later turns of the event
 * loop. The clipboard test needs no card and calls the text builder directly.
 */
#include "app/item/fields/fields_block.h"

#include <gtest/gtest.h>
#include <QDragEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <boost/json.hpp>

#include "app/item/field_edit_label_mode.h"
#include "app/item/field_settings_dialog.h"
#include "app/item/fields/field_row.h"
#include "app/item/fields/field_view_mode.h"
#include "app/item/search/item_searchable_text.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/controllers/controller.h"
#include "tests/support/dialog_answers.h"
#include "tests/support/qt_wait.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

namespace json = boost::json;
using testing::processPendingEvents;
using testing::UiTestWindow;
using testing::waitUntil;

// One value has text, one is empty and one holds only blanks, because view mode treats empty and
// blank differently. The ids run from 1 to 3, and the tests for adding and cancelling count on
// that.
json::object loginBlock() {
  return json::object{{"id", 100},
                      {"type", "web_site"},
                      {"label", "Website"},
                      {"fields", json::array{json::object{{"id", 1}, {"label", "Login"}, {"value", "ann"}},
                                             json::object{{"id", 2}, {"label", "Password"}, {"value", ""}},
                                             json::object{{"id", 3}, {"label", "Notes"}, {"value", "  "}}}}};
}

class FieldsBlockTest : public ::testing::Test {
 protected:
  // The window goes first, and the event pass after it lets queued work run while the block and
  // the logs still exist. From the reset on, w refers to a destroyed window and must not be used.
  void TearDown() override {
    hideOstrelToast();
    window.reset();
    processPendingEvents();
  }

  // The JSON is moved into the fixture before it is wrapped, since the card edits that object in
  // place. A second call overwrites the block under a card that is still alive, so tests that need
  // another card delete the first one.
  FieldsBlock* make(json::object b, ItemOpenMode mode, bool first = true, bool last = true) {
    block = std::move(b);
    card = new FieldsBlock(FieldsBlockWrapper(block), params(mode, first, last), w.rootPage);
    card->setFixedWidth(560);
    card->adjustSize();
    card->show();
    processPendingEvents();
    return card;
  }
  // Ids 7 and 8 are the same in each set, so handing a new set to setInputs changes the mode but
  // not the item the card stands for. The block move callback logs its step as text: 1 becomes
  // "move1" and -1 becomes "move-1".
  FieldsBlock::Params params(ItemOpenMode mode, bool first, bool last) {
    return {.mode = mode,
            .isFirstBlock = first,
            .isLastBlock = last,
            .vaultIdHash = 7,
            .itemId = 8,
            .onSetDirty = [this] { calls.push_back("dirty"); },
            .onMoveBlock = [this](int d) { calls.push_back("move" + std::to_string(d)); },
            .onRemoveBlock = [this] { calls.push_back("remove"); },
            .onMoveField = [this](std::int64_t a, std::int64_t b) { moves.emplace_back(a, b); },
            .onExtractBlock = [this]() -> QCoro::Task<bool> {
              // The coroutine has nothing to wait for: it logs the call and returns the flag as it
              // stands then, so a test must set extractStores before it confirms the dialog.
              calls.push_back("extract");
              co_return extractStores;
            }};
  }
  QToolButton* chipNamed(const char* name) { return card->findChild<QToolButton*>(name); }
  QWidget* shownDialog(const char* name) { return testing::shownDialog(w.window.get(), name); }
  // Returns the texts of the dialog it answered, or an empty string when none was found, so a
  // contains() check on the result also proves that the question was asked.
  QString answerConfirmation(bool yes) {
    const std::optional<QString> texts = testing::answerConfirmationDialog(w.window.get(), yes);
    if (!texts) return {};
    processPendingEvents();
    return *texts;
  }
  // Polls until a settings dialog is visible, skipping hidden ones that may linger from an earlier
  // click. On a timeout it records a failure and returns null, so callers must assert on the
  // pointer before using it.
  TextFieldSettingsDialog* settingsDialog() {
    TextFieldSettingsDialog* dialog = nullptr;
    EXPECT_TRUE(waitUntil([&] {
      for (auto* d : w.window->findChildren<TextFieldSettingsDialog*>()) {
        if (d->isVisible()) dialog = d;
      }
      return dialog != nullptr;
    }));
    processPendingEvents();
    return dialog;
  }
  // Reads the stored JSON and not the card's rows, so it shows what would be saved even if the
  // display lagged behind.
  std::vector<std::int64_t> fieldIds() const {
    std::vector<std::int64_t> ids;
    for (const auto& f : block.at("fields").as_array()) ids.push_back(f.as_object().at("id").to_number<std::int64_t>());
    return ids;
  }

  testing::TestServices services;
  // Declared after services, so it is destroyed before them, and before w, which binds to the
  // window when the fixture is constructed. Swapping this line with the next would bind w to
  // nothing.
  std::unique_ptr<UiTestWindow> window = std::make_unique<UiTestWindow>(QSize(700, 800));
  UiTestWindow& w = *window;
  json::object block;
  // Turns null by itself when the card is deleted, either by a test or along with the window.
  QPointer<FieldsBlock> card;
  std::vector<std::string> calls;
  std::vector<std::pair<std::int64_t, std::int64_t>> moves;
  // Result of the fake extraction: false plays a subitem that could not be stored.
  bool extractStores = true;
};

// A chip exists only where there is a place to go: the first block has no way up and the last has
// no way down. With first true and last false, only the down chip is made. Extract and delete do
// not depend on the place, and copy is absent in edit mode.
TEST_F(FieldsBlockTest, MoveChipsFollowThePlaceOfTheBlock) {
  struct Case {
    bool first, last, down, up;
  };
  for (const Case c : {Case{true, true, false, false}, Case{true, false, true, false}, Case{false, true, false, true},
                       Case{false, false, true, true}}) {
    make(loginBlock(), ItemOpenMode::edit, c.first, c.last);
    EXPECT_EQ(chipNamed("blockMoveDown") != nullptr, c.down);
    EXPECT_EQ(chipNamed("blockMoveUp") != nullptr, c.up);
    EXPECT_NE(chipNamed("blockExtract"), nullptr);
    EXPECT_NE(chipNamed("blockDelete"), nullptr);
    EXPECT_EQ(chipNamed("blockCopy"), nullptr);
    delete card;
  }
  make(loginBlock(), ItemOpenMode::edit, false, false);
  chipNamed("blockMoveDown")->click();
  chipNamed("blockMoveUp")->click();
  // Down is a step of +1 and up a step of -1, and moving alone does not report the block as dirty
  // through this callback.
  EXPECT_EQ(calls, (std::vector<std::string>{"move1", "move-1"}));
}

TEST_F(FieldsBlockTest, LabelIsLevelWithTheHeaderButtons) {
  struct Case {
    ItemOpenMode mode;
    const char* button;
  };
  for (const Case c : {Case{ItemOpenMode::view, "blockCopy"}, Case{ItemOpenMode::edit, "blockEditLabel"}}) {
    make(loginBlock(), c.mode, true, true);
    auto* label = card->findChild<ItemSearchableText*>("blockLabel");
    ASSERT_NE(label, nullptr);
    // Both rectangles are mapped into the card's coordinates, because the label and the button may
    // have different parents and their own positions could not be compared.
    const QRect button(chipNamed(c.button)->mapTo(card, QPoint()), chipNamed(c.button)->size());
    const QRect lines(label->label()->mapTo(card, QPoint()), label->label()->size());
    EXPECT_NEAR(lines.center().y(), button.center().y(), 1) << c.button;
    // Level centres alone would also pass for a label stretched over a taller row, so its height
    // must not exceed what the text asks for.
    EXPECT_LE(lines.height(), label->label()->sizeHint().height()) << c.button << ": no room above the text";
    delete card;
  }
}

// Answering no must leave the log empty, while yes gives exactly one removal followed by one dirty
// report.
TEST_F(FieldsBlockTest, DeleteAsksAndRemovesOnYes) {
  make(loginBlock(), ItemOpenMode::edit);
  chipNamed("blockDelete")->click();
  EXPECT_TRUE(answerConfirmation(false).contains("Delete this section?"));
  EXPECT_TRUE(calls.empty());
  chipNamed("blockDelete")->click();
  answerConfirmation(true);
  EXPECT_EQ(calls, (std::vector<std::string>{"remove", "dirty"}));
}

TEST_F(FieldsBlockTest, ExtractRemovesTheBlockOnlyOnceStored) {
  make(loginBlock(), ItemOpenMode::edit);
  extractStores = false;
  chipNamed("blockExtract")->click();
  EXPECT_TRUE(answerConfirmation(true).contains("Extract section to subitem?"));
  ASSERT_TRUE(waitUntil([&] { return !calls.empty(); }));
  // Gives a removal that wrongly follows a failed extraction the time to appear in the log before
  // it is compared.
  processPendingEvents();
  EXPECT_EQ(calls, (std::vector<std::string>{"extract"})) << "not stored: the block stays";

  // The wait below counts three entries, so the "extract" left from the failed run has to go
  // first.
  calls.clear();
  extractStores = true;
  chipNamed("blockExtract")->click();
  answerConfirmation(true);
  ASSERT_TRUE(waitUntil([&] { return calls.size() == 3; }));
  EXPECT_EQ(calls, (std::vector<std::string>{"extract", "remove", "dirty"}));
}

TEST_F(FieldsBlockTest, ViewModeListsOnlyFieldsWithAValue) {
  make(loginBlock(), ItemOpenMode::view);
  std::vector<std::int64_t> shown;
  for (Field* f : card->rows()) shown.push_back(f->fieldId());
  // A value of blanks is listed; an empty one is not.
  EXPECT_EQ(shown, (std::vector<std::int64_t>{1, 3}));
  // View mode offers copying where edit mode offers adding a field.
  EXPECT_NE(chipNamed("blockCopy"), nullptr);
  EXPECT_EQ(card->findChild<QPushButton*>("blockAddField"), nullptr);
}

TEST_F(FieldsBlockTest, AddFieldTakesTheDialogSettings) {
  make(loginBlock(), ItemOpenMode::edit);
  auto* add = card->findChild<QPushButton*>("blockAddField");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->text(), "+ Add field");

  // A blank name adds nothing.
  add->click();
  auto* dialog = settingsDialog();
  ASSERT_NE(dialog, nullptr);
  dialog->nameField()->edit()->setText("   ");
  dialog->applyButton()->click();
  processPendingEvents();
  // Both sides are checked: the JSON still has its three fields, and no dirty report was sent for
  // the refused name.
  EXPECT_EQ(fieldIds().size(), 3u);
  EXPECT_TRUE(calls.empty());

  add->click();
  // The earlier pointer belongs to the dialog that was already applied, so the new one has to be
  // looked up again.
  dialog = settingsDialog();
  ASSERT_NE(dialog, nullptr);
  dialog->nameField()->edit()->setText("  PIN ");
  dialog->findChild<QRadioButton*>("fieldModeHiddenRadio")->click();
  dialog->applyButton()->click();
  ASSERT_TRUE(waitUntil([&] { return fieldIds().size() == 4u; }));
  // New fields go to the end of the array. The typed "  PIN " is stored as "PIN", and the chosen
  // radio button becomes the hidden flag.
  const json::object& added = block.at("fields").as_array().back().as_object();
  EXPECT_EQ(added.at("label").as_string(), "PIN");
  EXPECT_EQ(added.at("type").as_string(), "text");
  EXPECT_TRUE(added.at("hidden").as_bool());
  EXPECT_EQ(calls, (std::vector<std::string>{"dirty"}));
  EXPECT_EQ(card->rows().size(), 4);
}

// Choosing protection opens a password prompt after the settings are applied. Cancelling there
// must drop the whole field, not add it unprotected.
TEST_F(FieldsBlockTest, AddingAProtectedFieldThatIsCancelledAddsNothing) {
  make(loginBlock(), ItemOpenMode::edit);
  card->findChild<QPushButton*>("blockAddField")->click();
  auto* dialog = settingsDialog();
  ASSERT_NE(dialog, nullptr);
  dialog->nameField()->edit()->setText("Vault PIN");
  dialog->findChild<QRadioButton*>("fieldModeProtectedRadio")->click();
  dialog->applyButton()->click();
  QWidget* prompt = nullptr;
  // The condition assigns prompt while it polls, so the pointer is set once the wait succeeds.
  ASSERT_TRUE(waitUntil([&] { return (prompt = shownDialog("passwordInputDialog")) != nullptr; }));
  prompt->findChild<QPushButton*>("ostrelDialogCancel")->click();
  ASSERT_TRUE(waitUntil([&] { return fieldIds().size() == 3u && card->rows().size() == 3; }));
  EXPECT_EQ(fieldIds(), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(FieldsBlockTest, TheReceiveQrInputsLastWhileThePageShowsTheBlockInViewMode) {
  make(json::object{{"id", 4},
                    {"type", "blockchain_account"},
                    {"label", "Wallet"},
                    {"fields", json::array{json::object{{"id", 1}, {"label", "Network"}, {"value", "Bitcoin"}},
                                           json::object{{"id", 2}, {"label", "Public address"}, {"value", "bc1q"}}}}},
       ItemOpenMode::view);
  // Looks the input up afresh on each call, since new inputs may replace the widgets. Visibility
  // is judged relative to the card, so only hiding inside the card counts.
  const auto shownAmount = [this]() -> OstrelTextField* {
    for (auto* field : card->findChildren<OstrelTextField*>("cryptoQrAmount"))
      if (field->isVisibleTo(card)) return field;
    return nullptr;
  };
  ASSERT_NE(shownAmount(), nullptr);
  // The amount lives only in the widget and is not part of the block, so a careless rebuild would
  // lose it.
  shownAmount()->edit()->setText("0.5");
  // The page hands its cards fresh views whenever it rebuilds (a pin, a merge, a find hit).
  card->setInputs(FieldsBlockWrapper(block), params(ItemOpenMode::view, true, true));
  processPendingEvents();
  ASSERT_NE(shownAmount(), nullptr);
  EXPECT_EQ(shownAmount()->edit()->text(), "0.5");
  // Edit mode takes the card away with what was typed.
  card->setInputs(FieldsBlockWrapper(block), params(ItemOpenMode::edit, true, true));
  processPendingEvents();
  EXPECT_EQ(shownAmount(), nullptr);
  card->setInputs(FieldsBlockWrapper(block), params(ItemOpenMode::view, true, true));
  processPendingEvents();
  ASSERT_NE(shownAmount(), nullptr);
  EXPECT_EQ(shownAmount()->edit()->text(), "");
}

TEST_F(FieldsBlockTest, LabelIsStoredTrimmedWhileTyping) {
  json::object b = loginBlock();
  b["label"] = "  Site  ";
  make(std::move(b), ItemOpenMode::edit);
  chipNamed("blockEditLabel")->click();
  processPendingEvents();
  // Opening the editor on a padded label stores it trimmed at once.
  EXPECT_EQ(block.at("label").as_string(), "Site");
  EXPECT_EQ(calls, (std::vector<std::string>{"dirty"}));
  auto* edit = card->findChild<OstrelTextField*>("blockLabelInput")->edit();
  // The store follows each text change without waiting for a confirmation, so " Bank " is already
  // "Bank" on the next line. Confirming then only closes the editor and refreshes the label.
  edit->setText(" Bank ");
  EXPECT_EQ(block.at("label").as_string(), "Bank");
  card->confirmLabelEditing();
  processPendingEvents();
  EXPECT_FALSE(card->labelEditing());
  EXPECT_EQ(card->findChild<ItemSearchableText*>("blockLabel")->text(), "Bank");
}

TEST_F(FieldsBlockTest, FieldDropsAreTakenOnlyInEditModeFromOurOwnViews) {
  make(loginBlock(), ItemOpenMode::edit);
  QMimeData mime;
  mime.setData(kFieldDragMimeType, "2");
  QMimeData junk;
  // The payload is a field id written as text, and "2x" is not a whole number, so it must be
  // refused even from a valid source.
  junk.setData(kFieldDragMimeType, "2x");
  QWidget source;

  EXPECT_TRUE(card->acceptsDrag(&mime, &source));
  EXPECT_FALSE(card->acceptsDrag(&mime, nullptr)) << "a drag from another program";
  EXPECT_FALSE(card->acceptsDrag(&junk, &source));
  // Row 1 holds field 2, the same id that the first payload carries.
  Field* row = card->rows().at(1);
  EXPECT_FALSE(row->acceptsDrag(&mime, &source)) << "a field on itself";
  QMimeData other;
  other.setData(kFieldDragMimeType, "1");
  EXPECT_TRUE(row->acceptsDrag(&other, &source));

  // A synthetic drop has no source view: refused.
  QDropEvent drop(QPointF(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(card, &drop);
  EXPECT_TRUE(moves.empty());

  // The mime data and source accepted above are used again on a view mode card, so the mode is the
  // only thing that differs.
  delete card;
  make(loginBlock(), ItemOpenMode::view);
  EXPECT_FALSE(card->acceptsDrag(&mime, &source));
}

// Covers one rule per field: a blank block label becomes "Section", an empty field label becomes
// "Value", array values are joined with ", ", and a field of blanks is left out. A protected field
// shows its revealed text if there is one and the placeholder otherwise.
TEST_F(FieldsBlockTest, ClipboardContentOfABlock) {
  json::object b{
      {"id", 1},
      {"label", "  "},
      {"fields",
       json::array{json::object{{"id", 1}, {"label", "A<b"}, {"value", " x&\"' "}},
                   json::object{{"id", 2}, {"label", ""}, {"value", json::array{"p", "q"}}},
                   json::object{{"id", 3}, {"label", "Secret"}, {"value", ""}, {"passwordProtected", true}},
                   json::object{{"id", 4}, {"label", "Pin"}, {"value", "sealed"}, {"passwordProtected", true}},
                   json::object{{"id", 5}, {"label", "Empty"}, {"value", "  "}}}}};
  Controller& controller = services->controller();
  // The key is vault 7, item 8 and field 4, matching the ids passed to the builder below. Field 3
  // gets no revealed text, hence its placeholder, and " 1234 " is trimmed on output.
  controller.setRevealedPasswordFieldPlain(7, 8, 4, std::string_view(" 1234 "));
  const auto content = buildBlockClipboardContent(FieldsBlockWrapper(b), controller, 7, 8, "[password protected]");
  EXPECT_EQ(content.plainText, "Section\nA<b: x&\"'\nValue: p, q\nSecret: [password protected]\nPin: 1234\n");
  EXPECT_TRUE(content.html.startsWith("<h2>Section</h2>\n<table border=\"0\""));
  // Labels and values are escaped for HTML only; the plain text above keeps the raw characters.
  EXPECT_TRUE(content.html.contains("<tr><td><b>A&lt;b:</b></td><td>x&amp;&quot;&#39;</td></tr>"));
  EXPECT_TRUE(content.html.endsWith("</table>"));
}

}  // namespace
}  // namespace ostrel
