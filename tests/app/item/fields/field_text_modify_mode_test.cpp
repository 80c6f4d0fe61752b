/*
 * Plays the row around a text field editor: the fixture builds the editor with callbacks that
 * record a reported value, keep it as the stored one and hand it back through updateInputs, so a
 * keystroke makes the full round trip. Protected fields are sealed with the real field encryption,
 * and the tests open the reported values again to see which password and text they carry.
 * Unlocking and changing the password run past the call that starts them: a test calls the method,
 * answers the prompts in order and then waits for the state or the report. Sealing functions
 * passed in through the parameters make encryption fail or pause on demand.
 */
#include "app/item/fields/field_text_modify_mode.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/item/field_full_screen_viewer.h"
#include "app/item/field_row_controls.h"
#include "app/item/fields/field_value_input.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/crypto/field_password_crypto.h"
#include "core/errors.h"
#include "tests/support/dialog_answers.h"
#include "tests/support/field_salt.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::UiTestWindow;
using testing::waitUntil;

using testing::saltOf;
// Gives a value in the form a protected field stores, so a test can start from a sealed field
// without driving the editor first.
QString sealedWith(const std::string& plain, const std::string& password) {
  return QString::fromStdString(encryptFieldValuePlain(plain, password));
}
// Comes back empty when the password does not fit, which lets a test prove that an old password
// has stopped working as well as that a new one works.
std::optional<std::string> open(const QString& sealed, const std::string& password) {
  return decryptFieldValueToPlain(sealed.toStdString(), password);
}

// Sealing as it fails when the system cannot give randomness.
std::string failToSealWithKey(std::string_view, ByteView, ByteView) { throw Error("sealing failed"); }
// Changing the field password seals through this one, while the key variant above serves a field
// that is already open; a test of failures has to replace both.
std::string failToSealWithPassword(std::string_view, std::string_view) { throw Error("sealing failed"); }

// Sealing under a new password that waits until the test lets it go, so
// keys can be typed while the key derivation runs.
std::atomic<bool> slowSealStarted{false};
// Both flags are atomic because the seal spins on a different thread from the test. On the test's
// own thread the loop below could not end, since that thread is the one that sets this flag.
std::atomic<bool> slowSealReleased{false};
// Seals the text it was handed at the start, so keys typed during the wait are not part of its
// result and have to be brought in by the editor.
std::string slowSealWithPassword(std::string_view plain, std::string_view password) {
  // Raised before the wait, so a test that sees it knows the seal is under way and has not yet
  // returned.
  slowSealStarted = true;
  while (!slowSealReleased) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return encryptFieldValuePlain(plain, password);
}

class TextModifyTest : public ::testing::Test {
 protected:
  // The root page is taken to be a QLabel without a check at run time. Its text is emptied so that
  // it does not show behind the editor in the screenshots.
  void SetUp() override { static_cast<QLabel*>(w.rootPage)->clear(); }
  // The toast goes while its window still exists, and the last round of events lets deferred
  // deletions run before the next test. The reference w dangles after the reset, so nothing below
  // that line may use it.
  void TearDown() override {
    hideOstrelToast();
    window.reset();
    processPendingEvents();
  }

