/*
 * Drives the on-screen keyboard with simulated clicks and checks the text field it edits, its
 * callbacks, the key order, the stored layout mode and the idle timer. KeyboardFixture builds a
 * window with a field and a keyboard on top of a fake preference store, counts the callbacks and
 * finds keys by the character they stand for. A stored mode has to be seeded before the keyboard
 * is built, and pending events are processed before a test starts, since the mode is read after
 * the first showing. Store writes, focus and the flash animation are waited for rather than
 * checked at once.
 */
#include "app/ui/widgets/secure_virtual_keyboard.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "app/l10n/app_localizations.h"
#include "core/settings/preferences.h"
#include "platform/fake/fake_preference_store.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/test_services.h"

namespace ostrel {
namespace {

using Mode = SecureVirtualKeyboardLayoutMode;
using Page = SecureVirtualKeyboard::Page;
using testing::processPendingEvents;
using testing::waitUntil;

// A field and a keyboard that types into it, in one window.
struct KeyboardFixture {
  // Without storedMode nothing is seeded, and the keyboard starts in fixed mode. The callbacks
  // capture this, so a fixture has to stay where it was built.
  explicit KeyboardFixture(const char* storedMode = nullptr, const QString& language = "en") {
    if (storedMode) store->seed("secure_kb_layout_mode", storedMode);
    window = std::make_unique<QWidget>();
    AppLocalizations::install(window.get(), language);
    auto* column = new QVBoxLayout(window.get());
    field = new QLineEdit();
    column->addWidget(field);
    SecureVirtualKeyboard::Callbacks callbacks;
    callbacks.onChanged = [this] { ++changed; };
    callbacks.onClose = [this] { ++closed; };
    // Built without a parent; adding it to the column hands it to the window, which then deletes
    // it along with the field.
    keyboard = new SecureVirtualKeyboard(field, callbacks);
    column->addWidget(keyboard);
    window->resize(520, 420);
    window->show();
    // The stored mode is read after the first showing.
    processPendingEvents();
  }

  // The keys are searched by keyText(), which caps leaves alone: with caps on, the key "q" shows
  // "Q" and is still found as "q". Keys of a page that is not open are not visible, so they give
  // null.
  KeyCap* key(const QString& character) const {
    const auto keys = keyboard->findChildren<KeyCap*>("secureKeyboardKey");
    auto it =
        std::find_if(keys.begin(), keys.end(), [&](KeyCap* k) { return k->isVisible() && k->keyText() == character; });
    return it == keys.end() ? nullptr : *it;
  }
  void press(const QString& character) const {
    KeyCap* k = key(character);
    // A failed ASSERT leaves press() but not the calling test, which goes on with the failure
    // recorded.
    ASSERT_NE(k, nullptr) << character.toStdString();
    QTest::mouseClick(k, Qt::LeftButton);
  }
  // Null when there is no such child or it is not a W. The default fits the key caps as well,
  // since KeyCap is a QAbstractButton too.
  template <class W = QAbstractButton>
  W* child(const char* name) const {
    return keyboard->findChild<W*>(name);
  }
  void click(const char* name) const { QTest::mouseClick(child(name), Qt::LeftButton); }
  // Every key shown per page, in order.
  std::vector<SecureVirtualKeyboard::Rows> allRows() const {
    // The index of a page here equals its Page value, which the session shuffle test relies on
    // when it casts 0, 1 and 2 to Page.
    return {keyboard->rows(Page::letters), keyboard->rows(Page::numbers), keyboard->rows(Page::symbols)};
  }

