/*
 * Tests the password generator dialog: the limits on its options, the previews, the look of its
 * controls and what each way of closing it saves. A test sets options in the settings record,
 * opens the dialog, works its controls by object name and compares the record, the previews and
 * the fake preference store. The dialog edits the record in memory, and the store shows whether
 * anything was written. Each opened dialog is kept in a list, because its coroutine has to finish
 * before the fixture goes.
 */
#include "app/generators/password_gen_dialog.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <algorithm>

#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/choice_dropdown.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/password_strength_meter.h"
#include "core/settings/settings_service.h"
#include "core/utils/password_generator.h"
#include "platform/fake/fake_preference_store.h"
#include "platform/fake/fake_secure_key_store.h"
#include "tests/support/looks_scan.h"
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

// True when at least one character of the text is in the pool. Characters are compared by their
// low byte, which is exact for ASCII text.
bool hasAny(const QString& text, std::string_view pool) {
  for (QChar c : text)
    if (pool.find(static_cast<char>(c.unicode())) != std::string_view::npos) return true;
  return false;
}

class PasswordGenDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services->load();
    prefs->seed(kAppSettingsKey, "");  // so a later save is visible
  }
  void TearDown() override {
    // A dialog left open is closed with its window; let its coroutine finish.
    EXPECT_TRUE(
        waitUntil([&] { return std::all_of(opened.begin(), opened.end(), [](const auto& r) { return r->done; }); }));
  }

  Settings& settings() { return *services->settings().settings(); }
  // SetUp() puts an empty text under the key, so a text that is not empty can only come from a
  // save; a missing key counts as unsaved too.
  bool saved() const { return !prefs->valueOf(kAppSettingsKey).value_or("").empty(); }

  // Opens the dialog in a window and waits until it is showing.
  std::shared_ptr<testing::Captured<std::optional<QString>>> open(UiTestWindow& w) {
    // Starts the coroutine and keeps its outcome: done turns true when the dialog has ended, and
    // value then holds the generated text or none.
    auto result = capture(showPasswordGenDlg(w.rootPage));
    opened.push_back(result);
    EXPECT_TRUE(waitUntil([&] { return dialog(w) != nullptr && dialog(w)->isVisible(); }));
    processPendingEvents();
    return result;
  }
  static PasswordGenDialog* dialog(UiTestWindow& w) { return w.window->findChild<PasswordGenDialog*>(); }
  template <class T>
  static T* find(UiTestWindow& w, const char* name) {
    // Searches the whole modal layer and not just the dialog widget. The name goes into the
    // failure message because callers use the pointer directly.
    T* widget = ModalLayer::of(dialog(w))->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  static QString preview(UiTestWindow& w, const char* name) { return find<QTextEdit>(w, name)->toPlainText(); }
  static void choose(QComboBox* box, const QString& text) {
    const int index = box->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    box->setCurrentIndex(index);
    // Qt emits activated() only for a choice made by the user, not for setCurrentIndex(), so the
    // signal is sent by hand.
    emit box->activated(index);
  }
  static void clickTab(UiTestWindow& w, int index) {
    auto* tabs = find<QTabBar>(w, "passwordGenTabs");
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
  }

  std::vector<std::shared_ptr<testing::Captured<std::optional<QString>>>> opened;
  testing::TestServices services;
  // Must stay below services, from which it is copied.
  std::shared_ptr<platform::FakePreferenceStore> prefs = services.prefs;
};

// The dialog is as tall as its tallest tab needs, not the window's height
// with the rest left empty, and no tab scrolls at the default window.
TEST_F(PasswordGenDialogTest, TheDialogIsAsTallAsItsTallestTab) {
  for (const char* language : {"en", "fr"}) {
    for (const QSize size : {QSize(1100, 760), QSize(560, 760)}) {
      SCOPED_TRACE(std::string(language) + " " + std::to_string(size.width()));
      UiTestWindow w(size, language);
      open(w);
      // Room is the largest viewport height and need the largest content height over the three
      // tabs. Comparing the two maxima leaves shorter tabs free to have space below them: with a
      // need of 500 and a room of 560, the 60 left over are within the 100 allowed.
      int tallestRoom = 0;
      int tallestNeed = 0;
      for (int tab = 0; tab < 3; ++tab) {
        clickTab(w, tab);
        processPendingEvents();
        auto* pages = dialog(w)->findChild<QStackedWidget*>();
        auto* shown = qobject_cast<QScrollArea*>(pages->currentWidget());
        ASSERT_NE(shown, nullptr);
        // A maximum of 0 means that the content fits and there is nothing to scroll.
        EXPECT_EQ(shown->verticalScrollBar()->maximum(), 0) << "tab " << tab << " scrolls";
        tallestRoom = std::max(tallestRoom, shown->viewport()->height());
        tallestNeed = std::max(tallestNeed, shown->widget()->minimumSizeHint().height());
        if (tab == 0)
          testing::saveScreenshot(w.window.get(),
                                  QString("password_generator_fitted_%1_%2").arg(language).arg(size.width()));
      }
      EXPECT_LE(tallestRoom - tallestNeed, 100) << "empty space under the tallest tab";
      // Closed and awaited in each round, so that the next window starts with no dialog still
      // running.
      ModalLayer::of(dialog(w))->close(std::nullopt);
      ASSERT_TRUE(waitUntil([&] { return opened.back()->done; }));
    }
  }
}

