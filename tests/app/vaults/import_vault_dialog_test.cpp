/*
 * Opens the vault import dialog in a test window, drives it with clicks, keys and direct text
 * changes, and checks both what it returns and how it is laid out. ImportDialog is the harness: it
 * binds a scripted device authentication, starts the dialog's coroutine, waits for the form, and
 * closes whatever is still open at the end. Behaviour tests fill the fields, confirm and read the
 * captured optional, which is empty after a cancel. Look tests repeat the dialog over modes,
 * languages and window sizes and compare widget rectangles. The authentication is bound through a
 * static call that each harness resets, so the tests keep one ImportDialog alive at a time.
 */
#include "app/vaults/import_vault_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <stdexcept>

#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/passphrase/passphrase_derivation_screen.h"
#include "app/ui/widgets/ostrel_switch.h"
#include "app/ui/widgets/passphrase_derive_field_button.h"
#include "app/ui/widgets/password_field_icon_style.h"
#include "app/ui/widgets/secure_virtual_keyboard.h"
#include "app/ui/widgets/virtual_keyboard_field_button.h"
#include "app/utils/device_owner_authentication.h"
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

// What the scripted device says when asked for support: no, yes, or an exception instead of an
// answer.
enum class DeviceAuth { unsupported, supported, failing };

// Stands in for the platform's authentication with one fixed answer, so the offer of device unlock
// does not depend on the machine running the tests.
class ScriptedLocalAuthentication : public platform::LocalAuthentication {
 public:
  explicit ScriptedLocalAuthentication(DeviceAuth answer) : answer_(answer) {}
  bool isDeviceSupported() override {
    // Throwing instead of returning covers a device that cannot say; the tests expect the dialog
    // to treat it like one without support.
    if (answer_ == DeviceAuth::failing) throw std::runtime_error("no answer");
    return answer_ == DeviceAuth::supported;
  }
  // Refuses every password, so a result with deviceUnlock set shows that the flag follows the
  // switch and not a successful owner check.
  bool checkOwnerPassword(std::string_view, std::string_view) noexcept override { return false; }

 private:
  DeviceAuth answer_;
};

// One open dialog with its services and window. Widgets are looked up by object name at each call,
// so a test can ask again after the dialog has changed without holding stale pointers.
struct ImportDialog {
  explicit ImportDialog(ImportVaultDialogOptions options = {}, DeviceAuth auth = DeviceAuth::unsupported,
                        const QString& language = "en", QSize windowSize = {800, 900})
      : w(windowSize, language) {
    // Bound before the dialog opens, so that whatever it asks while building the form meets the
    // scripted answer.
    DeviceOwnerAuthentication::bind(std::make_shared<ScriptedLocalAuthentication>(auth));
    result = capture(showImportVaultDialog(w.rootPage, std::move(options)));
    // The dialog is opened by a coroutine, so the form is polled for by name; the event pass after
    // it lets posted layout and show events arrive before a test measures or clicks.
    waitUntil([&] { return w.window->findChild<QWidget*>("importVaultForm") != nullptr; });
    processPendingEvents();
  }
  // Closes a dialog that has no result yet with an empty one, waits for the coroutine to finish,
  // and unbinds the authentication last, so the dialog ends while its scripted device is still
  // there.
  ~ImportDialog() {
    // A coroutine still waiting at the end would leak its frame.
    if (auto* layer = w.window->findChild<ModalLayer*>(); layer && !result->done) layer->close(std::nullopt);
    waitUntil([&] { return result->done; });
    DeviceOwnerAuthentication::bind(nullptr);
  }

  QWidget* field(const char* name) const { return w.window->findChild<QWidget*>(name); }
  // The names belong to composite fields, and the line edit is searched inside them. The name must
  // exist in the dialog, because the lookup goes straight on into the widget found.
  QLineEdit* edit(const char* name) const { return field(name)->findChild<QLineEdit*>(); }
  QPushButton* button(const char* name) const { return w.window->findChild<QPushButton*>(name); }
  OstrelSwitch* toggle(const char* name) const { return w.window->findChild<OstrelSwitch*>(name); }
  QLabel* label(const char* name) const { return w.window->findChild<QLabel*>(name); }
  // isVisibleTo asks whether the widget would show along with the window, so the answer does not
  // hang on the window being exposed. Null counts as not shown, which lets a test ask about a
  // control the dialog may have left out.
  bool shown(QWidget* widget) const { return widget != nullptr && widget->isVisibleTo(w.window.get()); }
  // Replaces all three texts with setText, which emits textChanged but not textEdited, so the
  // dialog's checks have to follow the former. No event loop runs here: tests that read the state
  // right after it expect the refresh to be immediate.
  void fill(const QString& name, const QString& password, const QString& confirmation) const {
    edit("importVaultName")->setText(name);
    edit("importVaultPassword")->setText(password);
    edit("import-vault-password-confirm")->setText(confirmation);
  }
  // Clicks confirm and waits for the dialog to end. A disabled button ignores the click, and the
  // wait then simply runs out, so callers check has_value() before they read the result.
  std::optional<ImportVaultResult> confirm() const {
    QTest::mouseClick(button("ostrelDialogConfirm"), Qt::LeftButton);
    waitUntil([&] { return result->done; });
    return result->value;
  }