  using Params = FieldTextModifyMode::Params;
  // The flags are positional: hidden, protected, multiline. So params(v, true, true) is a hidden,
  // protected field on one line. For a protected field the value must already be sealed if the
  // test wants to unlock it.
  Params params(const QString& value, bool hidden = false, bool protectedField = false, bool multiline = false) {
    Params p;
    p.value = value;
    p.label = "Password";
    p.hint = "Enter Password";
    p.hidden = hidden;
    p.passwordProtected = protectedField;
    p.multiline = multiline;
    p.onEditLabel = [this] { ++labelEdits; };
    // The row: stores what it is given and passes it back.
    p.onUpdateValue = [this](const QString& v) {
      updates.push_back(v);
      stored = v;
      // The pointer is null until make() has assigned it, so a value reported from inside the
      // constructor is recorded but not passed back. It is null again once a test has deleted its
      // editor.
      if (editor) {
        // Copies the whole set of inputs, callbacks and sealing functions included, so only the
        // value differs. The copy becomes current before the editor hears of it, and a report made
        // during updateInputs would therefore build on the newest inputs.
        Params next = current;
        next.value = v;
        current = next;
        editor->updateInputs(next);
      }
    };
    return p;
  }
  // The root page owns the editor as its parent; the returned pointer is for use, not for keeping.
  // A test that makes several deletes the one it has finished with. The inputs are copied to
  // current and stored before p is moved away.
  FieldTextModifyMode* make(Params p) {
    current = p;
    stored = p.value;
    editor = new FieldTextModifyMode(std::move(p), w.rootPage);
    editor->setGeometry(20, 20, 520, 160);
    editor->show();
    processPendingEvents();
    return editor;
  }
  // Plays a change that comes from outside the editor. Neither updates nor stored is touched, so a
  // count of updates taken before still tells whether the editor itself reported something.
  void follow(Params p) {
    current = p;
    editor->updateInputs(std::move(p));
  }
  QWidget* shownDialog(const char* name) { return testing::shownDialog(w.window.get(), name); }
  // Answers the password prompt open now; an empty answer cancels it.
  void answerPassword(const QString& password, const QString& title = {}) {
    const std::optional<QString> texts = testing::answerPasswordPrompt(
        w.window.get(), password.isEmpty() ? std::nullopt : std::optional<QString>(password));
    // A failed ASSERT returns from this helper, not from the test that called it, which goes on to
    // its next line.
    ASSERT_TRUE(texts);
    if (!title.isEmpty()) {
      // The texts are split at the bars and compared as whole pieces, so "New field password" is
      // not satisfied by a prompt that says "Confirm new field password".
      EXPECT_TRUE(texts->split('|').contains(title)) << title.toStdString();
    }
    processPendingEvents();
  }
  // Waits for a toast and gives an empty text if none comes, so the caller's comparison fails
  // instead of reading through null. A toast left over from an earlier step would satisfy the wait
  // at once, which is why tests hide it between steps.
  QString toast() {
    waitUntil([&] { return currentOstrelToast() != nullptr; });
    return currentOstrelToast() != nullptr ? currentOstrelToast()->message() : QString();
  }

  // Stands before the window so that it is built first and destroyed last, and the widgets have
  // the services for their whole life.
  testing::TestServices services;
  std::unique_ptr<UiTestWindow> window = std::make_unique<UiTestWindow>(QSize(560, 220));
  UiTestWindow& w = *window;
  // Turns null by itself when a test deletes the editor, which keeps the callback in params() from
  // calling a dead object.
  QPointer<FieldTextModifyMode> editor;
  Params current;
  // Holds the value given to make() until a report replaces it, so it equals the original for as
  // long as nothing was stored.
  QString stored;
  std::vector<QString> updates;
  int labelEdits = 0;
};

TEST_F(TextModifyTest, PlainFieldReportsTypingButNotItsFirstValue) {
  auto* e = make(params("abc"));
  EXPECT_TRUE(updates.empty());
  // The cursor stands behind the text that was set, so the key lands at the end and one keystroke
  // makes one report of the whole text.
  QTest::keyClicks(e->input()->lineEdit(), "d");
  EXPECT_EQ(updates, (std::vector<QString>{"abcd"}));
  EXPECT_TRUE(e->buttonNames().isEmpty()) << "neither hidden nor protected: no generator, no keyboard";
  e->findChild<QAbstractButton*>("fieldEditLabelButton")->click();
  EXPECT_EQ(labelEdits, 1);
}