  // Members are destroyed in reverse order, so the window and its keyboard go first, while the
  // services and the store still exist.
  testing::TestServices services;
  std::shared_ptr<platform::FakePreferenceStore> store = services.prefs;
  std::unique_ptr<QWidget> window;
  QLineEdit* field = nullptr;
  SecureVirtualKeyboard* keyboard = nullptr;
  int changed = 0;
  int closed = 0;
};

// True when both have the same row lengths and, over the whole page, the same characters equally
// often. Characters may move between rows: "ab", "c" matches "cb", "a" but not "abc". An unchanged
// order passes as well, so a test of shuffling also has to check that something moved.
bool samePermutation(const SecureVirtualKeyboard::Rows& shuffled, const SecureVirtualKeyboard::Rows& standard) {
  if (shuffled.size() != standard.size()) return false;
  QString a, b;
  for (std::size_t i = 0; i < shuffled.size(); ++i) {
    if (shuffled[i].size() != standard[i].size()) return false;
    a += shuffled[i];
    b += standard[i];
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

TEST(SecureKeyboardTest, SymbolsPageHoldsEveryAsciiPunctuationOnce) {
  QString all;
  for (const QString& row : SecureVirtualKeyboard::standardRows(Page::symbols)) all += row;
  QString expected;
  // Runs from "!" to "~", leaving out the blank, which has a key of its own, and DEL. Of these 94
  // characters 62 are letters and digits, so 32 remain, already in ascending order.
  for (char c = 0x21; c < 0x7f; ++c)
    if (!QChar(c).isLetterOrNumber()) expected += QChar(c);
  std::sort(all.begin(), all.end());
  // Comparing sorted strings finds a missing character as well as one that appears twice.
  EXPECT_EQ(all, expected);
}

TEST(SecureKeyboardTest, TypingAndBackspaceEditAtTheCaretOrSelection) {
  struct Case {
    const char* name;
    QString text;
    int selStart, selLength;  // selLength 0: caret at selStart
    QString key;              // "<bs>" for backspace
    QString expectedText;
    int expectedCaret;
  };
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units
  // Positions count UTF-16 units. In "hello" a selection from 1 of length 3 is "ell", so "z" gives
  // "hzo" with the caret at 2. The emoji takes units 2 and 3, so backspace from caret 4 has to go
  // back to 2; stopping at 3 would leave half a character.
  const Case cases[] = {
      {"appends to an empty field", "", 0, 0, "a", "a", 1},
      {"inserts at the caret", "hello", 2, 0, "x", "hexllo", 3},
      {"replaces a selection", "hello", 1, 3, "z", "hzo", 2},
      {"deletes a selection", "hello", 1, 3, "<bs>", "ho", 1},
      {"backspace at the start changes nothing", "hello", 0, 0, "<bs>", "hello", 0},
      {"backspace removes one character before the caret", "hello", 3, 0, "<bs>", "helo", 2},
      {"backspace removes a surrogate pair whole", "ab" + emoji, 4, 0, "<bs>", "ab", 2},
      {"space types a blank", "ab", 2, 0, " ", "ab ", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyboardFixture f;
    f.field->setText(c.text);
    if (c.selLength > 0) {
      // setSelection() moves the caret too, so it is used in place of setCursorPosition(), which
      // would drop the selection.
      f.field->setSelection(c.selStart, c.selLength);
    } else {
      f.field->setCursorPosition(c.selStart);
    }
    if (c.key == "<bs>") {
      f.click("secureKeyboardBackspace");
    } else if (c.key == " ") {
      f.click("secureKeyboardSpace");
    } else {
      f.press(c.key);
    }
    EXPECT_EQ(f.field->text(), c.expectedText);
    EXPECT_EQ(f.field->cursorPosition(), c.expectedCaret);
    // The setText() above is not counted, and the key press is counted once even where backspace
    // finds nothing to delete.
    EXPECT_EQ(f.changed, 1);
    EXPECT_EQ(f.closed, 0);
  }
}

TEST(SecureKeyboardTest, BackspaceInAnEmptyFieldStillCountsAsAKeyPress) {
  KeyboardFixture f("randomPerPress");
  const auto before = f.allRows();
  f.click("secureKeyboardBackspace");
  EXPECT_EQ(f.field->text(), "");
  EXPECT_EQ(f.changed, 1);
  // The comparison covers three pages at once. The symbols page alone has 32! possible orders, so
  // a redraw that happens to repeat the old one need not be feared.
  EXPECT_NE(f.allRows(), before);
  EXPECT_TRUE(waitUntil([&] { return f.keyboard->flashValue() > 0; }, 1000));
}

TEST(SecureKeyboardTest, CapsTypesCapitalsOnLettersOnlyAndSurvivesPageSwitches) {
  KeyboardFixture f;
  f.click("secureKeyboardCaps");
  EXPECT_TRUE(f.keyboard->capsOn());
  EXPECT_EQ(f.changed, 0);  // caps is no edit
  // keyText() stays "q" while the visible text becomes the capital, which is what gets typed.
  EXPECT_EQ(f.key("q")->text(), "Q");
  f.press("q");
  f.click("secureKeyboardTabNumbers");
  EXPECT_FALSE(f.child("secureKeyboardCaps")->isVisible());
  f.press("1");
  f.click("secureKeyboardTabLetters");
  EXPECT_TRUE(f.keyboard->capsOn());
  f.press("w");
  f.click("secureKeyboardCaps");
  f.press("e");
  // "Q" with caps on, "1" from the numbers page, "W" because caps outlived the page switches, and
  // "e" after caps was turned off.
  EXPECT_EQ(f.field->text(), "Q1We");
}

TEST(SecureKeyboardTest, FixedModeKeepsTheStandardOrder) {
  KeyboardFixture f;
  EXPECT_EQ(f.keyboard->layoutMode(), Mode::fixed);
  const std::vector<SecureVirtualKeyboard::Rows> standard{SecureVirtualKeyboard::standardRows(Page::letters),
                                                          SecureVirtualKeyboard::standardRows(Page::numbers),
                                                          SecureVirtualKeyboard::standardRows(Page::symbols)};
  EXPECT_EQ(f.allRows(), standard);
  f.click("secureKeyboardTabSymbols");
  f.press("@");
  f.click("secureKeyboardTabLetters");
  // Typing and changing tabs are the two things that redraw in the shuffled modes; here both have
  // happened and the order still stands.
  EXPECT_EQ(f.allRows(), standard);
}

TEST(SecureKeyboardTest, SessionShuffleRedrawsAllPagesOnEveryTabChoice) {
  KeyboardFixture f("randomSession");
  ASSERT_EQ(f.keyboard->layoutMode(), Mode::randomSession);
  auto first = f.allRows();
  for (int p = 0; p < 3; ++p)
    EXPECT_TRUE(samePermutation(first[p], SecureVirtualKeyboard::standardRows(static_cast<Page>(p))));
  // first[0][0] is the top row of the letters page, and its first character is sure to be on the
  // open page.
  f.press(first[0][0].left(1));  // typing keeps the order in this mode
  EXPECT_EQ(f.allRows(), first);
  f.click("secureKeyboardTabNumbers");
  auto second = f.allRows();
  // The choice of one tab has to redraw the other pages as well, so letters and numbers are both
  // compared.
  EXPECT_NE(second[0], first[0]);
  EXPECT_NE(second[1], first[1]);
  f.click("secureKeyboardTabLetters");
  // Going back to a page must not bring back its earlier order.
  EXPECT_NE(f.allRows()[0], second[0]);
  // Shown keys follow the drawn order.
  const auto keys = f.keyboard->findChildren<KeyCap*>("secureKeyboardKey");
  EXPECT_EQ(keys.front()->keyText(), f.keyboard->rows(Page::letters)[0].left(1));
}

TEST(SecureKeyboardTest, PerPressShuffleRedrawsOnlyAfterEdits) {
  KeyboardFixture f("randomPress");  // the older spelling
  ASSERT_EQ(f.keyboard->layoutMode(), Mode::randomPerPress);
  EXPECT_EQ(f.store->valueOf("secure_kb_layout_mode"), "randomPress");  // reading never rewrites it

  auto before = f.allRows();
  f.press(before[0][1].left(1));
  // Each step compares with the order just before it, so before is taken anew once a redraw has
  // happened.
  EXPECT_NE(f.allRows(), before);
  before = f.allRows();
  f.click("secureKeyboardSpace");
  EXPECT_NE(f.allRows(), before);

  before = f.allRows();
  f.click("secureKeyboardCaps");
  f.click("secureKeyboardPreviewToggle");
  // Clearing does report a change through onChanged, yet it leaves the order alone: the redraw is
  // tied to typing keys and backspace.
  f.click("secureKeyboardClearAll");
  EXPECT_EQ(f.allRows(), before);
  EXPECT_EQ(f.field->text(), "");
}

TEST(SecureKeyboardTest, PickingAModeAppliesAndStoresIt) {
  // Starting from a shuffled mode makes the return to the standard order visible.
  KeyboardFixture f("randomSession");
  f.click("secureKeyboardModeFixed");
  EXPECT_EQ(f.keyboard->layoutMode(), Mode::fixed);
  EXPECT_EQ(f.keyboard->rows(Page::letters), SecureVirtualKeyboard::standardRows(Page::letters));
  // The mode applies at once but the write may arrive later. Waiting for it here also keeps the
  // two writes apart.
  ASSERT_TRUE(waitUntil([&] { return f.store->valueOf("secure_kb_layout_mode") == "fixed"; }));
  f.click("secureKeyboardModeShuffle");
  // The mode is stored under its current spelling, unlike the older "randomPress", which is still
  // understood when read.
  ASSERT_TRUE(waitUntil([&] { return f.store->valueOf("secure_kb_layout_mode") == "randomPerPress"; }));
  EXPECT_TRUE(f.child("secureKeyboardModeShuffle")->isChecked());
  EXPECT_FALSE(f.child("secureKeyboardModeFixed")->isChecked());
}

TEST(SecureKeyboardTest, EnterCallsItsCallbackThenAsksToCloseWithoutEditing) {
  // Without onEnter the key still asks to close. KeyboardFixture sets no onEnter, so this test
  // builds its own window and logs the callbacks in order; an unwanted edit would show up as
  // "changed" in the list.
  for (bool withEnter : {false, true}) {
    SCOPED_TRACE(withEnter);
    testing::TestServices services;
    QWidget window;
    QLineEdit field("abc");
    QStringList calls;
    SecureVirtualKeyboard::Callbacks callbacks;
    callbacks.onClose = [&] { calls << "close"; };
    callbacks.onChanged = [&] { calls << "changed"; };
    if (withEnter) callbacks.onEnter = [&] { calls << "enter"; };
    auto* keyboard = new SecureVirtualKeyboard(&field, callbacks, &window);
    window.show();
    QTest::mouseClick(keyboard->findChild<KeyCap*>("secureKeyboardEnter"), Qt::LeftButton);
    EXPECT_EQ(calls, withEnter ? QStringList({"enter", "close"}) : QStringList({"close"}));
    EXPECT_EQ(field.text(), "abc");
  }
}

TEST(SecureKeyboardTest, ClearAllShowsOnlyForTextAndTheNextKeyLandsAtTheEnd) {
  KeyboardFixture f;
  auto* clear = f.child("secureKeyboardClearAll");
  EXPECT_FALSE(clear->isVisible());
  f.press("a");
  f.press("b");
  EXPECT_TRUE(clear->isVisible());
  f.field->setCursorPosition(1);
  f.click("secureKeyboardClearAll");
  EXPECT_EQ(f.field->text(), "");
  // Two typed letters and the clearing itself.
  EXPECT_EQ(f.changed, 3);
  EXPECT_FALSE(clear->isVisible());
  f.press("c");
  f.press("d");
  // If the second key did not follow the first, the text would read "dc".
  EXPECT_EQ(f.field->text(), "cd");
}

TEST(SecureKeyboardTest, PreviewShowsBulletsPerCharacterUntilRevealed) {
  KeyboardFixture f;
  auto* preview = f.keyboard->findChild<QLineEdit*>("secure_kb_input_preview");
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->focusPolicy(), Qt::NoFocus);
  f.press("a");
  // Typing on the physical keyboard shows too; an emoji is one bullet.
  f.field->setText("ab" + QString::fromUtf8("\xF0\x9F\x98\x80"));
  // The text has four UTF-16 units but three characters, hence three bullets.
  EXPECT_EQ(preview->text(), QString(3, QChar(0x2022)));
  auto* toggle = f.child<QToolButton>("secureKeyboardPreviewToggle");
  EXPECT_EQ(toggle->toolTip(), "Show password");
  f.click("secureKeyboardPreviewToggle");
  EXPECT_EQ(preview->text(), f.field->text());
  // The tooltip names what the next click will do, not the present state.
  EXPECT_EQ(toggle->toolTip(), "Hide password");
  EXPECT_EQ(f.changed, 1);  // revealing is no edit
}

TEST(SecureKeyboardTest, NeverTakesTheFocusFromTheField) {
  KeyboardFixture f;
  f.window->activateWindow();
  f.field->setFocus();
  // The window system grants activation with a delay, so the test has to see the focus arrive
  // before it can check that it stays.
  ASSERT_TRUE(waitUntil([&] { return f.field->hasFocus(); }));
  f.press("q");
  f.click("secureKeyboardTabSymbols");
  f.click("secureKeyboardModeRandom");
  f.click("secureKeyboardCaps");
  EXPECT_TRUE(f.field->hasFocus());
  // The policy is checked on hidden buttons too, which covers those the clicks above did not
  // reach.
  for (QAbstractButton* b : f.keyboard->findChildren<QAbstractButton*>()) {
    EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << b->objectName().toStdString();
  }
}

TEST(SecureKeyboardTest, IdleTimerRestartsOnCountedActionsButNotOnModeChoice) {
  KeyboardFixture f;
  auto* timer = f.keyboard->findChild<QTimer*>("secureKeyboardIdleTimer");
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), SecureVirtualKeyboard::kIdleCloseMs);
  // A stopped timer shows whether an action started it again, without waiting.
  timer->stop();
  f.click("secureKeyboardModeRandom");
  EXPECT_FALSE(timer->isActive());
  for (const char* action : {"secureKeyboardCaps", "secureKeyboardPreviewToggle", "secureKeyboardTabNumbers"}) {
    // Stopped anew for each action, as otherwise the start made by the previous one would hide a
    // missing restart.
    timer->stop();
    f.click(action);
    EXPECT_TRUE(timer->isActive()) << action;
    EXPECT_EQ(timer->interval(), SecureVirtualKeyboard::kIdleCloseMs) << action;
  }
}

TEST(SecureKeyboardTest, IdleTimeOutAsksToClose) {
  KeyboardFixture f;
  f.keyboard->setIdleCloseInterval(150);
  // This click does not put the deadline off, so the request to close comes from the shortened
  // interval.
  f.click("secureKeyboardModeShuffle");  // not a counted action
  EXPECT_TRUE(waitUntil([&] { return f.closed == 1; }, 3000));
}

TEST(SecureKeyboardTest, KeyPressFlashesThePanelAndFadesBack) {
  KeyboardFixture f;
  f.click("secureKeyboardTabNumbers");
  processPendingEvents();
  EXPECT_EQ(f.keyboard->flashValue(), 0);  // tabs do not flash
  f.press("5");
  // The flash has to be seen rising first, since the value is 0 before it starts and the second
  // wait would succeed at once.
  EXPECT_TRUE(waitUntil([&] { return f.keyboard->flashValue() > 0; }, 1000));
  EXPECT_TRUE(waitUntil([&] { return f.keyboard->flashValue() == 0; }, 2000));
}

TEST(SecureKeyboardTest, KeysShrinkOnNarrowPanels) {
  struct Case {
    qreal width;
    qreal keyWidth, keyHeight, wide, font, icon;
  };
  // Ten keys share the width. At 360 there are 36 per key, 0.9 of the full 40: height 40 × 0.9 =
  // 36, wide key 56 × 0.9 = 50.4, font 14.4, icon 16.2. The key width is the share less a gap of 4
  // that does not shrink, so 32. At 200 the factor 0.5 would give font 8 and icon 9, which are
  // raised to 12 and 14.
  const Case cases[] = {
      {504, 36, 40, 56, 16, 18},  // room enough: full size
      {400, 36, 40, 56, 16, 18},  // exactly 40 per key
      {360, 32, 36, 50.4, 14.4, 16.2},
      {200, 16, 20, 28, 12, 14},  // fonts and icons stop at their minimum
  };
  for (const auto& c : cases) {
    const auto m = KeyboardMetrics::forWidth(10, c.width);
    EXPECT_DOUBLE_EQ(m.keyWidth, c.keyWidth) << c.width;
    EXPECT_DOUBLE_EQ(m.keyHeight, c.keyHeight) << c.width;
    EXPECT_DOUBLE_EQ(m.wideKeyWidth, c.wide) << c.width;
    EXPECT_NEAR(m.fontSize, c.font, 1e-9) << c.width;
    EXPECT_NEAR(m.iconSize, c.icon, 1e-9) << c.width;
  }
  // A row without keys must not divide by zero; it gets the full size, however narrow the panel.
  EXPECT_DOUBLE_EQ(KeyboardMetrics::forWidth(0, 100).keyHeight, 40);
}

TEST(SecureKeyboardTest, SpeaksFrenchAndRendersEachPage) {
  KeyboardFixture f(nullptr, "fr");
  EXPECT_EQ(f.child<KeyCap>("secureKeyboardSpace")->text(), "Espace");
  EXPECT_EQ(f.child("secureKeyboardModeFixed")->text(), "Fixe");
  EXPECT_EQ(f.child("secureKeyboardModeRandom")->text(), "Aléatoire");
  EXPECT_EQ(f.child("secureKeyboardModeShuffle")->text(), "Mélange");
  EXPECT_EQ(f.child("secureKeyboardClose")->toolTip(), "Fermer le clavier virtuel");
  EXPECT_EQ(f.child("secureKeyboardCaps")->toolTip(), "Verrouillage majuscules");
  EXPECT_EQ(f.child("secureKeyboardBackspace")->toolTip(), "Retour arrière");
  EXPECT_EQ(f.child("secureKeyboardEnter")->accessibleName(), "Entrée");
  EXPECT_EQ(f.child("secureKeyboardPreviewToggle")->toolTip(), "Afficher le mot de passe");
  // The clear button appears once there is text, so a letter is typed before it is looked at.
  f.press("a");
  EXPECT_EQ(f.child("secureKeyboardClearAll")->toolTip(), "Tout effacer");
  testing::saveScreenshot(f.window.get(), "secure_keyboard_letters_fr");
  f.click("secureKeyboardTabSymbols");
  f.press("@");
  testing::saveScreenshot(f.window.get(), "secure_keyboard_symbols_fr");
}

}  // namespace
}  // namespace ostrel
