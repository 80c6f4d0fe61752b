/*
 * Checks the field row, the widget that shows one field of an item and writes edits back into its
 * JSON record. make() stores the record in map and builds a row that works on it through a
 * FieldWrapper, so tests call the row's handlers and then read map to see what was written.
 * Callbacks in Params count deletions and dirty marks. Handlers that ask the user run as captured
 * tasks: the test starts one, answers its dialogs in the order they appear, then waits for done
 * before it looks at the outcome.
 */
#include "app/item/fields/field_row.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <boost/json.hpp>

#include "app/item/field_edit_label_mode.h"
#include "app/item/field_settings_dialog.h"
#include "app/item/fields/field_view_mode.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/crypto/field_password_crypto.h"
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

// Gives "<absent>" for a missing key and also for a value that isn't a string, so a test can tell
// an unwritten label from an empty one.
std::string textAt(const json::object& map, const char* key) {
  const json::value* v = map.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string("<absent>");
}

class FieldRowTest : public ::testing::Test {
 protected:
  // Rows sit on the window's page and work on map, so the window goes here, while map and the
  // services still exist; left to the destructor, map would go first as it is declared later. The
  // toast is put away before its window.
  void TearDown() override {
    hideOstrelToast();
    window.reset();
    processPendingEvents();
  }

  // Rows share the one map, so a test deletes the former row before it makes another; row is a
  // QPointer and turns null then.
  Field* make(json::object field, ItemOpenMode mode = ItemOpenMode::edit) {
    map = std::move(field);
    row = new Field(FieldWrapper(map), params(mode), w.rootPage);
    row->resize(600, 80);
    row->show();
    processPendingEvents();
    return row;
  }
  Field::Params params(ItemOpenMode mode) {
    return {.mode = mode,
            .onDelete = [this] { ++deletes; },
            .onSetDirty = [this] { ++dirty; },
            .onFieldDrop = [this](std::int64_t a, std::int64_t b) { drops.emplace_back(a, b); },
            .vaultIdHash = 5,
            .itemId = 6};
  }

  QWidget* shownDialog(const char* name) { return testing::shownDialog(w.window.get(), name); }
  // Answers the password prompt open now; checks its title.
  void answerPassword(const QString& title, const std::optional<QString>& password) {
    // The prompt's texts come back joined by "|"; the title has to equal one of the parts, not
    // just occur inside one.
    const std::optional<QString> texts = testing::answerPasswordPrompt(w.window.get(), password, 20000);
    ASSERT_TRUE(texts);
    EXPECT_TRUE(texts->split('|').contains(title)) << title.toStdString();
    processPendingEvents();
  }
  void answerConfirmation(bool yes) {
    ASSERT_TRUE(testing::answerConfirmationDialog(w.window.get(), yes));
    processPendingEvents();
  }

  testing::TestServices services;
  std::unique_ptr<UiTestWindow> window = std::make_unique<UiTestWindow>(QSize(700, 700));
  UiTestWindow& w = *window;
  json::object map;
  QPointer<Field> row;
  int deletes = 0;
  int dirty = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> drops;
};

TEST_F(FieldRowTest, TypeOutsideTheThreeKindsReadsAsText) {
  // "TOTP" in capitals isn't the totp kind: the type is matched with its case.
  for (const char* type : {"", "number", "TOTP"}) {
    make(json::object{{"id", 1}, {"label", "A"}, {"type", type}});
    EXPECT_EQ(row->fieldType(), "text") << type;
    delete row;
  }
  make(json::object{{"id", 1}, {"label", "A"}});
  EXPECT_EQ(row->fieldType(), "text");
  delete row;
  make(json::object{{"id", 1}, {"label", "A"}, {"type", "list"}});
  EXPECT_EQ(row->fieldType(), "list");
}