TEST_F(TextModifyTest, ButtonsFollowTheKindOfField) {
  struct Case {
    bool hidden, protectedField, multiline, sshPrivateKey;
    QStringList buttons;
  };
  const QString sealed = sealedWith("x", "pw");
  // The last two rows show that protection outweighs the other flags: while locked, a field offers
  // the unlock button alone, even when it is also hidden and multiline. An SSH private key loses
  // the generator but keeps the other two buttons of a hidden field.
  const std::vector<Case> cases = {
      {true,
       false,
       false,
       false,
       {"fieldRevealValueButton", "fieldGeneratePasswordButton", "virtualKeyboardFieldRowButton"}},
      {true, false, false, true, {"fieldRevealValueButton", "virtualKeyboardFieldRowButton"}},
      {false, false, true, false, {"fieldFullScreenButton"}},
      {false, true, false, false, {"fieldUnlockButton"}},
      {true, true, true, false, {"fieldUnlockButton"}},
  };
  for (const Case& c : cases) {
    Params p = params(c.protectedField ? sealed : "v", c.hidden, c.protectedField, c.multiline);
    p.sshPrivateKey = c.sshPrivateKey;
    auto* e = make(p);
    // Comparing the lists checks the order of the buttons as well as their names.
    EXPECT_EQ(e->buttonNames(), c.buttons) << c.hidden << c.protectedField << c.multiline << c.sshPrivateKey;
    if (c.hidden && !c.protectedField) {
      EXPECT_EQ(e->text(), "v");
      EXPECT_TRUE(e->input()->lineEdit()->inputMethodHints().testFlag(Qt::ImhSensitiveData));
      EXPECT_EQ(e->input()->lineEdit()->echoMode(), QLineEdit::Password) << "masked like every password input";
    }
    // Removed before the next case, so two editors do not lie on top of each other in the same
    // page.
    delete e;
  }
}

// A new item's generated password lands in a hidden field: it stays masked
// until the user shows it, and hides again on the second press.
TEST_F(TextModifyTest, AHiddenValueIsMaskedUntilTheUserShowsIt) {
  for (const char* language : {"en", "fr"}) {
    SCOPED_TRACE(language);
    UiTestWindow local(QSize(560, 220), language);
    static_cast<QLabel*>(local.rootPage)->clear();
    // This editor goes into the local window, so make() cannot build it. Setting current and
    // editor by hand keeps the callback working, and typed text still comes back to the editor as
    // it would from the row.
    current = params("Gx7#pQ2v", true);
    auto* e = new FieldTextModifyMode(current, local.rootPage);
    editor = e;
    e->setGeometry(20, 20, 520, 160);
    e->show();
    processPendingEvents();
    QLineEdit* edit = e->input()->lineEdit();
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_NE(edit->displayText(), "Gx7#pQ2v");
    testing::saveScreenshot(local.window.get(), QString("field_text_edit_hidden_masked_") + language);

    // Looks the button up afresh at each use, so the checks hold even if a press replaces the
    // button.
    auto reveal = [&] { return e->findChild<QAbstractButton*>("fieldRevealValueButton"); };
    ASSERT_NE(reveal(), nullptr);
    // The tool tip names what the next press will do, not the present state: "Show value" while
    // masked, "Hide value" while shown.
    EXPECT_EQ(reveal()->toolTip(), QString(language) == "fr" ? "Afficher la valeur" : "Show value");
    reveal()->click();
    processPendingEvents();
    EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(edit->displayText(), "Gx7#pQ2v");
    EXPECT_EQ(reveal()->toolTip(), QString(language) == "fr" ? "Masquer la valeur" : "Hide value");
    testing::saveScreenshot(local.window.get(), QString("field_text_edit_hidden_shown_") + language);

    // Typing while shown keeps it shown and reports the value as before.
    QTest::keyClicks(edit, "!");
    EXPECT_EQ(updates.back(), "Gx7#pQ2v!");
    EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
    reveal()->click();
    processPendingEvents();
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    delete e;
  }
}

