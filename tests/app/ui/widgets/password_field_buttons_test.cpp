/*
 * Presses the keyboard, QR scan, clear and show/hide buttons beside a password field with
 * simulated clicks and keys, then checks the field's text, the callback counts and what is still
 * open. The fixtures build the widgets and, for dialogs and pages, start a coroutine through
 * capture(), whose done flag turns true when the dialog or page is left. Closing and deleting
 * finish in the event loop, so the tests poll with waitUntil or waitGone before they assert.
 * VirtualKeyboardDismiss::count() is static and compared with absolute numbers, so a test relies
 * on earlier ones having closed their keyboards.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/app/qr_scan_entries.h"
#include "app/sharing/qr_scan_screen.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/password_field_icon_style.h"
#include "app/ui/widgets/password_qr_scan_field_button.h"
#include "app/ui/widgets/secure_virtual_keyboard.h"
#include "app/ui/widgets/virtual_keyboard_dismiss.h"
#include "app/ui/widgets/virtual_keyboard_field_button.h"
#include "core/settings/preferences.h"
#include "platform/fake/fake_preference_store.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::processPendingEvents;
using testing::UiTestWindow;
using testing::waitUntil;

// A dialog with two password fields, each with its keyboard button, shown
// in a test window.
struct TwoFieldDialog {
  explicit TwoFieldDialog(const QString& language = "en") : w(QSize(800, 600), language) {
    panel = new QFrame();
    panel->setObjectName("twoFieldPanel");
    panel->setStyleSheet("#twoFieldPanel { background: white; border-radius: 12px; }");
    panel->setFixedWidth(420);
    auto* column = new QVBoxLayout(panel);
    for (int i = 0; i < 2; ++i) {
      auto* row = new QHBoxLayout();
      fields[i] = new QLineEdit();
      fields[i]->setObjectName(i == 0 ? "first" : "second");
      // The callbacks keep this and a copy of i, so each button counts into its own slot, and the
      // dialog object must stay where it was built.
      buttons[i] =
          new VirtualKeyboardFieldButton(fields[i], {true, [this, i] { ++changes[i]; }, [this, i] { ++submits[i]; }});
      row->addWidget(fields[i], 1);
      row->addWidget(buttons[i]);
      column->addLayout(row);
    }
    // The dialog stays open after this line: result->done is false until the layer closes, and
    // result->value then holds its answer.
    result = capture(ModalLayer::show(w.rootPage, panel));
    // Puts the focus inside the dialog, so that escape() has a widget there to send its key to.
    fields[0]->setFocus();
  }
  // Closes the dialog only if a test has not already done so. The wait has to happen in this body,
  // because the window and services are destroyed right after it.
  ~TwoFieldDialog() {
    // A coroutine still waiting at the end would leak its frame.
    if (auto* layer = panel ? ModalLayer::of(panel) : nullptr; layer && !result->done) layer->close(std::nullopt);
    waitUntil([&] { return result->done; });
  }

  // Sends Esc to the focused widget, as a real key press would go, or to the window when nothing
  // has the focus. Pending events are then processed so callers can check the effect at once.
  void escape(Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : w.window.get();
    QTest::keyClick(target, Qt::Key_Escape, modifiers);
    processPendingEvents();
  }
  // Counts the overlays in the keyboard layer. This is separate from
  // VirtualKeyboardDismiss::count(), which counts the registered closers.
  int keyboardsShown() const { return static_cast<int>(w.host->entries(OverlayLayer::Keyboard).size()); }

  // Declared before the window, so the services are built first and destroyed last.
  testing::TestServices services;
  UiTestWindow w;
  // Becomes null when the panel is deleted, which is how the destructor knows that there is no
  // layer left to look up.
  QPointer<QFrame> panel;
  QLineEdit* fields[2];
  VirtualKeyboardFieldButton* buttons[2];
  int changes[2] = {0, 0};
  int submits[2] = {0, 0};
  std::shared_ptr<testing::Captured<std::optional<QVariant>>> result;
};

// Deferred deletes run only from the top-level loop: run them here.
bool waitGone(const std::function<bool()>& gone) {
  return waitUntil([&] {
    // Delivered before the check in every round, so an object whose delete was just posted already
    // counts as gone in that round.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return gone();
  });
}

// Matches the exact text on a visible key and skips hidden ones, which findChildren also returns.
// The result is null if no such key is showing, and callers use it unchecked, so ask only for
// characters on the current layout.
KeyCap* keyFor(SecureVirtualKeyboard* keyboard, const QString& character) {
  for (KeyCap* k : keyboard->findChildren<KeyCap*>("secureKeyboardKey"))
    if (k->isVisible() && k->keyText() == character) return k;
  return nullptr;
}

TEST(KeyboardFieldButtonTest, KeyboardTypesIntoItsFieldAndEnterSubmitsThenCloses) {
  TwoFieldDialog d;
  QTest::mouseClick(d.buttons[1], Qt::LeftButton);
  ASSERT_TRUE(d.buttons[1]->isKeyboardShowing());
  SecureVirtualKeyboard* keyboard = d.buttons[1]->keyboard();
  // Bottom centre, 16 px from the window's edges, at most 520 wide.
  EXPECT_EQ(keyboard->width(), 520);
  // QRect::bottom() is the last row inside the rectangle, hence the extra 1: in a window 600 high
  // the keyboard ends at row 583, leaving rows 584 to 599 free.
  EXPECT_EQ(keyboard->geometry().bottom(), d.w.window->height() - 16 - 1);
  EXPECT_EQ(keyboard->x() + keyboard->width() / 2, d.w.window->width() / 2);
  QTest::mouseClick(keyFor(keyboard, "p"), Qt::LeftButton);
  QTest::mouseClick(keyFor(keyboard, "w"), Qt::LeftButton);
  EXPECT_EQ(d.fields[1]->text(), "pw");
  EXPECT_EQ(d.fields[0]->text(), "");
  // One change is reported per key pressed, so "p" and "w" make two.
  EXPECT_EQ(d.changes[1], 2);
  testing::saveScreenshot(d.w.window.get(), "keyboard_over_dialog");
  QTest::mouseClick(keyboard->findChild<KeyCap*>("secureKeyboardEnter"), Qt::LeftButton);
  EXPECT_EQ(d.submits[1], 1);
  EXPECT_FALSE(d.buttons[1]->isKeyboardShowing());
  EXPECT_EQ(VirtualKeyboardDismiss::count(), 0);
  // Enter ends only the keyboard; the dialog around it must stay open.
  EXPECT_FALSE(d.result->done);
}

TEST(KeyboardFieldButtonTest, EscClosesTheKeyboardsNewestFirstThenTheDialog) {
  TwoFieldDialog d;
  // click() triggers the button directly, whereas a mouse click could land on the overlay of an
  // open keyboard and close it.
  d.buttons[0]->click();
  d.buttons[1]->click();  // e.g. reached with Tab and Space: the overlay does not cover it then
  ASSERT_EQ(d.keyboardsShown(), 2);
  EXPECT_EQ(VirtualKeyboardDismiss::count(), 2);

  // The second keyboard was opened last, so the first Esc takes that one and leaves the other
  // showing.
  d.escape();
  EXPECT_TRUE(d.buttons[0]->isKeyboardShowing());
  EXPECT_FALSE(d.buttons[1]->isKeyboardShowing());
  EXPECT_FALSE(d.result->done);

  d.escape();
  EXPECT_FALSE(d.buttons[0]->isKeyboardShowing());
  EXPECT_EQ(VirtualKeyboardDismiss::count(), 0);
  EXPECT_FALSE(d.result->done);

  // With no keyboard left, Esc reaches the dialog, which closes without a value.
  d.escape();
  ASSERT_TRUE(waitUntil([&] { return d.result->done; }));
  EXPECT_FALSE(d.result->value.has_value());
}

TEST(KeyboardFieldButtonTest, ModifiedEscNeverClosesAKeyboard) {
  TwoFieldDialog d;
  d.buttons[0]->click();
  // The same keyboard stays open through the loop, so each modifier is tried against an open one,
  // and the failure message names the modifier.
  for (auto modifier : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
    d.escape(modifier);
    EXPECT_TRUE(d.buttons[0]->isKeyboardShowing()) << modifier;
  }
  EXPECT_FALSE(d.result->done);
}

TEST(KeyboardFieldButtonTest, ReopeningKeepsOneCloserAndEachShowingStartsFresh) {
  TwoFieldDialog d;
  d.buttons[0]->click();
  // Caps is switched on so that the next showing has some state to lose.
  d.buttons[0]->keyboard()->findChild<QAbstractButton*>("secureKeyboardCaps")->click();
  EXPECT_TRUE(d.buttons[0]->keyboard()->capsOn());
  d.buttons[0]->click();
  EXPECT_FALSE(d.buttons[0]->isKeyboardShowing());
  d.buttons[0]->click();
  // Showing, hiding and showing again must leave one closer, not two; a leftover would swallow a
  // later Esc.
  EXPECT_EQ(VirtualKeyboardDismiss::count(), 1);
  EXPECT_FALSE(d.buttons[0]->keyboard()->capsOn());
  // The order of showing is now first, second. Hiding the first leaves only the second, and
  // showing it again puts it last, so Esc must close the first although it was originally the
  // older.
  d.buttons[1]->click();
  d.buttons[0]->click();
  d.buttons[0]->click();  // re-shown: now the newest
  EXPECT_EQ(VirtualKeyboardDismiss::count(), 2);
  d.escape();
  EXPECT_FALSE(d.buttons[0]->isKeyboardShowing());
  EXPECT_TRUE(d.buttons[1]->isKeyboardShowing());
}

TEST(KeyboardFieldButtonTest, ButtonRemovedWhileShowingTakesItsKeyboardAlong) {
  TwoFieldDialog d;
  d.buttons[0]->click();
  QPointer<SecureVirtualKeyboard> keyboard = d.buttons[0]->keyboard();
  // The pointer in the array dangles from here on, so nothing below may use buttons[0].
  delete d.buttons[0];
  EXPECT_EQ(VirtualKeyboardDismiss::count(), 0);
  // The closer has to go together with the button, but the keyboard widget may go by a deferred
  // delete, so its end is waited for.
  ASSERT_TRUE(waitGone([&] { return keyboard.isNull(); }));
  EXPECT_EQ(d.keyboardsShown(), 0);
  d.escape();
  ASSERT_TRUE(waitUntil([&] { return d.result->done; }));  // Esc goes to the dialog again
}

TEST(KeyboardFieldButtonTest, ClicksOutsideThePanelCloseButClicksOnItDoNot) {
  TwoFieldDialog d;
  d.buttons[0]->click();
  SecureVirtualKeyboard* keyboard = d.buttons[0]->keyboard();
  // Fetched while the keyboard is showing, because the last click must land on the overlay itself
  // and not on the keyboard panel.
  QWidget* overlay = d.w.host->topEntry(OverlayLayer::Keyboard);
  // Between two keys of the top row, and on the panel's margin.
  const QPoint gap = keyFor(keyboard, "q")->geometry().topRight() + QPoint(2, 10);
  // The point lies 2 px right of the "q" key and 10 px below its top. geometry() is in the
  // parent's coordinates, so the click has to go to the parent widget.
  QTest::mouseClick(keyFor(keyboard, "q")->parentWidget(), Qt::LeftButton, {}, gap);
  QTest::mouseClick(keyboard, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_TRUE(d.buttons[0]->isKeyboardShowing());
  // Still empty, so neither click was taken for a key press.
  EXPECT_EQ(d.fields[0]->text(), "");
  // The top left corner is well away from the keyboard, which sits at the bottom centre.
  QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(d.buttons[0]->isKeyboardShowing());
  EXPECT_FALSE(d.result->done);  // the click closed the keyboard, not the dialog
}

TEST(KeyboardFieldButtonTest, CloseButtonAndIdleTimeOutHideTheKeyboard) {
  TwoFieldDialog d;
  d.buttons[0]->click();
  QTest::mouseClick(d.buttons[0]->keyboard()->findChild<QAbstractButton*>("secureKeyboardClose"), Qt::LeftButton);
  EXPECT_FALSE(d.buttons[0]->isKeyboardShowing());
  d.buttons[1]->click();
  // A short interval keeps the test quick, while the much longer limit of 3000 on the next line
  // leaves room for a slow machine.
  d.buttons[1]->keyboard()->setIdleCloseInterval(100);
  EXPECT_TRUE(waitUntil([&] { return !d.buttons[1]->isKeyboardShowing(); }, 3000));
  EXPECT_EQ(VirtualKeyboardDismiss::count(), 0);
}

TEST(KeyboardFieldButtonTest, DisabledButtonAndRowVariant) {
  UiTestWindow w;
  QLineEdit field;
  // The first value switches the button off; the two empty functions stand where the change and
  // submit callbacks go.
  VirtualKeyboardFieldButton disabled(&field, {false, {}, {}});
  EXPECT_FALSE(disabled.isEnabled());
  EXPECT_EQ(disabled.size(), QSize(36, 40));
  EXPECT_EQ(disabled.toolTip(), "Type with on-screen keyboard (anti-keylogger)");
  VirtualKeyboardFieldRowButton row(&field);
  EXPECT_TRUE(row.isEnabled());
  EXPECT_EQ(row.size(), QSize(28, 40));
  EXPECT_EQ(row.iconSize(), QSize(18, 18));
  EXPECT_EQ(row.toolTip(), disabled.toolTip());
}

// A password field with the prefix of this kit wired the usual way.
struct PrefixedField {
  PrefixedField() {
    field = new QLineEdit(&box);
    field->setEchoMode(QLineEdit::Password);
    // The toggle callback uses the prefix member, which is assigned only when this call returns.
    // That works because the callback runs on a later click.
    prefix = PasswordFieldIconStyle::prefix(field, false, [this] { field->clear(); },
                                            {QStringLiteral("lock_outline"), true, [this] {
                                               // This is the state to switch to, not the current
                                               // one. The field starts as Password, so the first
                                               // click gives false, sets Normal and tells the
                                               // prefix the text is showing; the second click
                                               // reverses it.
                                               const bool obscured = field->echoMode() == QLineEdit::Normal;
                                               field->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
                                               prefix->setObscured(obscured);
                                             }});
    auto* row = new QHBoxLayout(&box);
    row->addWidget(prefix);
    row->addWidget(field);
    // textChanged fires for typing, setText() and clear() alike, so the clear button follows the
    // text however it changes.
    QObject::connect(field, &QLineEdit::textChanged, prefix,
                     [this](const QString& text) { prefix->setShowClear(!text.isEmpty()); });
    box.show();
  }
  // Owns the field and, through the layout, the prefix, so both are deleted with it.
  QWidget box;
  QLineEdit* field;
  PasswordFieldPrefix* prefix;
};

TEST(PasswordFieldPrefixTest, ToggleShowsAndHidesAndClearAppearsOnlyWithText) {
  PrefixedField f;
  auto* toggle = f.prefix->toggle();
  auto* clear = f.prefix->clearButton();
  EXPECT_FALSE(clear->isVisible());
  EXPECT_EQ(toggle->toolTip(), "Show password");
  QTest::keyClicks(f.field, "secret");
  EXPECT_TRUE(clear->isVisible());
  EXPECT_EQ(clear->toolTip(), "Clear");
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_EQ(f.field->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(toggle->toolTip(), "Hide password");
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_EQ(f.field->echoMode(), QLineEdit::Password);
  QTest::mouseClick(clear, Qt::LeftButton);
  EXPECT_EQ(f.field->text(), "");
  EXPECT_FALSE(clear->isVisible());
}

TEST(PasswordFieldPrefixTest, TabReachesTheToggleButNeverTheClearButton) {
  PrefixedField f;
  // Text makes the clear button appear, so its focus policy is checked in the state where Tab
  // could meet it.
  f.field->setText("x");
  EXPECT_EQ(f.prefix->clearButton()->focusPolicy(), Qt::NoFocus);
  // Tests the Tab bit alone, since policies such as StrongFocus combine it with others.
  EXPECT_NE(f.prefix->toggle()->focusPolicy() & Qt::TabFocus, 0);
}

TEST(PasswordFieldPrefixTest, WithoutToggleShowsTheLockUntilThereIsText) {
  QWidget box;
  // Without the last argument no toggle is made, so toggle() returns null and the lock takes its
  // place.
  auto* prefix = PasswordFieldIconStyle::prefix(&box, false, [] {});
  prefix->setParent(&box);
  // isVisible() is true only when the parents are shown as well, so the box must be shown before
  // the checks.
  box.show();
  auto* lock = prefix->findChild<QWidget*>("passwordFieldLock");
  EXPECT_TRUE(lock->isVisible());
  prefix->setShowClear(true);
  EXPECT_FALSE(lock->isVisible());
  EXPECT_TRUE(prefix->clearButton()->isVisible());
  EXPECT_EQ(prefix->toggle(), nullptr);
}

TEST(PasswordFieldIconStyleTest, IconButtonWithoutCallbackIsDisabled) {
  // The button is created without a parent, so the test has to own it.
  std::unique_ptr<QToolButton> none(PasswordFieldIconStyle::iconButton("close", {}, "t"));
  EXPECT_FALSE(none->isEnabled());
  int pressed = 0;
  std::unique_ptr<QToolButton> some(PasswordFieldIconStyle::iconButton(
      "close", [&] { ++pressed; }, "t"));
  some->click();
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(some->size(), QSize(36, 40));
}

// The QR button with the scan screen it opens in raw mode.
struct QrField {
  QrField() {
    auto* page = new QWidget();
    auto* row = new QHBoxLayout(page);
    field = new QLineEdit("old text");
    // The caret is put inside the old text, so inserting at the caret would give a different
    // result from replacing everything.
    field->setCursorPosition(2);
    button = new PasswordQrScanFieldButton(field, true, [this] { ++applied; });
    row->addWidget(field);
    row->addWidget(button);
    pushed = capture(w.navigator->push(page));
  }
  // pop() takes the top page, so a test must have seen the scanner go before it ends; otherwise
  // the scanner would be popped instead of this fixture's page.
  ~QrField() {
    w.navigator->pop();
    waitUntil([&] { return pushed->done; });
  }
  // The scan screen's paste field, once the screen is the top page.
  QLineEdit* openScanner() {
    QTest::mouseClick(button, Qt::LeftButton);
    QrScanScreen* screen = nullptr;
    // Finding the screen is not enough: it must also be the top page and visible before clicks and
    // pasted text can be relied on.
    waitUntil([&] {
      screen = w.window->findChild<QrScanScreen*>();
      return screen != nullptr && w.navigator->isTopPage(w.navigator->pageOf(screen)) && screen->isVisible();
    });
    return screen ? screen->findChild<QWidget*>("qrScanPasteField")->findChild<QLineEdit*>() : nullptr;
  }
  bool scannerGone() {
    // The screen counts as present until it is really deleted, even if it has already left the
    // view.
    return waitGone([&] { return w.window->findChild<QrScanScreen*>() == nullptr; });
  }
  UiTestWindow w;
  QLineEdit* field;
  PasswordQrScanFieldButton* button;
  int applied = 0;
  std::shared_ptr<testing::Captured<std::optional<QVariant>>> pushed;
};

TEST(PasswordQrButtonTest, PastedCodeReplacesTheWholeTextWithTheCaretAtItsEnd) {
  QrField f;
  EXPECT_EQ(f.button->toolTip(), "Scan QR code into this field");
  QLineEdit* paste = f.openScanner();
  ASSERT_NE(paste, nullptr);
  // A join code read for a field is only text: it is handed back, not acted on.
  paste->setText("  ostrel://p2p-join?v=1 ");
  testing::saveScreenshot(f.w.window.get(), "qr_scan_for_field");
  QTest::mouseClick(f.w.window->findChild<QPushButton*>("qrScanUsePasted"), Qt::LeftButton);
  // The text arrives after the click through the event loop, so the callback count is the signal
  // that the field has been filled.
  ASSERT_TRUE(waitUntil([&] { return f.applied == 1; }));
  EXPECT_EQ(f.field->text(), "  ostrel://p2p-join?v=1 ") << "exactly as read";
  EXPECT_EQ(f.field->cursorPosition(), f.field->text().size());
  EXPECT_TRUE(f.scannerGone());
}

TEST(PasswordQrButtonTest, BackOrAnEmptyPasteLeavesTheFieldAlone) {
  QrField f;
  QLineEdit* paste = f.openScanner();
  ASSERT_NE(paste, nullptr);
  // Nothing was pasted, so this press leaves the scanner without an answer, just as going back
  // does.
  QTest::mouseClick(f.w.window->findChild<QPushButton*>("qrScanUsePasted"), Qt::LeftButton);
  ASSERT_TRUE(f.scannerGone());
  processPendingEvents();  // the button hears the answer after the screen has gone
  // Opening it a second time also shows that an unanswered scan leaves the button usable.
  ASSERT_NE(f.openScanner(), nullptr);
  f.w.navigator->pop();
  ASSERT_TRUE(f.scannerGone());
  // Gives a late answer the chance to arrive, so the two checks below would notice a wrong one.
  processPendingEvents();
  EXPECT_EQ(f.applied, 0);
  EXPECT_EQ(f.field->text(), "old text");
}

TEST(PasswordQrButtonTest, OverADialogTheScannerOpensInTheDialogsLayer) {
  UiTestWindow w;
  auto* panel = new QFrame();
  auto* row = new QHBoxLayout(panel);
  auto* field = new QLineEdit();
  int applied = 0;
  row->addWidget(field);
  row->addWidget(new PasswordQrScanFieldButton(field, true, [&] { ++applied; }));
  auto shown = capture(ModalLayer::show(w.rootPage, panel, {}));
  QTest::mouseClick(panel->findChild<PasswordQrScanFieldButton*>(), Qt::LeftButton);
  QrScanScreen* screen = nullptr;
  // Here the scanner is an overlay entry rather than a page, so being found and visible is all
  // that is waited for.
  ASSERT_TRUE(waitUntil([&] { return (screen = w.window->findChild<QrScanScreen*>()) && screen->isVisible(); }));
  EXPECT_EQ(w.host->layerOf(screen), OverlayLayer::Dialogs);
  EXPECT_EQ(w.host->topEntry(OverlayLayer::Dialogs), screen) << "above the dialog, not a page under it";
  screen->findChild<QWidget*>("qrScanPasteField")->findChild<QLineEdit*>()->setText("from the code");
  QTest::mouseClick(screen->findChild<QPushButton*>("qrScanUsePasted"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return applied == 1; }));
  EXPECT_EQ(field->text(), "from the code");
  EXPECT_TRUE(waitGone([&] { return w.window->findChild<QrScanScreen*>() == nullptr; }));
  // The dialog outlives the scanner and has to be closed by hand, so that its coroutine ends
  // before the window is destroyed.
  ModalLayer::of(panel)->close(std::nullopt);
  EXPECT_TRUE(waitUntil([&] { return shown->done; }));
}

TEST(PasswordQrButtonTest, WithoutAWindowNothingIsShownAndNoTextComesBack) {
  QWidget loose;
  auto read = capture(pickPasswordFromQr(&loose));
  // Checked without running the event loop: with no window to show a scanner in, the call finishes
  // at once.
  ASSERT_TRUE(read->done);
  EXPECT_EQ(read->value, std::nullopt);
}

TEST(PasswordQrButtonTest, SpeaksFrench) {
  UiTestWindow w(QSize(800, 600), "fr");
  auto* page = new QWidget();
  auto* field = new QLineEdit(page);
  // Built before their page joins the French window, as screens do.
  auto* button = new PasswordQrScanFieldButton(
      field, false, [] {}, page);
  auto* keyboardButton = new VirtualKeyboardFieldButton(field, {}, page);
  auto* prefix = PasswordFieldIconStyle::prefix(field, true, [] {}, {QStringLiteral("lock"), true, [] {}});
  prefix->setParent(page);
  // Joining the window is what brings in the language; the tooltips are read only after this.
  auto pushed = capture(w.navigator->push(page));
  EXPECT_EQ(button->toolTip(), "Scanner un code QR dans ce champ");
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(keyboardButton->toolTip(), "Saisir avec le clavier virtuel (anti-keylogger)");
  EXPECT_EQ(prefix->clearButton()->toolTip(), "Effacer");
  EXPECT_EQ(prefix->toggle()->toolTip(), "Afficher le mot de passe");
  // The tooltip must follow the state set from code in the window's language too, without a click
  // on the toggle.
  prefix->setObscured(false);
  EXPECT_EQ(prefix->toggle()->toolTip(), "Masquer le mot de passe");
  w.navigator->pop();
  EXPECT_TRUE(waitUntil([&] { return pushed->done; }));
}

}  // namespace
}  // namespace ostrel