// Rows are made before their page joins the window: the hint ("Entrez "
// and the label) is made again in the window's language once it is known,
// and again when the language changes.
TEST_F(FieldRowTest, TheHintSpeaksTheWindowsLanguageOnceTheRowIsInIt) {
  UiTestWindow french(QSize(700, 300), "fr");
  // map is filled by hand since make() would put the row on the fixture's own window.
  map = json::object{{"id", 1}, {"label", "Identifiant"}, {"value", ""}};
  auto* detached = new Field(FieldWrapper(map), params(ItemOpenMode::edit));
  detached->setParent(french.rootPage);
  detached->resize(600, 80);
  // Qt hides a widget when its parent changes, so it is shown after setParent.
  detached->show();
  processPendingEvents();
  // The value's input, not the locked box a protected value would show.
  const auto hint = [detached] {
    for (QLineEdit* edit : detached->findChildren<QLineEdit*>("fieldValueLineEdit"))
      if (edit->isVisible()) return edit->placeholderText();
    return QString("<no input>");
  };
  EXPECT_EQ(hint(), "Entrez Identifiant");

  AppLocalizations::install(french.window.get(), "en");
  // Installing a language is followed by this event, which tells the widgets to fetch their texts
  // again.
  QEvent changed(QEvent::LanguageChange);
  for (QWidget* widget : french.window->findChildren<QWidget*>()) QCoreApplication::sendEvent(widget, &changed);
  processPendingEvents();
  EXPECT_EQ(hint(), "Enter Identifiant");
}

TEST_F(FieldRowTest, LabelChangesFollowTheRules) {
  struct Case {
    const char* stored;  // nullptr = absent
    QString typed;
    std::string expected;
    int dirtyCalls;
  };
  // An ignored change must also leave the item unmarked, so label and dirty count are checked
  // together: "Login" typed over "Login" gives 0 calls, "User" gives 1.
  const Case cases[] = {
      {"Login", "", "Login", 0},       // empty is ignored
      {"Login", "Login", "Login", 0},  // unchanged is ignored
      {"Login", "User", "User", 1},   {nullptr, "Name", "Name", 1}, {nullptr, "", "<absent>", 0},
  };
  for (const Case& c : cases) {
    json::object f{{"id", 1}};
    if (c.stored != nullptr) f["label"] = c.stored;
    make(std::move(f));
    // The counter belongs to the fixture and runs on through the loop, so it starts over here,
    // after the row is built.
    dirty = 0;
    row->onChangeFieldLabel(c.typed);
    EXPECT_EQ(textAt(map, "label"), c.expected) << c.typed.toStdString();
    EXPECT_EQ(dirty, c.dirtyCalls) << c.typed.toStdString();
    delete row;
  }
}

// The mask is what a row shows in place of a hidden value, so an input reporting its own display
// would send "******"; taking that as an edit would overwrite the secret.
TEST_F(FieldRowTest, ValueUpdatesFollowTheRules) {
  struct Case {
    json::object field;
    QString sent;
    std::string expected;
    int dirtyCalls;
  };
  const Case cases[] = {
      {{{"value", "abc"}}, "abc", "abc", 0},
      {{{"value", "   "}}, "", "   ", 0},  // empty over blank: nothing
      {{}, "", "<absent>", 0},             // empty over absent: nothing
      {{{"value", ""}}, "  ", "  ", 1},    // blank over empty is stored
      {{{"value", "abc"}}, "", "", 1},     // clearing a real value is stored
      {{{"value", "abc"}}, "abd", "abd", 1},
      // The display mask never replaces a hidden or protected value.
      {{{"value", "secret"}, {"hidden", true}}, "******", "secret", 0},
      {{{"value", "ostrel:fp1:xyz"}, {"passwordProtected", true}}, "******", "ostrel:fp1:xyz", 0},
  };
  for (const Case& c : cases) {
    json::object f = c.field;
    f["id"] = 1;
    f["label"] = "L";
    make(std::move(f));
    dirty = 0;
    row->onUpdateValue(c.sent);
    EXPECT_EQ(textAt(map, "value"), c.expected) << c.sent.toStdString();
    EXPECT_EQ(dirty, c.dirtyCalls) << c.sent.toStdString();
    delete row;
  }
}