TEST_F(TextModifyTest, ALongLabelIsCutAfterThreeLines) {
  Params p = params("v");
  // Eighty times five characters less the last space makes 399, more than three lines can take at
  // the editor's width of 520.
  p.label = QString("word ").repeated(80).trimmed();
  auto* e = make(p);
  auto* label = e->findChild<QLabel*>("fieldEditorLabel");
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
  // The limit follows the font in use: with a line spacing of 17 pixels the label may be at most
  // 51 high.
  EXPECT_LE(label->height(), 3 * QFontMetrics(label->font()).lineSpacing());
  EXPECT_EQ(e->findChild<FieldEditableLabelHeader*>()->label(), p.label) << "the label itself is kept whole";
  processPendingEvents();
  testing::saveScreenshot(w.window.get(), "field_text_edit_long_label_en");
}

TEST_F(TextModifyTest, TheKeyboardButtonOutlivesTheValuesItTypes) {
  auto* e = make(params("pw", true));
  // If passing the value back made the editor rebuild its buttons, this pointer would turn null,
  // where a raw pointer would dangle and show nothing.
  QPointer<QWidget> keyboard = e->findChild<QWidget*>("virtualKeyboardFieldRowButton");
  ASSERT_TRUE(keyboard);
  QTest::keyClicks(e->input()->lineEdit(), "x");
  // A button dropped with deleteLater dies only when events run, so the check has to come after
  // this.
  processPendingEvents();
  EXPECT_EQ(updates.back(), "pwx");
  EXPECT_TRUE(keyboard) << "the row passing the value back keeps the same buttons";
}

TEST_F(TextModifyTest, ProtectedFieldUnlocksEditsAndResealsUnderTheSameSalt) {
  const QString original = sealedWith("s3cret", "pw");
  auto* e = make(params(original, true, true));
  EXPECT_TRUE(e->isLocked());
  EXPECT_EQ(e->text(), "");
  // Five stars stand for a value of six characters, so their number does not give away its length.
  EXPECT_EQ(e->lockedBox()->lineEdit()->text(), "*****");
  processPendingEvents();
  testing::saveScreenshot(w.window.get(), "field_text_edit_locked_en");

  // A wrong password keeps it locked and the stored value untouched.
  e->unlockField();
  answerPassword("nope", "Field password");
  EXPECT_EQ(toast(), "Wrong password.");
  EXPECT_TRUE(e->isLocked());
  EXPECT_TRUE(updates.empty());
  EXPECT_EQ(stored, original);
  // Without this the next call of toast() could pick up the old message instead of waiting for a
  // new one.
  hideOstrelToast();

  e->unlockField();
  answerPassword("pw");
  // The unlock finishes some time after the prompt closes, hence the wait. The re-sealed value has
  // been reported by the time isUnlocked() turns true, so the count below is checked without
  // waiting.
  ASSERT_TRUE(waitUntil([&] { return e->isUnlocked(); }));
  EXPECT_EQ(e->text(), "s3cret");
  ASSERT_EQ(updates.size(), 1u) << "opening re-seals once with a fresh IV";
  EXPECT_NE(updates[0], original);
  // The salt stays while the sealed text changes, so a key derived from the password and this salt
  // still opens the new value.
  EXPECT_EQ(saltOf(updates[0]), saltOf(original));
  EXPECT_EQ(open(updates[0], "pw"), "s3cret");
  EXPECT_EQ(e->buttonNames(),
            (QStringList{"fieldLockButton", "fieldChangePasswordButton", "virtualKeyboardFieldRowButton"}));
  processPendingEvents();
  testing::saveScreenshot(w.window.get(), "field_text_edit_unlocked_en");

  // The report is checked straight after the key press, with no wait: the open field seals with
  // the key it already holds and does not ask for the password again.
  QTest::keyClicks(e->input()->lineEdit(), "!");
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_FALSE(updates[1].contains("s3cret")) << "the plaintext never reaches the row";
  EXPECT_EQ(open(updates[1], "pw"), "s3cret!");
  EXPECT_EQ(e->text(), "s3cret!") << "following its own value leaves the text alone";

  // Locking drops the text from the editor but reports nothing, because the last keystroke has
  // already been stored in sealed form.
  e->lockField();
  EXPECT_TRUE(e->isLocked());
  EXPECT_EQ(e->text(), "");
  EXPECT_EQ(updates.size(), 2u) << "locking changes nothing";
}