  // The window is declared after the services and therefore destroyed before them, so its widgets
  // do not outlive the services they may use.
  testing::TestServices services;
  UiTestWindow w;
  std::shared_ptr<testing::Captured<std::optional<ImportVaultResult>>> result;
};

TEST(ImportVaultDialogTest, ConfirmNeedsANameAndTwoEqualPasswords) {
  struct Case {
    const char* why;
    QString name, password, confirmation;
    bool enabled, mismatch;
  };
  // The mismatch note is about a confirmation that has text and differs: "" against "pw" shows it,
  // while "pw" against a still empty confirmation does not. Two empty passwords are equal, yet
  // they do not enable the button, and a name of blanks counts as no name.
  const Case cases[] = {
      {"all good", "Home", "pw", "pw", true, false},
      {"a name of blanks", "   ", "pw", "pw", false, false},
      {"both passwords empty", "Home", "", "", false, false},
      {"confirmation typed first", "Home", "", "pw", false, true},
      {"confirmation differs", "Home", "pw", "pW", false, true},
      {"confirmation still empty", "Home", "pw", "", false, false},
  };
  // One dialog serves all rows, so each row also checks that the state of the row before is
  // undone: the note shown for "pW" must be gone once the confirmation is empty again.
  ImportDialog d;
  for (const auto& c : cases) {
    d.fill(c.name, c.password, c.confirmation);
    EXPECT_EQ(d.button("ostrelDialogConfirm")->isEnabled(), c.enabled) << c.why;
    EXPECT_EQ(d.shown(d.label("importVaultMismatch")), c.mismatch) << c.why;
  }
}

// The dialog opens with the keyboard in its name field, in its create and
// import forms alike: typing names the vault.
TEST(ImportVaultDialogTest, OpensWithTheKeyboardInTheNameField) {
  // A title of its own makes the create form; the empty one leaves the dialog with its import
  // wording.
  for (const QString& title : {QString("Create new vault"), QString()}) {
    ImportVaultDialogOptions options;
    options.title = title;
    ImportDialog d(std::move(options));
    d.w.window->activateWindow();
    // A widget has focus only while its window is active, so activation is awaited before the
    // focus is judged.
    ASSERT_TRUE(QTest::qWaitForWindowActive(d.w.window.get()));
    EXPECT_TRUE(waitUntil([&] { return d.edit("importVaultName")->hasFocus(); }))
        << title.toStdString() << ": the keyboard is in "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    // The keys go to whichever widget holds the focus, not to the name field directly, so the text
    // check below fails if they would land elsewhere.
    QTest::keyClicks(QApplication::focusWidget(), "Home");
    EXPECT_EQ(d.edit("importVaultName")->text(), "Home");
    if (!title.isEmpty()) testing::saveScreenshot(d.w.window.get(), "create_vault_dialog_typed_name");
  }
}

// Blanks around the name and the tip are dropped, but those around the password are part of the
// secret: " pass word " must come back with both, or the vault would get another password than the
// one typed.
TEST(ImportVaultDialogTest, ReturnsTrimmedNameAndTipAndThePasswordAsTyped) {
  ImportDialog d;
  // The harness reports an unsupported device by default, so the device switch is hidden and its
  // flag comes back false at the end.
  EXPECT_FALSE(d.shown(d.toggle("import-vault-device-unlock")));
  EXPECT_TRUE(d.toggle("import-vault-remember-password")->isChecked());
  d.fill("  Home  ", " pass word ", " pass word ");
  d.field("import-vault-password-tip")->findChild<QPlainTextEdit*>()->setPlainText("  the usual  ");
  const auto result = d.confirm();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->name, "Home");
  EXPECT_EQ(result->password, " pass word ");
  EXPECT_EQ(result->passwordTip, "the usual");
  EXPECT_TRUE(result->rememberPassword);
  EXPECT_FALSE(result->deviceUnlock);
}