TEST_F(FieldRowTest, UnnamedFieldOpensInTheNameEditorUntilInputsChangeInView) {
  // There is no label key, so the name editor opens even in view mode.
  make(json::object{{"id", 1}, {"value", "x"}}, ItemOpenMode::view);
  EXPECT_TRUE(row->editLabelMode());
  EXPECT_NE(qobject_cast<FieldEditLabelMode*>(row->modeWidget()), nullptr);
  // Same record, still unnamed: new inputs in view mode are enough to leave the name editor.
  row->setInputs(FieldWrapper(map), params(ItemOpenMode::view));
  processPendingEvents();
  EXPECT_FALSE(row->editLabelMode());
  EXPECT_NE(qobject_cast<FieldViewMode*>(row->modeWidget()), nullptr);
}

TEST_F(FieldRowTest, ViewRowEditsValuesOnlyWhereTheItemCanBeSaved) {
  make(json::object{{"id", 1}, {"label", "Notes"}, {"value", "x"}, {"multiline", true}}, ItemOpenMode::view);
  auto* view = qobject_cast<FieldViewMode*>(row->modeWidget());
  ASSERT_NE(view, nullptr);
  // onSetDirty decides this: with it the view gets an update callback, which writes into map and
  // marks the item once; without it the callback is empty.
  ASSERT_TRUE(view->params().onUpdateValue);
  view->params().onUpdateValue("y");
  EXPECT_EQ(textAt(map, "value"), "y");
  EXPECT_EQ(dirty, 1);

  Field::Params pane = params(ItemOpenMode::view);
  pane.onSetDirty = nullptr;
  row->setInputs(FieldWrapper(map), pane);
  // Fetched again because setInputs may have replaced the mode widget.
  view = qobject_cast<FieldViewMode*>(row->modeWidget());
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->params().onUpdateValue) << "the pane saves nothing: the viewer is read-only";
}

TEST_F(FieldRowTest, NameEditorMasksHiddenAndProtectedValues) {
  struct Case {
    json::object field;
    QString below;
  };
  // The mask has six stars whatever the length, so "1234" doesn't give its length away. With
  // nothing to mask, the hint is shown instead, or an empty text where there is no label to build
  // it from.
  const Case cases[] = {
      {{{"label", "Pin"}, {"value", "1234"}, {"hidden", true}}, "******"},
      {{{"label", "Pin"}, {"value", "ostrel:fp1:abc"}, {"passwordProtected", true}}, "******"},
      {{{"label", "Pin"}, {"value", ""}, {"hidden", true}}, "Enter Pin"},
      {{{"value", ""}}, ""},
      {{{"label", "Pin"}, {"value", "1234"}}, "1234"},
  };
  for (const Case& c : cases) {
    json::object f = c.field;
    f["id"] = 1;
    make(std::move(f));
    row->onEditLabel();
    auto* editor = qobject_cast<FieldEditLabelMode*>(row->modeWidget());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->belowText(), c.below);
    delete row;
  }
}

TEST_F(FieldRowTest, DeleteAsksOnlyWhenThereIsSomethingToLose) {
  // A value of blanks counts as nothing; no answer is awaited, so the task isn't captured.
  make(json::object{{"id", 1}, {"label", ""}, {"value", "   "}});
  row->onDeleteField();
  processPendingEvents();
  EXPECT_EQ(deletes, 1) << "nothing to lose: removed without asking";
  EXPECT_EQ(shownDialog("confirmationDialog"), nullptr);
  delete row;

  // The label alone is enough to make the row ask. A refusal leaves the field in place, and a
  // second request asks again.
  make(json::object{{"id", 2}, {"label", "Login"}, {"value", ""}});
  deletes = 0;
  auto first = testing::capture(row->onDeleteField());
  answerConfirmation(false);
  ASSERT_TRUE(waitUntil([&] { return first->done; }));
  EXPECT_EQ(deletes, 0);
  auto second = testing::capture(row->onDeleteField());
  answerConfirmation(true);
  ASSERT_TRUE(waitUntil([&] { return second->done; }));
  EXPECT_EQ(deletes, 1);
}