// An empty value and a plain text end the same way as a wrong password: the same message, still
// locked, and nothing reported that could overwrite what is stored.
TEST_F(TextModifyTest, AValueThatIsNotSealedNeverUnlocks) {
  for (const QString& value : {QString(), QStringLiteral("plain text")}) {
    auto* e = make(params(value, false, true));
    e->unlockField();
    answerPassword("pw");
    EXPECT_EQ(toast(), "Wrong password.");
    EXPECT_TRUE(e->isLocked());
    hideOstrelToast();
    delete e;
  }
  EXPECT_TRUE(updates.empty());
}

TEST_F(TextModifyTest, ChangingTheFieldPassword) {
  auto* e = make(params(sealedWith("value", "old"), false, true));
  e->unlockField();
  answerPassword("old");
  ASSERT_TRUE(waitUntil([&] { return e->isUnlocked(); }));
  // Unlocking reports a re-sealed value of its own, so later counts are taken from here and not
  // from zero.
  const size_t afterUnlock = updates.size();

  // A confirmation one character off.
  e->changeFieldPassword();
  answerPassword("new1", "New field password");
  // The two answers differ, so the change stops before any sealing: the count stays at its level
  // after the unlock.
  answerPassword("new2", "Confirm new field password");
  EXPECT_EQ(toast(), "Passwords do not match.");
  EXPECT_EQ(updates.size(), afterUnlock);
  hideOstrelToast();

  // A cancelled confirmation says nothing.
  e->changeFieldPassword();
  answerPassword("new1");
  answerPassword("");
  processPendingEvents();
  // Asks for the toast directly, because toast() would wait for one that is not supposed to come.
  EXPECT_EQ(currentOstrelToast(), nullptr);
  EXPECT_EQ(updates.size(), afterUnlock);

  e->changeFieldPassword();
  answerPassword("new1");
  answerPassword("new1");
  // The key for the new password takes time to derive, so the report arrives later and is waited
  // for. It must be exactly one more than after the unlock.
  ASSERT_TRUE(waitUntil([&] { return updates.size() == afterUnlock + 1; }));
  EXPECT_EQ(open(updates.back(), "new1"), "value");
  EXPECT_EQ(open(updates.back(), "old"), std::nullopt);
  EXPECT_EQ(toast(), "Password for \"Password\" was changed. It will be applied when you save the item.");
  EXPECT_TRUE(e->isUnlocked());

  // Later keystrokes are sealed under the new password.
  QTest::keyClicks(e->input()->lineEdit(), "2");
  // Opening with the new password right after the key press shows that the editor has swapped its
  // kept key, not just re-sealed the value once.
  EXPECT_EQ(open(updates.back(), "new1"), "value2");
}

TEST_F(TextModifyTest, KeysTypedWhileANewFieldPasswordIsMadeAreKept) {
  Params p = params(sealedWith("value", "old"), false, true);
  // Only sealing by password is slowed. Keystrokes in the open field seal by key, so typing below
  // does not block the test while the change is held up.
  p.sealing.withPassword = slowSealWithPassword;
  // The flags are globals that outlive a test, so both are put back before the slow seal can run,
  // or a repeated run would find the release already given.
  slowSealStarted = false;
  slowSealReleased = false;
  auto* e = make(p);
  e->unlockField();
  answerPassword("old");
  ASSERT_TRUE(waitUntil([&] { return e->isUnlocked(); }));
  e->changeFieldPassword();
  answerPassword("new1");
  answerPassword("new1");
  ASSERT_TRUE(waitUntil([] { return slowSealStarted.load(); }));
  const size_t beforeRelease = updates.size();
  // Puts the cursor behind the text without selecting it, so the key adds to "value" and does not
  // replace a part of it.
  e->input()->lineEdit()->end(false);
  QTest::keyClicks(e->input()->lineEdit(), "!");
  // Released only after the key was typed; any earlier and the seal could finish first, leaving
  // nothing typed during it to keep.
  slowSealReleased = true;
  // Asks for at least two more reports than before the release, so 3 if there was 1. A single one
  // could be the keystroke alone, with the new password still being made.
  ASSERT_TRUE(waitUntil([&] { return updates.size() > beforeRelease + 1; }));
  EXPECT_EQ(e->text(), "value!");
  EXPECT_EQ(open(updates.back(), "new1"), "value!");
  EXPECT_TRUE(e->isUnlocked());
}