TEST_F(PasswordGenDialogTest, OpeningClampsOutOfRangeOptionsIntoTheSettingsRecord) {
  struct Case {
    int length, minimum, words, pin;
    int wantLength, wantMinimum, wantWords, wantPin;
  };
  // In the first row length 60 is cut to 48. In the second the minimum of 30 is held to the length
  // of 20, 2 words rise to 3 and a PIN length of 0 to 1. In the third length 0 becomes 1 and the
  // minimum -3 becomes 0, while 30 words and a PIN length of 20 fall to 16 and 12.
  const Case cases[] = {
      {60, 1, 6, 6, 48, 1, 6, 6},
      {20, 30, 2, 0, 20, 20, 3, 1},
      {0, -3, 30, 20, 1, 0, 16, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // The record is shared by the cases and was clamped by the one before, so all four values are
    // set each time.
    settings().passwordLength = c.length;
    settings().passwordMinSpecialChars = c.minimum;
    settings().passphraseWordCount = c.words;
    settings().pinLength = c.pin;
    UiTestWindow w;
    open(w);
    EXPECT_EQ(settings().passwordLength, c.wantLength);
    EXPECT_EQ(settings().passwordMinSpecialChars, c.wantMinimum);
    EXPECT_EQ(settings().passphraseWordCount, c.wantWords);
    EXPECT_EQ(settings().pinLength, c.wantPin);
    EXPECT_EQ(find<QComboBox>(w, "passwordLength")->currentText(), QString::number(c.wantLength));
    EXPECT_EQ(find<QComboBox>(w, "passwordMinSpecialChars")->currentText(), QString::number(c.wantMinimum));
    EXPECT_EQ(preview(w, "pinPreview").size(), c.wantPin);
    // The preview does not go below four characters, as many as there are character pools. The
    // third case has length 1 and still expects 4.
    EXPECT_EQ(preview(w, "passwordPreview").size(), std::max(c.wantLength, 4));
    EXPECT_FALSE(saved());  // opening writes nothing to the store
  }
}

TEST_F(PasswordGenDialogTest, LengthDropDownBoundsTheMinimumAndRegeneratesThePreview) {
  settings().passwordLength = 20;
  settings().passwordMinSpecialChars = 10;
  UiTestWindow w;
  open(w);
  // Shortening to 5 pulls the minimum of 10 down with it, and the minimum's drop-down is refilled
  // to end at the new length.
  choose(find<QComboBox>(w, "passwordLength"), "5");
  EXPECT_EQ(settings().passwordLength, 5);
  EXPECT_EQ(settings().passwordMinSpecialChars, 5);
  auto* minimum = find<QComboBox>(w, "passwordMinSpecialChars");
  EXPECT_EQ(minimum->count(), 6);  // 0..5
  EXPECT_EQ(minimum->currentText(), "5");
  EXPECT_EQ(preview(w, "passwordPreview").size(), 5);
  EXPECT_EQ(find<PasswordStrengthMeter>(w, "passwordStrengthMeter")->analysis().entropyBits > 0, true);

  choose(find<QComboBox>(w, "passwordLength"), "30");
  EXPECT_EQ(settings().passwordMinSpecialChars, 5);  // raising the length keeps the minimum
  // The choices grow with the length again, to 0..30, even though the chosen minimum stays at 5.
  EXPECT_EQ(minimum->count(), 31);
}

TEST_F(PasswordGenDialogTest, PunctuationSwitchDisablesTheMinimumAndKeepsItsValue) {
  settings().passwordLength = 20;
  settings().passwordMinSpecialChars = 8;
  UiTestWindow w;
  open(w);
  auto* punctuation = find<QCheckBox>(w, "passwordPunctuation");
  auto* minimum = find<QComboBox>(w, "passwordMinSpecialChars");
  EXPECT_TRUE(minimum->isEnabled());
  punctuation->click();
  EXPECT_FALSE(settings().passwordPunctuation);
  EXPECT_FALSE(minimum->isEnabled());
  EXPECT_EQ(minimum->currentText(), "8");
  // The preview is random, so several are drawn; the stored minimum of 8 must have no effect while
  // the pool is off.
  for (int i = 0; i < 5; ++i) {
    find<QToolButton>(w, "regeneratePassword")->click();
    EXPECT_FALSE(hasAny(preview(w, "passwordPreview"), kPunctuationPool))
        << preview(w, "passwordPreview").toStdString();
  }
  punctuation->click();
  EXPECT_TRUE(minimum->isEnabled());
  // Switching the pool back on must apply the kept minimum without choosing it again. The count
  // may exceed 8, as further characters can come from the same pool.
  int count = 0;
  for (QChar c : preview(w, "passwordPreview")) count += hasAny(QString(c), kPunctuationPool) ? 1 : 0;
  EXPECT_GE(count, 8);
}

TEST_F(PasswordGenDialogTest, SwitchLabelsNameThePoolsAndFollowTheAmbiguityOption) {
  UiTestWindow w;
  open(w);
  // Qt reads a single & in a button's text as a shortcut mark, so a literal one is doubled; it is
  // turned back before comparing.
  const auto shown = [&](const char* name) { return find<QCheckBox>(w, name)->text().replace("&&", "&"); };
  EXPECT_EQ(shown("passwordLowercase"), "Lowercase (a-z)");
  EXPECT_EQ(shown("passwordUppercase"), "Uppercase (A-Z)");
  EXPECT_EQ(shown("passwordNumbers"), "Numbers (0-9)");
  EXPECT_EQ(shown("passwordPunctuation"), "Punctuation (!#$%&...)");  // 29-character pool
  // The option starts switched on, and this click turns it off. The label shows the first five
  // characters of the pool: the double quote comes back in second place and pushes & out of the
  // five.
  find<QCheckBox>(w, "passwordAvoidAmbiguous")->click();
  EXPECT_EQ(shown("passwordPunctuation"), "Punctuation (!\"#$%...)");  // all 32

  // Every pool off: an empty preview, and the meter takes no space.
  for (const char* name : {"passwordLowercase", "passwordUppercase", "passwordNumbers", "passwordPunctuation"})
    find<QCheckBox>(w, name)->click();
  EXPECT_EQ(preview(w, "passwordPreview"), "");
  EXPECT_EQ(find<PasswordStrengthMeter>(w, "passwordStrengthMeter")->height(), 0);
}

// The options are the kit's check boxes: an accent box with a white tick
// when on, an empty outlined box when off, the whole label beside it.
TEST_F(PasswordGenDialogTest, OptionsAreTheKitsCheckBoxesInEveryTab) {
  // Draws the box into an image and counts the pixels that have exactly the accent colour, so
  // blended edge pixels are not included.
  const auto accentPixels = [](QCheckBox* box) {
    const QImage drawn = box->grab().toImage();
    int count = 0;
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x) count += drawn.pixel(x, y) == style::kAccent ? 1 : 0;
    return count;
  };
  for (const char* language : {"en", "fr"}) {
    SCOPED_TRACE(language);
    UiTestWindow w({900, 760}, language);
    open(w);
    for (int tab = 0; tab < 3; ++tab) {
      clickTab(w, tab);
      processPendingEvents();
      EXPECT_EQ(testing::nativeCheckBoxesShown(w.window.get()), QStringList()) << "tab " << tab;
      for (QCheckBox* box : ModalLayer::of(dialog(w))->findChildren<QCheckBox*>()) {
        // The search finds the boxes of all tabs. Those on hidden tabs are skipped here and
        // checked when their own tab is shown.
        if (!box->isVisibleTo(w.window.get())) continue;
        SCOPED_TRACE(box->objectName().toStdString());
        EXPECT_GE(box->width(), box->minimumSizeHint().width()) << "its label is cut";
        const bool was = box->isChecked();
        box->setChecked(true);
        EXPECT_GT(accentPixels(box), 150) << "no accent box when checked";
        box->setChecked(false);
        EXPECT_EQ(accentPixels(box), 0) << "an accent box when unchecked";
        // Put back so that the drawing check leaves the option as it found it for the boxes and
        // tabs that follow.
        box->setChecked(was);
      }
    }
    clickTab(w, 0);
    processPendingEvents();
    EXPECT_TRUE(testing::saveScreenshot(w.window.get(), QString("password_gen_checks_%1").arg(language)));
  }
}

