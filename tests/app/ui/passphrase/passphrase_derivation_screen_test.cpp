/*
 * Drives the passphrase page as a user would: opened from a field's button, in its copy-only form,
 * or above a dialog or the lock screen, then fed simulated keys and clicks. A FieldPage supplies
 * the window, the target field and lookups into the page. The result arrives asynchronously, so a
 * test waits for the body to exist before typing and for Apply or Copy to be enabled before using
 * the password. It then checks the field, the applied count, the clipboard, and the page stack or
 * overlay entries.
 */
#include "app/ui/passphrase/passphrase_derivation_screen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <string>

#include "app/ui/dialogs/password_input_dialog.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/passphrase_derive_field_button.h"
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

// The core's known answer for these inputs, on every device.
constexpr const char* kPhrase = "correct horse battery staple";
constexpr const char* kSite = "example.com";
// 44 characters long, which is why the cursor is expected at 44 once the field is filled.
constexpr const char* kHorseAtExample = "PLNm49GlFwqegxPMC5tGdpPo8jKnMAS+hWSfW+Jh4vs=";

// A page with one password field and its passphrase button.
struct FieldPage {
  // The field starts out as "old", so a test can tell a field left alone from one that was filled.
  // The button's callback only counts, which lets a test wait for an apply and also prove that
  // none took place.
  explicit FieldPage(const QString& language = "en") : w(QSize(900, 640), language) {
    auto* column = new QVBoxLayout(w.rootPage);
    field = new QLineEdit();
    field->setObjectName("target");
    field->setText("old");
    button = new PassphraseDeriveFieldButton(field, true, [this] { ++applied; });
    column->addWidget(field);
    column->addWidget(button);
  }

  // Looked up afresh on each call, because the page comes and goes during a test; null while no
  // page is open. The four lookups below dereference it unchecked, so wait for a body before
  // calling them.
  PassphraseDerivationBody* body() const { return w.window->findChild<PassphraseDerivationBody*>(); }
  // The object name belongs to a wrapping widget, and the line edit that takes the keys is a child
  // inside it.
  QLineEdit* phrase() const { return body()->findChild<QWidget*>("passphraseField")->findChild<QLineEdit*>(); }
  QLineEdit* site() const { return body()->findChild<QWidget*>("passphraseSiteField")->findChild<QLineEdit*>(); }
  QPushButton* action(const char* name) const { return body()->findChild<QPushButton*>(name); }
  QWidget* resultSection() const { return body()->findChild<QWidget*>("passphraseResultSection"); }

  // Declared before the window, so the services exist when the window is built and are still there
  // while it is torn down. The window in turn must come before the constructor body, which lays
  // the widgets out on its rootPage.
  testing::TestServices services;
  UiTestWindow w;
  // Owned by rootPage through its layout, like the button; these pointers are only for access.
  QLineEdit* field;
  PassphraseDeriveFieldButton* button;
  int applied = 0;
};

TEST(PassphraseDerivationScreenTest, AppliedPasswordFillsTheFieldAndBackLeavesItAlone) {
  for (const QString language : {"en", "fr"}) {
    FieldPage page(language);
    QTest::mouseClick(page.button, Qt::LeftButton);
    // Depth 1 is the root page alone, so 2 means the passphrase page was pushed on top of it.
    ASSERT_TRUE(waitUntil([&] { return page.w.navigator->depth() == 2 && page.body(); }));
    ASSERT_TRUE(waitUntil([&] { return page.phrase()->hasFocus(); })) << "the phrase field takes the focus";
    EXPECT_EQ(page.phrase()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(page.resultSection()->isVisible());

    QTest::keyClicks(page.phrase(), kPhrase);
    QTest::keyClicks(page.site(), kSite);
    // Nothing pressed Enter here, so the derivation has to start by itself after the typing. The
    // long limit leaves room for a slow key derivation.
    ASSERT_TRUE(waitUntil([&] { return page.body()->applyEnabled(); }, 15000));
    EXPECT_EQ(page.body()->findChild<QLabel*>("passphraseResult")->text(), kHorseAtExample);
    testing::saveScreenshot(page.w.window.get(), "passphrase_derivation_pick_" + language);

    QTest::mouseClick(page.action("passphraseApply"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page.applied == 1; }));
    EXPECT_EQ(page.field->text(), kHorseAtExample);
    // The cursor ends up behind the last of the 44 characters, as it would after typing them.
    EXPECT_EQ(page.field->cursorPosition(), 44);
    // Not waited for: the page has to be off the stack by the time the callback's count is seen.
    EXPECT_EQ(page.w.navigator->depth(), 1);
  }

  FieldPage page;
  QTest::mouseClick(page.button, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return page.body() != nullptr; }));
  QTest::keyClicks(page.phrase(), kPhrase);
  QTest::mouseClick(page.w.window->findChild<QToolButton*>("secondary_screen_back"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return page.w.navigator->depth() == 1; }));
  // Gives a late callback the chance to run, so the two checks below would catch a password
  // delivered after the page was left.
  processPendingEvents();
  EXPECT_EQ(page.field->text(), "old") << "back gives no password";
  EXPECT_EQ(page.applied, 0);
}