TEST_F(TextModifyTest, AFailedSealIsSaidAndKeepsTheStoredValue) {
  const QString original = sealedWith("s3cret", "pw");
  Params p = params(original, false, true);
  p.sealing.withKey = failToSealWithKey;
  p.sealing.withPassword = failToSealWithPassword;
  auto* e = make(p);

  // Opening reseals at once: that fails, so the old sealed value stays.
  e->unlockField();
  answerPassword("pw");
  // The password was right, so the field opens even though re-sealing its value failed; the text
  // can be edited while the stored value stays as it was.
  ASSERT_TRUE(waitUntil([&] { return e->isUnlocked(); }));
  EXPECT_EQ(toast(), "Could not encrypt the field value.");
  hideOstrelToast();

  QTest::keyClicks(e->input()->lineEdit(), "!");
  EXPECT_EQ(toast(), "Could not encrypt the field value.") << "a keystroke that is not stored is said";
  hideOstrelToast();

  e->changeFieldPassword();
  answerPassword("new1");
  answerPassword("new1");
  EXPECT_EQ(toast(), "Could not encrypt the field value.");
  EXPECT_TRUE(e->isUnlocked());
  // The typed character stays in the editor although none of the attempts to seal it worked, so
  // the user's text is not lost with the failure.
  EXPECT_EQ(e->text(), "s3cret!");

  // Not one report came through, which also shows that the editor does not fall back to handing
  // the row the plain text.
  EXPECT_TRUE(updates.empty());
  EXPECT_EQ(stored, original);
}

TEST_F(TextModifyTest, TheFullScreenEditorSavesUnderTheOpenedKeyWithoutAsking) {
  const QString original = sealedWith("one", "pw");
  auto* e = make(params(original, false, true, true));
  e->unlockField();
  answerPassword("pw");
  ASSERT_TRUE(waitUntil([&] { return e->isUnlocked(); }));
  const size_t afterUnlock = updates.size();

  e->openFullScreenEditor();
  processPendingEvents();
  // Held in a QPointer because the screen deletes itself after saving, and the test waits below
  // for the pointer to turn null.
  QPointer<FieldFullScreenViewerScreen> viewer = qobject_cast<FieldFullScreenViewerScreen*>(w.navigator->topPage());
  ASSERT_TRUE(viewer);
  EXPECT_TRUE(viewer->isEditMode());
  EXPECT_EQ(viewer->text(), "one");
  viewer->findChild<QPlainTextEdit*>("fieldViewerEditor")->setPlainText("two");
  viewer->findChild<QPushButton*>("fieldViewerSave")->click();
  processPendingEvents();
  EXPECT_EQ(shownDialog("passwordInputDialog"), nullptr) << "the field is open: no password again";
  ASSERT_TRUE(waitUntil([&] { return !viewer; })) << "the screen goes, and its text and key with it";

  // Exactly one report for the save: the editor takes over the new text when the row passes it
  // back and does not report it a second time.
  ASSERT_EQ(updates.size(), afterUnlock + 1);
  EXPECT_EQ(saltOf(updates.back()), saltOf(original));
  EXPECT_EQ(open(updates.back(), "pw"), "two");
  EXPECT_EQ(e->text(), "two") << "the editor follows the value the screen stored";

  // The screen had its own copy of the key: the editor still seals with its own.
  QTest::keyClicks(e->input()->lineEdit(), "!");
  EXPECT_EQ(open(updates.back(), "pw"), "two!");
}