TEST_F(FieldRowTest, ProtectionOnNeedsTwoMatchingPasswords) {
  make(json::object{{"id", 1}, {"label", "PIN"}, {"value", "4711"}});
  FieldSettings on;
  on.passwordProtected = true;

  // Mismatch: toast, nothing changes.
  auto mismatch = testing::capture(row->applyPasswordProtectionFromSettings(on, row));
  answerPassword("Field password", QString("one"));
  answerPassword("Confirm field password", QString("two"));
  ASSERT_TRUE(waitUntil([&] { return mismatch->done; }));
  // The result tells the caller whether to go on: on false the settings flow stops before it
  // writes anything.
  EXPECT_FALSE(mismatch->value);
  EXPECT_EQ(testing::shownToastText(), "Passwords do not match.");
  EXPECT_EQ(textAt(map, "value"), "4711");
  EXPECT_EQ(map.if_contains("passwordProtected"), nullptr);

  // Cancelling the second prompt: nothing changes either.
  auto cancelled = testing::capture(row->applyPasswordProtectionFromSettings(on, row));
  answerPassword("Field password", QString("one"));
  answerPassword("Confirm field password", std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return cancelled->done; }));
  EXPECT_FALSE(cancelled->value);
  EXPECT_EQ(textAt(map, "value"), "4711");

  auto sealed = testing::capture(row->applyPasswordProtectionFromSettings(on, row));
  answerPassword("Field password", QString("pw"));
  answerPassword("Confirm field password", QString("pw"));
  ASSERT_TRUE(waitUntil([&] { return sealed->done; }, 20000));
  EXPECT_TRUE(sealed->value);
  EXPECT_TRUE(map.at("passwordProtected").as_bool());
  // The sealed text is checked by its prefix and by opening it with the password, which also shows
  // that the former value is what went in.
  const std::string stored = textAt(map, "value");
  EXPECT_TRUE(stored.starts_with(kFieldProtectedPrefix));
  EXPECT_EQ(decryptFieldValueToPlain(stored, "pw"), std::optional<std::string>("4711"));
  EXPECT_EQ(dirty, 0) << "the settings flow marks the item dirty, not this step";
}

TEST_F(FieldRowTest, ProtectionOffNeedsTheFieldPassword) {
  make(json::object{
      {"id", 1}, {"label", "PIN"}, {"value", encryptFieldValuePlain("", "pw")}, {"passwordProtected", true}});
  const std::string sealed = textAt(map, "value");
  // Default settings have protection off, which is the request to unseal.
  const FieldSettings off;

  auto wrong = testing::capture(row->applyPasswordProtectionFromSettings(off, row));
  answerPassword("Turn off field protection", QString("nope"));
  ASSERT_TRUE(waitUntil([&] { return wrong->done; }, 20000));
  EXPECT_FALSE(wrong->value);
  EXPECT_EQ(testing::shownToastText(), "Wrong password.");
  // A wrong password changes neither value nor flag; clearing the flag alone would leave the
  // sealed text standing as if it were plain.
  EXPECT_EQ(textAt(map, "value"), sealed);
  EXPECT_TRUE(map.at("passwordProtected").as_bool());

  // An empty plaintext comes back as an empty value.
  auto right = testing::capture(row->applyPasswordProtectionFromSettings(off, row));
  answerPassword("Turn off field protection", QString("pw"));
  ASSERT_TRUE(waitUntil([&] { return right->done; }, 20000));
  EXPECT_TRUE(right->value);
  EXPECT_FALSE(map.at("passwordProtected").as_bool());
  EXPECT_EQ(textAt(map, "value"), "");
}