// Opens two dialogs for each answer of the device, one with default options and one whose caller
// wants the switch on. The offer must depend on the device alone, the initial position on the
// caller.
TEST(ImportVaultDialogTest, DeviceUnlockIsOfferedSwitchedOnOnlyWhereSupported) {
  struct Case {
    DeviceAuth auth;
    bool offered;
  };
  for (const auto& c :
       {Case{DeviceAuth::supported, true}, Case{DeviceAuth::unsupported, false}, Case{DeviceAuth::failing, false}}) {
    {
      // Off unless the caller asks for it on, as for a brand-new vault.
      ImportDialog plain({}, c.auth);
      EXPECT_EQ(plain.shown(plain.toggle("import-vault-device-unlock")), c.offered);
      // The switch is read in all three cases, so it has to exist, hidden and off, even where
      // device unlock is not offered.
      EXPECT_FALSE(plain.toggle("import-vault-device-unlock")->isChecked());
    }
    ImportVaultDialogOptions on;
    on.deviceUnlockByDefault = true;
    ImportDialog d(std::move(on), c.auth);
    EXPECT_EQ(d.shown(d.toggle("import-vault-device-unlock")), c.offered);
    // Where the switch is hidden its position is left unchecked; what counts there is the result
    // below, which must say false although the caller asked for it to start on.
    if (c.offered) {
      EXPECT_TRUE(d.toggle("import-vault-device-unlock")->isChecked());
    }
    // Remembering is on to begin with, so this click turns it off, and the result shows that the
    // two switches are reported independently.
    QTest::mouseClick(d.toggle("import-vault-remember-password"), Qt::LeftButton);
    d.fill("V", "p", "p");
    const auto result = d.confirm();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->deviceUnlock, c.offered);
    EXPECT_FALSE(result->rememberPassword);
  }
}

// Each of the two fields has its own toggle, and either one has to switch both fields. The second
// click hides the texts again, so the next toggle starts from the same hidden state.
TEST(ImportVaultDialogTest, OneToggleShowsAndHidesBothPasswords) {
  ImportDialog d;
  d.fill("V", "p", "q");
  const auto toggles = d.w.window->findChildren<PasswordFieldVisibilityToggle*>();
  ASSERT_EQ(toggles.size(), 2);
  for (auto* toggle : toggles) {
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(d.edit("importVaultPassword")->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(d.edit("import-vault-password-confirm")->echoMode(), QLineEdit::Normal);
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(d.edit("importVaultPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d.edit("import-vault-password-confirm")->echoMode(), QLineEdit::Password);
  }
}

// Clears the confirmation while the password keeps its "p". The pair no longer matches, so confirm
// must be disabled by the clearing itself, without a further edit.
TEST(ImportVaultDialogTest, ClearButtonsEmptyTheirOwnField) {
  ImportDialog d;
  d.fill("V", "p", "p");
  auto* confirmationField = d.field("import-vault-password-confirm");
  QTest::mouseClick(confirmationField->findChild<QToolButton*>("passwordFieldClear"), Qt::LeftButton);
  EXPECT_EQ(d.edit("import-vault-password-confirm")->text(), "");
  EXPECT_EQ(d.edit("importVaultPassword")->text(), "p");
  EXPECT_FALSE(d.button("ostrelDialogConfirm")->isEnabled());
}

TEST(ImportVaultDialogTest, TipStopsAtTwoHundredCharacters) {
  ImportDialog d;
  auto* tip = d.field("import-vault-password-tip")->findChild<QPlainTextEdit*>();
  // Five keystrokes more than the limit: the first 200 are kept and the last five dropped.
  QTest::keyClicks(tip, QString(205, 'x'));
  EXPECT_EQ(tip->toPlainText(), QString(200, 'x'));
  // Typing into the middle of a full tip adds nothing.
  tip->moveCursor(QTextCursor::Start);
  // Cutting the text back to 200 after an insertion would also keep the length, but leave "yy"
  // followed by 198 x. Comparing the whole text demands that the new keys are refused and the old
  // end survives.
  QTest::keyClicks(tip, "yy");
  EXPECT_EQ(tip->toPlainText(), QString(200, 'x'));
}

TEST(ImportVaultDialogTest, RejectedNameKeepsTheDialogOpenUntilTheNameChanges) {
  ImportVaultDialogOptions options;
  options.title = "Create new vault";
  options.message = "Enter a name and password for the new vault.";
  options.confirmLabel = "Create vault";
  options.defaultVaultName = "Work";
  // The validator's contract: an empty string accepts the name, any other text rejects it and is
  // shown as the error.
  options.validateName = [](const QString& name) {
    return name == "Work" ? QStringLiteral("Vault with this name already exists") : QString();
  };
  ImportDialog d(options);
  EXPECT_EQ(d.edit("importVaultName")->text(), "Work");
  EXPECT_EQ(d.button("ostrelDialogConfirm")->text(), "Create vault");
  d.edit("importVaultPassword")->setText("p");
  d.edit("import-vault-password-confirm")->setText("p");
  QTest::mouseClick(d.button("ostrelDialogConfirm"), Qt::LeftButton);
  // Gives a dialog that wrongly accepted the name the chance to finish, so that the check for done
  // below can fail.
  processPendingEvents();
  EXPECT_FALSE(d.result->done);
  EXPECT_TRUE(d.shown(d.label("importVaultNameError")));
  EXPECT_EQ(d.label("importVaultNameError")->text(), "Vault with this name already exists");
  // A rejected name must not cost the user the passwords already typed.
  EXPECT_EQ(d.edit("importVaultPassword")->text(), "p");
  testing::saveScreenshot(d.w.window.get(), "import_vault_dialog_name_taken");
  // Changing the name removes the error at once, before any event loop runs. The validator accepts
  // "Work 2", so the same dialog can then be confirmed with the passwords it kept.
  d.edit("importVaultName")->setText("Work 2");
  EXPECT_FALSE(d.shown(d.label("importVaultNameError")));
  const auto result = d.confirm();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->name, "Work 2");
}

// Each way of leaving gets a fresh dialog, since the one before has already ended.
TEST(ImportVaultDialogTest, CancelClickOutsideAndEscGiveNothing) {
  for (int way = 0; way < 3; ++way) {
    ImportDialog d;
    // The form is filled so that confirming would be possible: an empty result then comes from the
    // way of leaving and not from missing input.
    d.fill("V", "p", "p");
    if (way == 0) QTest::mouseClick(d.button("ostrelDialogCancel"), Qt::LeftButton);
    if (way == 1)
      QTest::mouseClick(d.w.window->findChild<QWidget*>("ostrelModalLayer"), Qt::LeftButton, {}, QPoint(3, 3));
    // Escape is sent to a field inside the dialog, so it has to get past the line edit to close
    // it.
    if (way == 2) QTest::keyClick(d.edit("importVaultName"), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return d.result->done; })) << way;
    EXPECT_FALSE(d.result->value.has_value()) << way;
  }
}