TEST_F(TextModifyTest, FollowingTheRow) {
  const QString sealed = sealedWith("one", "pw");
  auto* e = make(params(sealed, false, true, true));
  e->unlockField();
  answerPassword("pw");
  ASSERT_TRUE(waitUntil([&] { return e->isUnlocked(); }));
  EXPECT_TRUE(e->buttonNames().contains("fieldFullScreenButton")) << "offered once unlocked";
  const size_t before = updates.size();

  // A value the unlock key opens (saved by the full-screen editor) replaces the text silently.
  std::optional<FieldPasswordUnlockResult> key = unlockFieldValue(stored.toStdString(), "pw");
  // Derived from the value stored after the unlock. That one kept its salt, so the key is the same
  // one the editor holds, and "two" sealed with it can be opened without a prompt.
  ASSERT_TRUE(key);
  Params p = current;
  p.value = QString::fromStdString(encryptFieldPlainWithKey("two", key->salt, key->key));
  follow(p);
  EXPECT_EQ(e->text(), "two");
  EXPECT_EQ(updates.size(), before);

  // One sealed under another password locks the editor after the current frame.
  p.value = sealedWith("three", "other");
  // The key held by the editor cannot open this value. Locking comes after the current frame, so
  // the test waits here, whereas the two switches of protection below take effect at once.
  follow(p);
  ASSERT_TRUE(waitUntil([&] { return e->isLocked(); }));
  EXPECT_EQ(e->text(), "");
  EXPECT_FALSE(e->buttonNames().contains("fieldFullScreenButton")) << "absent while locked";

  // Protection switched off: the plain value is edited directly.
  p.passwordProtected = false;
  p.value = "three";
  follow(p);
  EXPECT_FALSE(e->isLocked());
  EXPECT_EQ(e->text(), "three");

  // And on again: the editor shows the locked box with an empty text.
  p.passwordProtected = true;
  p.value = sealedWith("three", "pw");
  follow(p);
  EXPECT_TRUE(e->isLocked());
  EXPECT_EQ(e->text(), "");
  // The same count as right after the unlock: none of the four values passed in from outside was
  // reported back.
  EXPECT_EQ(updates.size(), before);
}

TEST_F(TextModifyTest, MultilineInputStopsGrowingAtFourLines) {
  auto* e = make(params("a\nb\nc\nd\ne\nf", false, false, true));
  ASSERT_NE(e->input()->plainEdit(), nullptr);
  const int line = QFontMetrics(e->input()->plainEdit()->font()).lineSpacing();
  // Twenty pixels are left for what surrounds the text. At a line spacing of 17 the limit is 88,
  // while the six lines of the value would need 102.
  EXPECT_LE(e->input()->plainEdit()->height(), 4 * line + 20);
  processPendingEvents();
  testing::saveScreenshot(w.window.get(), "field_text_edit_multiline_en");
}