TEST_F(FieldRowTest, SettingsAreAppliedOnlyWhenProtectionSucceeds) {
  // The first run is refused at the password prompt and the second goes through; both start from
  // this record, as the refusal must leave it unchanged.
  make(json::object{{"id", 1}, {"label", "Code"}, {"value", "12"}, {"type", "weird"}, {"textPattern", "XX"}});
  dirty = 0;
  auto flow = testing::capture(row->requestFieldSettings(row));
  TextFieldSettingsDialog* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (dialog = w.window->findChild<TextFieldSettingsDialog*>()) != nullptr; }));
  processPendingEvents();
  EXPECT_EQ(dialog->settings().fieldType, "text");
  dialog->nameField()->edit()->setText("  New name ");
  dialog->findChild<QRadioButton*>("fieldModeProtectedRadio")->click();
  dialog->applyButton()->click();
  // The protection is refused: none of the other changes is applied.
  answerPassword("Field password", std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return flow->done; }));
  EXPECT_EQ(textAt(map, "label"), "Code");
  EXPECT_EQ(textAt(map, "value"), "12");
  EXPECT_EQ(dirty, 0);

  // Confirming without changes still marks the item dirty, and writes the
  // flags and the pattern as the dialog holds them.
  auto plain = testing::capture(row->requestFieldSettings(row));
  // The first dialog may still be a child of the window while it closes, so the search goes
  // through the dialogs found and takes a visible one.
  dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (auto* d : w.window->findChildren<TextFieldSettingsDialog*>()) {
      if (d->isVisible()) dialog = d;
    }
    return dialog != nullptr;
  }));
  processPendingEvents();
  // Typed again, since the refused run kept nothing. The blanks show that the row trims the name,
  // which the dialog hands over as typed.
  dialog->nameField()->edit()->setText("  New name ");
  dialog->applyButton()->click();
  ASSERT_TRUE(waitUntil([&] { return plain->done; }));
  EXPECT_EQ(textAt(map, "label"), "New name");
  // The dialog's "text" equals what the odd type reads as: left alone.
  EXPECT_EQ(textAt(map, "type"), "weird");
  // Neither flag was in the record before: applying writes them out as false.
  EXPECT_FALSE(map.at("hidden").as_bool());
  EXPECT_FALSE(map.at("passwordProtected").as_bool());
  EXPECT_EQ(textAt(map, "textPattern"), "XX");
  // One mark for the whole flow, however many keys were written.
  EXPECT_EQ(dirty, 1);
}

TEST_F(FieldRowTest, MistypedSettingsShowAndApplyAsAbsentOrOff) {
  // A field from a peer or an old import may carry any kind under a settings
  // key: the row shows it and the dialog opens on it as if the key were not
  // there, and applying writes every key in its own kind.
  json::object odd{{"id", 1},        {"label", "Code"},   {"value", "12"},    {"hidden", "yes"},
                   {"multiline", 1}, {"maxLength", "12"}, {"textPattern", 5}, {"values", json::array{"a", 3}}};
  // make() takes its own copy, so odd can serve a second row below.
  make(odd, ItemOpenMode::view);
  EXPECT_NE(qobject_cast<FieldViewMode*>(row->modeWidget()), nullptr);
  delete row;

  make(odd);
  dirty = 0;
  auto flow = testing::capture(row->requestFieldSettings(row));
  TextFieldSettingsDialog* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (dialog = w.window->findChild<TextFieldSettingsDialog*>()) != nullptr; }));
  processPendingEvents();
  EXPECT_EQ(dialog->selectedMode(), FieldSettingsMode::plain);
  // Nothing is converted: the text "12" is not read as a limit of 12. In the list, "a" is kept and
  // the 3 skipped.
  EXPECT_EQ(dialog->settings().maxLength, std::nullopt);
  EXPECT_EQ(dialog->settings().values, (std::vector<std::string>{"a"}));
  dialog->applyButton()->click();
  ASSERT_TRUE(waitUntil([&] { return flow->done; }));
  // The text "yes" and the number 1 become false, the limit "12" becomes null, and the pattern 5
  // is removed. The values go too, although "a" was usable, because the plain mode is applied.
  EXPECT_EQ(map.at("hidden"), false);
  EXPECT_EQ(map.at("multiline"), false);
  EXPECT_TRUE(map.at("maxLength").is_null());
  EXPECT_FALSE(map.contains("textPattern"));
  EXPECT_FALSE(map.contains("values"));
  EXPECT_EQ(textAt(map, "value"), "12");
  EXPECT_EQ(dirty, 1);
}

}  // namespace
}  // namespace ostrel