// The length, minimum and passphrase drop-downs are drawn as the kit's
// fields, as tall as them, never as the platform's grey combo boxes.
TEST_F(PasswordGenDialogTest, DropDownsAreTheKitsFieldsInEveryTab) {
  // With punctuation off the minimum drop-down is disabled, which would fail the isEnabled() check
  // below.
  settings().passwordPunctuation = true;
  for (const char* language : {"en", "fr"}) {
    SCOPED_TRACE(language);
    UiTestWindow w({900, 760}, language);
    open(w);
    int seen = 0;
    for (int tab = 0; tab < 2; ++tab) {
      clickTab(w, tab);
      processPendingEvents();
      for (QComboBox* box : ModalLayer::of(dialog(w))->findChildren<QComboBox*>()) {
        if (!box->isVisibleTo(w.window.get())) continue;
        SCOPED_TRACE(box->objectName().toStdString());
        // Counted because hidden boxes are skipped: without the total, a drop-down that never
        // shows would go unnoticed.
        ++seen;
        EXPECT_TRUE(box->isEnabled());
        EXPECT_TRUE(testing::drawnAsKitField(box)) << "a native combo box";
        EXPECT_EQ(box->height(), KitComboBox::kHeight);
      }
    }
    EXPECT_EQ(seen, 4) << "length, minimum of special characters, word count, separator";
  }
}