// The edit gives every line break back as LF; what the row stores keeps the
// value's own line ends (CR LF from imports, bare CR), typed on or not.
TEST_F(TextModifyTest, AMultilineValueKeepsItsLineEnds) {
  for (const QString& value : {QString("one\r\ntwo"), QString("one\rtwo"), QString("one\ntwo")}) {
    SCOPED_TRACE(value.toStdString());
    // The list belongs to the fixture and is shared by the three passes, so each starts it empty.
    updates.clear();
    auto* e = make(params(value, false, false, true));
    ASSERT_NE(e->input()->plainEdit(), nullptr);
    EXPECT_EQ(e->text(), value);
    QTest::keyClick(e->input()->plainEdit(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(e->input()->plainEdit(), "!");
    QTest::keyClick(e->input()->plainEdit(), Qt::Key_Backspace);
    // Traced for the first value: the exclamation mark reports "one\r\ntwo!" and the backspace
    // "one\r\ntwo", both with CR LF although the edit itself works with LF.
    EXPECT_EQ(updates, (std::vector<QString>{value + "!", value}));
    delete e;
  }
}

// Up to four lines show whole, with no bar; a fifth scrolls inside.
TEST_F(TextModifyTest, MultilineInputShowsUpToFourWholeLinesWithoutABar) {
  struct Case {
    const char* value;
    bool scrolls;
  };
  // Height of the last case that did not scroll. The four-line case must stand directly before the
  // five-line one, or the comparison would use a smaller height.
  int fourLines = 0;
  for (const Case c : {Case{"one", false}, Case{"a\nb", false}, Case{"a\nb\nc", false}, Case{"a\nb\nc\nd", false},
                       Case{"a\nb\nc\nd\ne", true}}) {
    SCOPED_TRACE(c.value);
    auto* e = make(params(c.value, false, false, true));
    QPlainTextEdit* plain = e->input()->plainEdit();
    ASSERT_NE(plain, nullptr);
    processPendingEvents();
    // A maximum above zero means that some text lies outside the visible part, so this catches a
    // cut-off line even where no bar is drawn.
    EXPECT_EQ(plain->verticalScrollBar()->maximum() > 0, c.scrolls);
    EXPECT_EQ(plain->verticalScrollBar()->isVisible(), c.scrolls);
    if (c.scrolls) {
      const int line = QFontMetrics(plain->font()).lineSpacing();
      // Half a line of slack, 8 pixels at a spacing of 17, allows small differences but not a
      // fifth line.
      EXPECT_LT(plain->height(), fourLines + line / 2) << "stops growing at four lines";
    } else {
      fourLines = plain->height();
    }
    if (std::string(c.value) == "a\nb\nc") testing::saveScreenshot(w.window.get(), "field_text_edit_three_lines_en");
    delete e;
  }
}

TEST_F(TextModifyTest, DiscardingAnOpenedEditorForgetsItsUnlock) {
  const QString sealed = sealedWith("k", "pw");
  auto* e = make(params(sealed, false, true));
  e->unlockField();
  answerPassword("pw");
  ASSERT_TRUE(waitUntil([&] { return e->isUnlocked(); }));
  delete e;
  // Starts from the re-sealed value the first editor stored, and the password was right a moment
  // ago; still the new editor opens locked, so the key lived in the deleted one.
  auto* next = make(params(stored, false, true));
  EXPECT_TRUE(next->isLocked()) << "the next editor for the field starts locked";
}

TEST_F(TextModifyTest, FrenchTexts) {
  UiTestWindow fr({560, 320}, "fr");
  static_cast<QLabel*>(fr.rootPage)->clear();
  Params locked = params(sealedWith("x", "pw"), false, true);
  locked.label = "Code secret";
  // Rows build their modes before placing them in the window.
  auto* a = new FieldTextModifyMode(locked);
  a->setParent(fr.rootPage);
  a->setGeometry(20, 10, 520, 90);
  // Changing the parent hides a widget in Qt, so show() has to come after setParent().
  a->show();
  // Hidden and multiline together, so the generator and the full screen button both exist and
  // their French tool tips can be read from one editor.
  Params hidden = params("hunter2", true, false, true);
  hidden.label = "Mot de passe";
  hidden.hint = "Entrez Mot de passe";
  auto* b = new FieldTextModifyMode(hidden);
  b->setParent(fr.rootPage);
  b->setGeometry(20, 110, 520, 120);
  b->show();
  EXPECT_EQ(a->lockedBox()->hint(), "Verrouillé — appuyez sur le cadenas pour modifier");
  EXPECT_EQ(b->findChild<QWidget*>("fieldGeneratePasswordButton")->toolTip(), "Générer un mot de passe");
  EXPECT_EQ(b->findChild<QWidget*>("fieldFullScreenButton")->toolTip(), "Ouvrir en plein écran");
  EXPECT_EQ(b->findChild<QWidget*>("fieldEditLabelButton")->toolTip(), "Modifier le nom et les paramètres du champ");
  processPendingEvents();
  testing::saveScreenshot(fr.window.get(), "field_text_edit_fr");
}

}  // namespace
}  // namespace ostrel