TEST(ImportVaultDialogTest, KeyboardTypesTheConfirmationAndItsEnterSubmits) {
  ImportDialog d;
  // The confirmation lacks one letter, so a single press of "b" on the virtual keyboard makes the
  // two equal and enables confirm.
  d.fill("V", "ab", "a");
  auto* confirmationField = d.field("import-vault-password-confirm");
  auto* keyboardButton = confirmationField->findChild<VirtualKeyboardFieldButton*>();
  ASSERT_NE(keyboardButton, nullptr);
  QTest::mouseClick(keyboardButton, Qt::LeftButton);
  ASSERT_TRUE(keyboardButton->isKeyboardShowing());
  // Esc closes the keyboard only.
  QTest::keyClick(d.edit("importVaultName"), Qt::Key_Escape);
  processPendingEvents();
  // The first Escape is used up by the open keyboard; the dialog behind it must still be waiting
  // for a result.
  EXPECT_FALSE(keyboardButton->isKeyboardShowing());
  EXPECT_FALSE(d.result->done);
  QTest::mouseClick(keyboardButton, Qt::LeftButton);
  // The keyboard is fetched after it has been opened again, so the keys pressed below belong to
  // the one now showing.
  SecureVirtualKeyboard* keyboard = keyboardButton->keyboard();
  // The key is found by the text on its cap, so the test does not depend on where the layout puts
  // it.
  for (KeyCap* key : keyboard->findChildren<KeyCap*>("secureKeyboardKey"))
    if (key->keyText() == "b") QTest::mouseClick(key, Qt::LeftButton);
  EXPECT_TRUE(d.button("ostrelDialogConfirm")->isEnabled());  // keyboard edits refresh the dialog
  QTest::mouseClick(keyboard->findChild<KeyCap*>("secureKeyboardEnter"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return d.result->done; }));
  ASSERT_TRUE(d.result->value.has_value());
  EXPECT_EQ(d.result->value->password, "ab");
}

// Return follows the same rule as the confirm button: with "p" against "x" it does nothing, and
// once both are "p" the same key ends the dialog with a result.
TEST(ImportVaultDialogTest, ReturnInTheConfirmationSubmitsOnlyWhenPossible) {
  ImportDialog d;
  d.fill("V", "p", "x");
  QTest::keyClick(d.edit("import-vault-password-confirm"), Qt::Key_Return);
  processPendingEvents();
  EXPECT_FALSE(d.result->done);
  d.edit("import-vault-password-confirm")->setText("p");
  QTest::keyClick(d.edit("import-vault-password-confirm"), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return d.result->done; }));
  EXPECT_TRUE(d.result->value.has_value());
}