TEST_F(PasswordGenDialogTest, ApplyReturnsThePreviewOfTheActiveTabAndSaves) {
  UiTestWindow w;
  auto result = open(w);
  choose(find<QComboBox>(w, "passwordLength"), "30");  // a change on another tab
  clickTab(w, PasswordGenDialog::pinTab);
  ASSERT_EQ(dialog(w)->activeTab(), PasswordGenDialog::pinTab);
  // Read before the click, since the dialog and its preview go away once it is applied.
  const QString pin = preview(w, "pinPreview");
  find<QPushButton>(w, "passwordGenApply")->click();
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
  EXPECT_EQ(result->value, pin);
  EXPECT_TRUE(saved());
  // Applying the PIN must save the options of the other tabs too, so the stored text is searched
  // for the password length set above.
  EXPECT_NE(prefs->valueOf(kAppSettingsKey)->find("\"passwordLength\":30"), std::string::npos);
}

TEST_F(PasswordGenDialogTest, PassphraseTabFollowsItsOptions) {
  UiTestWindow w;
  auto result = open(w);
  clickTab(w, PasswordGenDialog::passphraseTab);
  choose(find<QComboBox>(w, "passphraseWordCount"), "4");
  choose(find<QComboBox>(w, "passphraseSeparator"), "Hyphen");
  find<QCheckBox>(w, "passphraseIncludeNumber")->click();
  const QString phrase = preview(w, "passphrasePreview");
  // Four parts also mean that the number is joined to a word; set off by a hyphen of its own, it
  // would make a fifth part.
  const QStringList words = phrase.split('-');
  ASSERT_EQ(words.size(), 4) << phrase.toStdString();
  EXPECT_TRUE(words.back().back().isDigit());
  // The drop-down shows the separator's name, while the record keeps the character itself.
  EXPECT_EQ(settings().passphraseSeparator, "-");
  find<QPushButton>(w, "passwordGenApply")->click();
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
  EXPECT_EQ(result->value, phrase);
}

TEST_F(PasswordGenDialogTest, CancelSavesOptionsButReturnsNone) {
  UiTestWindow w;
  auto result = open(w);
  find<QCheckBox>(w, "passwordNumbers")->click();
  find<QPushButton>(w, "passwordGenCancel")->click();
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
  // Cancel gives up only the result. The changed option is still written, unlike when the dialog
  // is dismissed with Escape.
  EXPECT_FALSE(result->value.has_value());
  EXPECT_TRUE(saved());
  EXPECT_NE(prefs->valueOf(kAppSettingsKey)->find("\"passwordNumbers\":false"), std::string::npos);
}