TEST(PassphraseDerivationScreenTest, DerivesOnlyFromAPhraseAndEmptyingItHidesTheResult) {
  FieldPage page;
  QTest::mouseClick(page.button, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return page.body() != nullptr; }));
  PassphraseDerivationBody* body = page.body();

  QTest::keyClicks(page.site(), kSite);
  QTest::keyClick(page.site(), Qt::Key_Return);
  processPendingEvents();
  EXPECT_FALSE(body->isBusy()) << "a site alone starts nothing";
  EXPECT_FALSE(page.resultSection()->isVisible());

  // Enter computes at once, without the wait; Enter again applies.
  page.phrase()->setText(kPhrase);
  QTest::keyClick(page.phrase(), Qt::Key_Return);
  // No events are processed between the key press and these checks, so the derivation must be
  // marked as running, and the result section shown, within the key handler itself.
  EXPECT_TRUE(body->isBusy());
  EXPECT_TRUE(page.resultSection()->isVisible());
  EXPECT_FALSE(page.action("passphraseApply")->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return body->applyEnabled(); }, 15000));

  // An edit keeps the old result on show, with Apply off, until its replacement starts.
  QTest::keyClick(page.phrase(), Qt::Key_Space);
  // Read straight after the key press, before the delayed recomputation can begin.
  EXPECT_EQ(body->result(), std::optional<QString>(kHorseAtExample));
  EXPECT_FALSE(page.action("passphraseApply")->isEnabled());
  // Apply was just seen disabled, so its return means that a new result has come in, not that the
  // old one is still accepted.
  ASSERT_TRUE(waitUntil([&] { return body->applyEnabled(); }, 15000));
  EXPECT_NE(body->result(), std::optional<QString>(kHorseAtExample)) << "a trailing blank is another password";

  page.phrase()->clear();
  EXPECT_FALSE(page.resultSection()->isVisible()) << "emptying the phrase hides the result at once";
  EXPECT_FALSE(body->result().has_value());

  page.phrase()->setText(kPhrase);
  // Same phrase as before, with two blanks on each side of the site. Getting the known answer
  // again shows that the site is trimmed, whereas the blank typed after the phrase above changed
  // the password.
  page.site()->setText("  example.com  ");
  QTest::keyClick(page.site(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return body->applyEnabled(); }, 15000));
  EXPECT_EQ(body->result(), std::optional<QString>(kHorseAtExample)) << "blanks around the site do not count";
  // The result is already there, so this second Enter applies it; the site field handles Enter
  // just as the phrase field does.
  QTest::keyClick(page.site(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return page.applied == 1; }));
  EXPECT_EQ(page.field->text(), kHorseAtExample);
}

TEST(PassphraseDerivationScreenTest, DefaultSiteIsPrefilledOnlyAfterAnUnlockSinceTheLastLock) {
  FieldPage page;
  // The default is stored before the page first opens, so the empty site field below is due to the
  // missing unlock and not to a missing setting.
  page.services->settings().setDefaultPassphraseDerivationSite(std::string(kSite));
  QTest::mouseClick(page.button, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return page.body() != nullptr; }));
  EXPECT_EQ(page.site()->text(), "") << "not unlocked since the last lock";
  page.w.navigator->pop();
  ASSERT_TRUE(waitUntil([&] { return page.w.navigator->depth() == 1; }));

  AppLockService& lock = page.services->appLock();
  // The two steps run in turn, each waited for to its end, since unlocking needs the password to
  // be set. The assertion on unlockedSinceLock pins the one condition that differs between the two
  // openings of the page.
  auto set = capture(lock.setPassword("app pw", "app pw"));
  ASSERT_TRUE(waitUntil([&] { return set->done; }, 15000));
  auto unlocked = capture(lock.unlockWithPassword("app pw"));
  ASSERT_TRUE(waitUntil([&] { return unlocked->done; }, 15000));
  ASSERT_TRUE(lock.unlockedSinceLock());

  QTest::mouseClick(page.button, Qt::LeftButton);
  // The depth is checked as well, so a body is not accepted while the stack is still back at the
  // root page.
  ASSERT_TRUE(waitUntil([&] { return page.body() != nullptr && page.w.navigator->depth() == 2; }));
  EXPECT_EQ(page.site()->text(), kSite);
  // Lets queued work run first; otherwise a derivation set off by the prefilled text might not
  // have started yet.
  processPendingEvents();
  EXPECT_FALSE(page.body()->isBusy()) << "the prefilled site starts no derivation";
}