TEST(ImportVaultDialogTest, SpeaksFrench) {
  ImportDialog d({}, DeviceAuth::supported, "fr");
  auto* dialog = d.w.window->findChild<QWidget*>("importVaultDialog");
  ASSERT_NE(dialog, nullptr);
  QStringList texts;
  // Collects the text of every label and compares whole strings, so a text left in English or only
  // partly translated is missing from the list.
  for (QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
  for (const char* expected :
       {"Importer un coffre", "Entrez un nom et un mot de passe pour le coffre importé.",
        "Déverrouiller avec cet appareil", "Mémoriser le mot de passe du coffre sur cet appareil",
        "Rappel facultatif affiché à l'ouverture de ce coffre. Conservé uniquement sur cet appareil. Ni "
        "synchronisé, ni sauvegardé."})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
  EXPECT_EQ(d.button("ostrelDialogCancel")->text(), "Annuler");
  EXPECT_EQ(d.button("ostrelDialogConfirm")->text(), "Importer un coffre");
  d.fill("Maison", "secret", "secrex");
  auto* scroll = d.w.window->findChild<QScrollArea*>();
  // The password and mismatch lines added by fill() make the form taller. The wait lets the dialog
  // catch up for the screenshot; its outcome is not checked, as the text below does not depend on
  // it.
  waitUntil([&] { return scroll->verticalScrollBar()->maximum() == 0; }, 1000);  // the dialog has grown
  testing::saveScreenshot(d.w.window.get(), "import_vault_dialog_fr");
  EXPECT_EQ(d.label("importVaultMismatch")->text(), "Le mot de passe et la confirmation ne sont pas égaux");
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// A window that leaves the form 400 px wide.
constexpr QSize kFormOf400{488, 900};

// Where `widget` lies in the viewport of the dialog's scroll area.
QRect inViewport(const QWidget* widget) {
  // Walks up from the widget to the nearest enclosing scroll area and maps into its viewport,
  // where a rectangle outside the viewport's own means the widget is cut or scrolled away. Without
  // such an ancestor the rectangle is null.
  auto* scroll = qobject_cast<QScrollArea*>(widget->parentWidget());
  for (QWidget* w = widget->parentWidget(); w != nullptr && scroll == nullptr; w = w->parentWidget())
    scroll = qobject_cast<QScrollArea*>(w);
  if (scroll == nullptr) return {};
  return QRect(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
}

// Checks the summary twice: right after the text is set, when it must already have its full height
// above the confirmation, and again once the event loop has let the dialog grow around it.
TEST(ImportVaultDialogLookTest, WrappedStrengthSummaryShowsWholeAboveTheConfirmation) {
  for (const char* language : {"en", "fr"}) {
    SCOPED_TRACE(language);
    ImportDialog d({}, DeviceAuth::supported, language, kFormOf400);
    d.edit("importVaultPassword")->setText("p");  // a summary long enough to wrap
    auto* summary = d.label("passwordStrengthSummary");
    ASSERT_TRUE(d.shown(summary));
    // Makes sure that the summary really takes at least two lines at this width; on a single line
    // the checks after it would pass without testing any wrapping.
    ASSERT_GE(summary->heightForWidth(summary->width()), 2 * summary->fontMetrics().lineSpacing());
    EXPECT_GE(summary->height(), summary->heightForWidth(summary->width()));
    // Inside the form the meter has its room at once, without waiting for the event loop.
    EXPECT_LE(inViewport(summary).bottom(), inViewport(d.field("import-vault-password-confirm")).top());
    auto* scroll = d.w.window->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The window has room for the whole form: nothing is left to scroll to.
    QWidget* form = scroll->widget();
    // The form and the dialog around it may take a few event rounds to settle, so both conditions
    // are polled together: the form has the height its width calls for, and no scroll range is
    // left.
    EXPECT_TRUE(waitUntil(
        [&] {
          return form->height() >= form->heightForWidth(form->width()) && scroll->verticalScrollBar()->maximum() == 0;
        },
        1000))
        << scroll->verticalScrollBar()->maximum();
    EXPECT_TRUE(scroll->viewport()->rect().contains(inViewport(summary))) << inViewport(summary).bottom();
    // Repeated after the wait, because the relayout could have moved the fields since the first
    // check.
    EXPECT_LE(inViewport(summary).bottom(), inViewport(d.field("import-vault-password-confirm")).top());
    if (std::string(language) == "en") testing::saveScreenshot(d.w.window.get(), "import_vault_dialog_meter");
  }
}

// Both uses of the dialog, in both languages, in the default window and a
// narrow one: the emergency note goes with the password below it, not with
// the name above; the fields (or the bar beside them) end where the buttons
// end; and scrolled to the end, every text of the form shows whole.
TEST(ImportVaultDialogLookTest, ReadsWholeInBothModesLanguagesAndWidths) {
  // Eight dialogs in all, two modes by two languages by two widths, each opened afresh at its
  // size.
  for (const bool creating : {false, true}) {
    for (const char* language : {"en", "fr"}) {
      for (const QSize size : {QSize(1100, 760), QSize(560, 760)}) {
        const std::string mode = creating ? "create" : "import";
        SCOPED_TRACE(mode + " " + language + " " + std::to_string(size.width()));
        const AppLocalizations& texts = AppLocalizations::lookup(language);
        ImportVaultDialogOptions options;
        if (creating) {
          options.title = texts.createNewVault();
          options.message = texts.newVaultMessage();
          options.confirmLabel = texts.createVaultConfirm();
          options.deviceUnlockByDefault = false;
        }
        ImportDialog d(std::move(options), DeviceAuth::supported, language, size);
        auto* scroll = d.w.window->findChild<QScrollArea*>("importVaultScroll");
        ASSERT_NE(scroll, nullptr);
        QWidget* dialog = d.field("importVaultDialog");
        // The fields lie inside the scroll area and the buttons outside it; mapping both into the
        // dialog's coordinates makes their edges comparable.
        const auto rectIn = [dialog](QWidget* widget) {
          return QRect(widget->mapTo(dialog, QPoint(0, 0)), widget->size());
        };
        const QRect name = rectIn(d.field("importVaultName"));
        const QRect note = rectIn(d.label("importVaultEmergencyNote"));
        const QRect password = rectIn(d.field("importVaultPassword"));
        // Compares the gap above the note with the gap below it. QRect::bottom() is the last row
        // inside the rectangle, so both differences are one more than the real gap and still
        // compare fairly: 12 px above and 4 px below give 13 > 5.
        EXPECT_GT(note.top() - name.bottom(), password.top() - note.bottom())
            << "the note sits nearer the name than the password it is about";

        // With a scroll bar showing, the column ends at the scroll area's right edge, bar
        // included; without one it ends where the password field does.
        const int columnRight = d.shown(scroll->verticalScrollBar()) ? rectIn(scroll).right() : password.right();
        EXPECT_EQ(columnRight, rectIn(d.button("ostrelDialogConfirm")).right());

        // Goes to the end of the form so that its last row has to be in view. If nothing scrolls,
        // the maximum is 0 and this changes nothing.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        processPendingEvents();
        QWidget* last = d.toggle("import-vault-remember-password")->parentWidget();
        EXPECT_TRUE(scroll->viewport()->rect().contains(inViewport(last))) << "the last row is cut";
        for (QLabel* text : scroll->widget()->findChildren<QLabel*>()) {
          // Hidden labels and those without word wrap are passed over: it is wrapped text that
          // needs more height as the form narrows.
          if (!text->isVisibleTo(scroll->widget()) || !text->wordWrap()) continue;
          EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->text().toStdString();
        }
        testing::saveScreenshot(
            d.w.window.get(),
            QString("import_vault_dialog_%1_%2_%3").arg(QString::fromStdString(mode), language).arg(size.width()));
      }
    }
  }
}

// In a 760 px tall window the whole form shows without scrolling, in both
// uses and languages, wide and narrow, empty and with a strong password's
// summary: the last row ("Remember the vault password on this device") and its
// switch stand whole above the buttons. The confirm button reads whole and
// never carries a question, even where the title is one.
TEST(ImportVaultDialogLookTest, FitsAWindow760PxTallWithoutScrolling) {
  for (const bool creating : {false, true}) {
    for (const char* language : {"en", "fr"}) {
      for (const QSize size : {QSize(1100, 760), QSize(560, 760)}) {
        const AppLocalizations& texts = AppLocalizations::lookup(language);
        ImportVaultDialogOptions options;
        if (creating) {
          options.title = texts.createNewVault();
          options.message = texts.newVaultMessage();
          options.confirmLabel = texts.createVaultConfirm();
          options.deviceUnlockByDefault = false;
        } else {
          // The title is a question and confirmLabel stays unset, so a button that simply repeated
          // the title would fail the check for a question mark below.
          options.title = texts.backupCreateVaultQuestion();
        }
        ImportDialog d(std::move(options), DeviceAuth::supported, language, size);
        auto* scroll = d.w.window->findChild<QScrollArea*>("importVaultScroll");
        ASSERT_NE(scroll, nullptr);
        // The same dialog goes from empty to filled, so it has to make room for the strength
        // summary while open, and not only when it is first laid out.
        for (const QString& password : {QString(), QStringLiteral("correct horse battery staple 42")}) {
          SCOPED_TRACE(std::string(creating ? "create " : "import ") + language + " " + std::to_string(size.width()) +
                       (password.isEmpty() ? " empty" : " strong password"));
          d.fill("Home", password, password);
          // Two passes, because handling the first round of layout events can post another, such
          // as a resize that follows from a new height.
          processPendingEvents();
          processPendingEvents();
          EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "the form scrolls";
          OstrelSwitch* remember = d.toggle("import-vault-remember-password");
          // Checks the row and then the switch itself, since a row in full view does not prove
          // that the control in it is. The cast gives both list entries one type, which the loop
          // needs to deduce its own.
          for (QWidget* whole : {remember->parentWidget(), static_cast<QWidget*>(remember)}) {
            const QRect inView(whole->mapTo(scroll->viewport(), QPoint(0, 0)), whole->size());
            EXPECT_TRUE(scroll->viewport()->rect().contains(inView)) << whole->objectName().toStdString() << " is cut";
          }
          QPushButton* confirm = d.button("ostrelDialogConfirm");
          EXPECT_FALSE(confirm->text().contains(u'?')) << confirm->text().toStdString();
          // A button narrower than its size hint has no room for its whole label.
          EXPECT_GE(confirm->width(), confirm->sizeHint().width()) << confirm->text().toStdString() << " is clipped";
        }
      }
    }
  }
}

// A window narrowed or widened under the open dialog (1100 to 560 px and
// back): the dialog takes the height the form needs at its new width, so the
// last row and its switch still show whole and nothing scrolls. It kept the
// height it had opened with, and the French form, wrapped to more lines at
// 560, scrolled with "Remember the vault password" cut.
TEST(ImportVaultDialogLookTest, KeepsFittingWhenTheWindowIsResizedUnderIt) {
  for (const bool receiving : {true, false}) {
    for (const char* language : {"fr", "en"}) {
      // Both directions matter: narrowing wraps the texts to more lines and needs a taller dialog,
      // widening does the reverse.
      for (const auto& [from, to] :
           {std::pair{QSize(1100, 760), QSize(560, 760)}, std::pair{QSize(560, 760), QSize(1100, 760)}}) {
        SCOPED_TRACE(std::string(receiving ? "receiving " : "creating ") + language + " " +
                     std::to_string(from.width()) + " to " + std::to_string(to.width()));
        const AppLocalizations& texts = AppLocalizations::lookup(language);
        ImportVaultDialogOptions options;
        if (receiving) {
          // A vault another device sends: no tip, no device unlock.
          options.message = texts.p2pNewVaultMessage();
          options.defaultVaultName = texts.demoPersonalVaultName();
          options.offerPasswordTip = false;
          options.offerDeviceUnlock = false;
        } else {
          options.title = texts.createNewVault();
          options.message = texts.newVaultMessage();
          options.confirmLabel = texts.createVaultConfirm();
        }
        ImportDialog d(std::move(options), DeviceAuth::supported, language, from);
        d.w.window->resize(to);
        // The window's resize, the dialog's new width and the height that follows from it may each
        // arrive as a separate posted event, so several passes run before anything is measured.
        for (int i = 0; i < 4; ++i) processPendingEvents();
        auto* scroll = d.w.window->findChild<QScrollArea*>("importVaultScroll");
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "the form scrolls";
        OstrelSwitch* remember = d.toggle("import-vault-remember-password");
        // The scroll range alone does not show where the row ended up, so the row and its switch
        // are also measured against the viewport.
        for (QWidget* whole : {remember->parentWidget(), static_cast<QWidget*>(remember)}) {
          const QRect inView(whole->mapTo(scroll->viewport(), QPoint(0, 0)), whole->size());
          EXPECT_TRUE(scroll->viewport()->rect().contains(inView)) << "the remember row is cut";
        }
      }
    }
  }
}

// A 760 px tall window holds the whole dialog, in both uses and languages,
// wide and narrow, from the empty form to every line it can add (the
// strength summary, the mismatch note, the name's error): the form scrolls
// inside it rather than the dialog running past the window's edges.
TEST(ImportVaultDialogLookTest, NeverTallerThanTheWindow) {
  struct State {
    const char* name;
    QString vaultName, password, confirmation;
  };
  // The last row is meant to bring everything at once: a name with a path in it, a password with
  // its summary, and a confirmation that stops short of it. No validateName is set in this test,
  // so an objection to "../Home" can only come from the dialog's own check.
  const State states[] = {
      {"empty", "", "", ""},
      {"summary and mismatch", "Home", "p", "q"},
      {"invalid name", "../Home", "correct horse battery", "correct horse"},
  };
  for (const bool creating : {false, true}) {
    for (const char* language : {"en", "fr"}) {
      for (const QSize size : {QSize(1100, 760), QSize(560, 760)}) {
        const AppLocalizations& texts = AppLocalizations::lookup(language);
        ImportVaultDialogOptions options;
        if (creating) {
          options.title = texts.createNewVault();
          options.message = texts.newVaultMessage();
          options.confirmLabel = texts.createVaultConfirm();
          options.deviceUnlockByDefault = false;
        }
        ImportDialog d(std::move(options), DeviceAuth::supported, language, size);
        QWidget* dialog = d.field("importVaultDialog");
        ASSERT_NE(dialog, nullptr);
        // The states follow one another in one open dialog, so each adds its lines to a dialog
        // that already has a size and a position.
        for (const State& state : states) {
          SCOPED_TRACE(std::string(creating ? "create " : "import ") + language + " " + std::to_string(size.width()) +
                       " " + state.name);
          d.fill(state.vaultName, state.password, state.confirmation);
          processPendingEvents();
          processPendingEvents();
          const QRect shown(dialog->mapTo(d.w.window.get(), QPoint()), dialog->size());
          EXPECT_LE(shown.height(), size.height()) << "the dialog is taller than the window";
          // The height alone would miss a dialog that is short enough but badly placed: 700 px
          // tall at y = 100, it would end at 800 in a window of 760.
          EXPECT_TRUE(QRect(QPoint(), size).contains(shown)) << "the dialog runs past the window";
          // The form keeps its height and scrolls: it is never squeezed to fit.
          QWidget* form = d.field("importVaultForm");
          EXPECT_GE(form->height(), form->heightForWidth(form->width())) << "the form is squeezed";
          for (const char* name : {"ostrelDialogConfirm", "ostrelDialogCancel"}) {
            // The buttons are measured against the dialog and not the viewport, because they have
            // to stay in view however far the form scrolls.
            QWidget* button = d.button(name);
            EXPECT_TRUE(shown.contains(QRect(button->mapTo(d.w.window.get(), QPoint()), button->size())))
                << name << " is cut";
          }
        }
      }
    }
  }
}

TEST(ImportVaultDialogLookTest, TipWrapsOverUpToThreeLines) {
  ImportDialog d({}, DeviceAuth::unsupported, "en", kFormOf400);
  auto* tip = d.field("import-vault-password-tip")->findChild<QPlainTextEdit*>();
  ASSERT_NE(tip, nullptr);
  // The expected heights are built from the font's line spacing and the height of a one-line
  // field, so they hold for whatever font the test runs with.
  const int line = tip->fontMetrics().lineSpacing();
  const int oneLine = d.edit("importVaultName")->height();  // as tall as a one-line field
  // Sixteen characters, so the longest case, twelve times over, is 192 and stays under the tip's
  // limit of 200; thirteen would be cut.
  const QString phrase = "a long reminder ";
  struct Case {
    int phrases, lines;
  };
  // Each case pairs a number of phrases with the lines expected at this width. Seven and twelve
  // both give three: seven still fit, twelve need more and meet the cap.
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{4, 2}, Case{7, 3}, Case{12, 3}}) {
    SCOPED_TRACE(c.phrases);
    tip->setPlainText(phrase.repeated(c.phrases));
    // One line is as tall as the name field and each further one adds a line spacing, so three
    // lines make oneLine + 2 * line. This is read directly after the text is set, so the tip has
    // to resize itself without waiting for the event loop.
    EXPECT_EQ(tip->height(), oneLine + (c.lines - 1) * line);
    // The field's box and the dialog grow with it while the window has room.
    auto* scroll = d.w.window->findChild<QScrollArea*>();
    QWidget* form = scroll->widget();
    // The box and the dialog around the tip may follow later, so their growth is polled, together
    // with the form having no scroll range left.
    EXPECT_TRUE(waitUntil(
        [&] {
          return tip->parentWidget()->height() >= tip->height() &&
                 form->height() >= form->heightForWidth(form->width()) && scroll->verticalScrollBar()->maximum() == 0;
        },
        1000))
        << tip->parentWidget()->height() << " " << form->height() << " " << scroll->verticalScrollBar()->maximum();
    // Past three lines the tip scrolls with the kit's thin bar, like the form around it.
    QScrollBar* bar = tip->verticalScrollBar();
    // The bar belongs to the capped case only; at seven phrases the three lines still hold the
    // whole text and it must stay hidden.
    EXPECT_EQ(d.shown(bar), c.phrases == 12);
    if (d.shown(bar)) {
      EXPECT_LE(bar->width(), 6);
    }
  }
  testing::saveScreenshot(d.w.window.get(), "import_vault_dialog_tip");
}

TEST(ImportVaultDialogTest, APasswordDerivedIntoThePasswordFieldNeedsConfirmingAfresh) {
  ImportDialog dialog;
  // Both fields start out equal, so confirm is possible before the derivation and its being
  // disabled at the end is a real change.
  dialog.fill("Tax", "typed", "typed");
  QTest::mouseClick(dialog.field("importVaultPassword")->findChild<PassphraseDeriveFieldButton*>(), Qt::LeftButton);
  PassphraseDerivationBody* body = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (body = dialog.w.window->findChild<PassphraseDerivationBody*>()) != nullptr; }));
  QLineEdit* phrase = body->findChild<QWidget*>("passphraseField")->findChild<QLineEdit*>();
  phrase->setText("correct horse battery staple");
  // Return has two roles here: the first press starts the derivation, and the second, once
  // applying is enabled, puts the result into the password field.
  QTest::keyClick(phrase, Qt::Key_Return);
  // Deriving a password takes its time, so this wait is given far longer than the others.
  ASSERT_TRUE(waitUntil([&] { return body->applyEnabled(); }, 15000));
  QTest::keyClick(phrase, Qt::Key_Return);
  // The derived text is told from the five letters of "typed" by its length.
  ASSERT_TRUE(waitUntil([&] { return dialog.edit("importVaultPassword")->text().size() == 44; }));
  // Keeping the old confirmation would leave a text that was typed for another password. It is
  // emptied instead, and confirm stays disabled until the derived password is entered a second
  // time.
  EXPECT_EQ(dialog.edit("import-vault-password-confirm")->text(), "") << "the confirmation is emptied";
  EXPECT_FALSE(dialog.button("ostrelDialogConfirm")->isEnabled());
}

}  // namespace
}  // namespace ostrel