TEST_F(PasswordGenDialogTest, DismissalKeepsChangesInMemoryWithoutSaving) {
  UiTestWindow w;
  auto result = open(w);
  find<QCheckBox>(w, "pinAvoidAmbiguousDigits")->click();
  QTest::keyClick(dialog(w), Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
  EXPECT_FALSE(result->value.has_value());
  EXPECT_FALSE(saved());
  // The change stays in the shared record although the store was not written, so it lasts as long
  // as the record does.
  EXPECT_TRUE(settings().pinAvoidAmbiguousDigits);
  EXPECT_TRUE(waitUntil([&] {
    // Processing events without a running event loop can leave deferred deletes waiting, so they
    // are sent explicitly; the dialog could otherwise still be found.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return dialog(w) == nullptr;
  }));
}

TEST_F(PasswordGenDialogTest, FailedSaveKeepsTheDialogOpen) {
  UiTestWindow w;
  auto result = open(w);
  prefs->setFailWrites(true);
  find<QPushButton>(w, "passwordGenApply")->click();
  // Gives the dialog the chance to close, so that finding it unfinished afterwards means
  // something.
  processPendingEvents();
  EXPECT_FALSE(result->done);
  ASSERT_NE(dialog(w), nullptr);
  EXPECT_TRUE(dialog(w)->isVisible());
  // The user is told why nothing happened.
  ASSERT_NE(currentOstrelToast(), nullptr);
  EXPECT_EQ(currentOstrelToast()->kind(), ToastKind::error);
  EXPECT_EQ(currentOstrelToast()->message(), "A file could not be read or written.");
  // The toast is reached through a global function and not through this window, so it is put away
  // here.
  hideOstrelToast();
  // Cancel saves as well, so with writes still failing it could not close the dialog and the wait
  // below would time out.
  prefs->setFailWrites(false);
  find<QPushButton>(w, "passwordGenCancel")->click();
  EXPECT_TRUE(waitUntil([&] { return result->done; }));
}

TEST_F(PasswordGenDialogTest, PinTabAvoidsZeroWhenAsked) {
  // The longest PIN allowed gives the most digits in each draw. Over ten draws that is 120 digits;
  // if 0 were as likely as the others, it would be absent by chance only about 3 times in a
  // million.
  settings().pinLength = 12;
  UiTestWindow w;
  open(w);
  clickTab(w, PasswordGenDialog::pinTab);
  find<QCheckBox>(w, "pinAvoidAmbiguousDigits")->click();
  for (int i = 0; i < 10; ++i) {
    find<QToolButton>(w, "regeneratePin")->click();
    EXPECT_EQ(preview(w, "pinPreview").size(), 12);
    EXPECT_FALSE(preview(w, "pinPreview").contains('0'));
  }
}

TEST_F(PasswordGenDialogTest, RendersInEnglishAndFrenchInWideAndNarrowWindows) {
  struct Case {
    QSize size;
    const char* language;
    const char* title;
    const char* apply;
    const char* shot;
  };
  const Case cases[] = {
      {{1100, 760}, "en", "Generate password", "Apply", "password_gen_dialog_en"},
      {{1100, 760}, "fr", "Générer un mot de passe", "Appliquer", "password_gen_dialog_fr"},
      {{560, 760}, "fr", "Générer un mot de passe", "Appliquer", "password_gen_dialog_fr_560"},
      {{420, 640}, "en", "Generate password", "Apply", "password_gen_dialog_narrow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    UiTestWindow w(c.size, c.language);
    open(w);
    QStringList labels;
    for (auto* label : w.window->findChildren<QLabel*>()) labels << label->text();
    EXPECT_TRUE(labels.contains(QString::fromUtf8(c.title))) << labels.join("|").toStdString();
    EXPECT_EQ(find<QPushButton>(w, "passwordGenApply")->text(), QString::fromUtf8(c.apply));
    auto* tabs = find<QTabBar>(w, "passwordGenTabs");
    // Converting one side to std::string compares the texts; two const char pointers would be
    // compared by address.
    EXPECT_EQ(tabs->tabText(0), c.language == std::string("fr") ? "Mot de passe" : "Password");
    // The dialog keeps inside the window.
    const QRect panel = dialog(w)->window()->rect();
    EXPECT_TRUE(panel.contains(dialog(w)->mapTo(w.window.get(), dialog(w)->rect().bottomRight())));
    EXPECT_TRUE(testing::saveScreenshot(w.window.get(), c.shot));
  }
}

}  // namespace
}  // namespace ostrel