TEST(PassphraseDerivationScreenTest, CopyModeCopiesTheResultWithAToast) {
  FieldPage page;
  // Opened without a target field, so there is nothing to apply to: the page has no Apply button
  // and offers Copy instead.
  showPassphraseDerivation(page.w.rootPage);
  ASSERT_TRUE(waitUntil([&] { return page.body() != nullptr; }));
  EXPECT_EQ(page.action("passphraseApply"), nullptr);
  QTest::keyClicks(page.phrase(), kPhrase);
  QTest::keyClicks(page.site(), kSite);
  ASSERT_TRUE(waitUntil([&] { return page.action("passphraseCopy")->isEnabled(); }, 15000));
  testing::saveScreenshot(page.w.window.get(), "passphrase_derivation_copy_en");
  QTest::mouseClick(page.action("passphraseCopy"), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), kHorseAtExample);
  ASSERT_NE(currentOstrelToast(), nullptr);
  EXPECT_EQ(currentOstrelToast()->message(), "Password copied to clipboard");
  hideOstrelToast();
  // The clipboard belongs to the whole application, so it is emptied to keep the password out of
  // later tests.
  QGuiApplication::clipboard()->clear();
}

TEST(PassphraseDerivationScreenTest, ThePasswordPromptsFieldGetsAPasswordFromAboveTheDialog) {
  FieldPage page;
  auto prompt = capture(showPasswordInputDlg(page.w.rootPage, "Unlock"));
  QWidget* dialog = nullptr;
  // The assignment inside the condition is intended: the wait ends once the dialog is found and
  // leaves it in the variable.
  ASSERT_TRUE(waitUntil([&] { return (dialog = page.w.window->findChild<QWidget*>("passwordInputDialog")); }));
  // Searched from the dialog and not from the window, because the page underneath has a passphrase
  // button of its own.
  auto* derive = dialog->findChild<PassphraseDeriveFieldButton*>();
  ASSERT_NE(derive, nullptr);
  QTest::mouseClick(derive, Qt::LeftButton);
  // A page pushed below the dialog would be hidden: the screen shows above it.
  ASSERT_TRUE(waitUntil([&] { return page.body() != nullptr; }));
  // Still 1: nothing was pushed on the navigator. The body sits in the dialogs layer instead, next
  // to the prompt that opened it.
  EXPECT_EQ(page.w.navigator->depth(), 1);
  EXPECT_EQ(page.w.host->layerOf(page.body()), OverlayLayer::Dialogs);
  page.phrase()->setText(kPhrase);
  page.site()->setText(kSite);
  QTest::keyClick(page.phrase(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return page.body() && page.body()->applyEnabled(); }, 15000));
  QTest::keyClick(page.phrase(), Qt::Key_Return);
  // The layer held the prompt and the passphrase page; one entry left means that the page has
  // closed and the prompt is still open.
  ASSERT_TRUE(waitUntil([&] { return page.w.host->entries(OverlayLayer::Dialogs).size() == 1; }));
  QLineEdit* promptField = dialog->findChild<QWidget*>("passwordField")->findChild<QLineEdit*>();
  ASSERT_TRUE(waitUntil([&] { return promptField->text() == kHorseAtExample; }));
  QTest::mouseClick(dialog->findChild<QPushButton*>("ostrelDialogConfirm"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return prompt->done; }));
  // The derived password goes the whole way: from the page into the prompt's field, and on
  // confirming out as the prompt's own answer.
  EXPECT_EQ(prompt->value, std::optional<QString>(kHorseAtExample));
}

// Above a dialog or the lock screen the page is an overlay entry, not a
// pushed page; its back arrow says "Esc to close" there too, and Escape
// closes the page alone.
TEST(PassphraseDerivationScreenTest, EscapeClosesThePagePlacedAboveADialogOrTheLockScreen) {
  struct Case {
    OverlayLayer layer;
    bool pick;
  };
  for (const Case c : {Case{OverlayLayer::Dialogs, true}, Case{OverlayLayer::Dialogs, false},
                       Case{OverlayLayer::LockScreen, true}, Case{OverlayLayer::LockScreen, false}}) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.layer)) + (c.pick ? " pick" : " show"));
    FieldPage page;
    // Stands in for the dialog or lock screen. It is also the widget the page is opened from, and
    // the page has to land in the layer that holds it.
    auto* below = new QLineEdit();
    page.w.host->insert(below, c.layer);
    below->setFocus();
    // Stays null in the show case, which has no answer to wait for; the check at the end of the
    // loop relies on that.
    std::shared_ptr<testing::Captured<std::optional<QString>>> picked;
    if (c.pick)
      picked = capture(pickPassphraseDerivedPassword(below));
    else
      showPassphraseDerivation(below);
    ASSERT_TRUE(waitUntil([&] { return page.body() != nullptr; }));
    ASSERT_EQ(page.w.host->layerOf(page.body()), c.layer);
    EXPECT_EQ(page.w.host->entries(c.layer).size(), 2);
    // The key goes to whatever has the focus, as a real Escape would. The phrase field is the
    // fallback when the application reports no focused widget.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : page.phrase(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return page.body() == nullptr; }));
    EXPECT_EQ(page.w.host->entries(c.layer), QList<QWidget*>{below}) << "only the page closes";
    if (picked) {
      ASSERT_TRUE(waitUntil([&] { return picked->done; }));
      // Closing the page must still complete the pick, with no password, or its caller would wait
      // for ever.
      EXPECT_EQ(picked->value, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace ostrel
