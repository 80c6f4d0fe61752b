/*
 * Checks the two faces of a one-time code field: the view, which shows the current code with its
 * countdown, and the editor, which turns typed or pasted text into a canonical otpauth URI. Time
 * comes from a clock the tests set by hand, so codes and seconds left are exact; after moving it,
 * a test calls tick() to bring the view up to date. The editor's reports are collected in a list
 * and are not passed back on their own: a test calls followRow() when it wants the input to take
 * over the stored value. Dialogs, copied marks and search counts settle later, so those tests wait
 * for them.
 */
#include <gtest/gtest.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "app/item/field_row_controls.h"
#include "app/item/fields/field_totp_modify_mode.h"
#include "app/item/fields/field_totp_view_mode.h"
#include "app/item/fields/field_value_input.h"
#include "app/item/search/item_text_search.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "tests/support/freed_secret_watch.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::UiTestWindow;
using testing::waitUntil;

// The RFC 6238 test key ("12345678901234567890") in Base32.
const QString kRfcSecret = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
// Built from the constant above it; within one source file such objects are initialised in the
// order they are written, so the two must not change places.
const QString kRfcUri8 = QStringLiteral("otpauth://totp/?secret=") + kRfcSecret + QStringLiteral("&digits=8");

class TotpModesTest : public ::testing::Test {
 protected:
  void SetUp() override { static_cast<QLabel*>(w.rootPage)->clear(); }
  void TearDown() override {
    hideOstrelToast();
    window.reset();
    processPendingEvents();
  }

  // Tests that expect a certain code set the clock before calling this, so the first display is
  // already worked out for that time.
  FieldTotpViewMode* view(const QString& value, const QString& label = "Authenticator") {
    auto* v = new FieldTotpViewMode({.value = value, .label = label}, w.rootPage);
    v->setGeometry(20, 20, 520, 220);
    v->show();
    processPendingEvents();
    return v;
  }
  // The callback records a report and does nothing else, so the input keeps the text as typed
  // until the test calls followRow().
  FieldTotpModifyMode* editor(const QString& value, const QString& label = "Authenticator") {
    FieldTotpModifyMode::Params params;
    params.value = value;
    params.label = label;
    params.onEditLabel = [this] { ++labelEdits; };
    params.onUpdateValue = [this](const QString& v) { updates.push_back(v); };
    auto* e = new FieldTotpModifyMode(params, w.rootPage);
    e->setGeometry(20, 20, 520, 140);
    e->show();
    processPendingEvents();
    return e;
  }
  // What the row does with a reported value: stores it and passes it back.
  void followRow(FieldTotpModifyMode* e) {
    FieldTotpModifyMode::Params params;
    // Needs at least one report, since back() on an empty list is undefined; the tests assert the
    // count before they call this.
    params.value = updates.back();
    params.label = "Authenticator";
    params.onUpdateValue = [this](const QString& v) { updates.push_back(v); };
    e->updateInputs(params);
  }

  // Comes before the window, so the clock is still there while the window and its rows are being
  // destroyed.
  testing::TestServices services;
  std::unique_ptr<UiTestWindow> window = std::make_unique<UiTestWindow>(QSize(560, 300));
  UiTestWindow& w = *window;
  std::vector<QString> updates;
  int labelEdits = 0;
};

TEST_F(TotpModesTest, SplitDisplayOfCodes) {
  // Codes of four digits and more are split in half, and with an odd count the shorter part comes
  // first: seven digits become three and four. Three digits or fewer stay whole.
  const std::vector<std::pair<QString, QString>> cases = {{"", ""},
                                                          {"123", "123"},
                                                          {"1234", "12 34"},
                                                          {"123456", "123 456"},
                                                          {"1234567", "123 4567"},
                                                          {"12345678", "1234 5678"}};
  for (const auto& [code, shown] : cases) EXPECT_EQ(formatTotpPreviewCode(code), shown) << code.toStdString();
}

TEST_F(TotpModesTest, ViewShowsTheRfcCodeAndCountsDownWithTheClock) {
  services.clock.set(59'000);  // RFC 6238: T = 59 s gives 94287082 in 8 digits
  auto* v = view(kRfcUri8);
  ASSERT_TRUE(v->isParsed());
  EXPECT_EQ(v->code(), "94287082");
  EXPECT_EQ(v->shownCode(), "9428 7082");
  // 59 seconds is 29 into a period of 30, which leaves 1. The ring shows the part that has passed,
  // 29/30 or about 0.97.
  EXPECT_EQ(v->secondsLeft(), 1);
  EXPECT_GT(v->ring()->filled(), 0.9) << "one second before the change the ring is nearly full";
  EXPECT_TRUE(v->ticker()->isActive());
  EXPECT_EQ(v->ticker()->interval(), 1000);

  services.clock.set(60'000);  // start of the next period
  // Called by hand so that the jump of the clock shows at once, without waiting for the one-second
  // timer.
  v->tick();
  EXPECT_EQ(v->secondsLeft(), 30);
  EXPECT_DOUBLE_EQ(v->ring()->filled(), 0.0);
  EXPECT_NE(v->code(), "94287082");

  // This moment gives a code that begins with zero, which shows that the code is kept as text and
  // padded to its eight digits.
  services.clock.set(1'111'111'109'000);
  v->tick();
  EXPECT_EQ(v->shownCode(), "0708 1804");
  processPendingEvents();
  testing::saveScreenshot(w.window.get(), "field_totp_view_en");
}

TEST_F(TotpModesTest, ViewOfValuesThatDoNotParse) {
  struct Case {
    QString value;
    QString reason;  // shown message, empty for none
    QString raw;     // raw text shown, empty for none
  };
  // Blank values give no reason, as there is nothing to complain about, though spaces still show
  // as raw text. The others name their fault and show the value unchanged, so the user can see
  // what is stored.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"   ", "", "   "},
      {"otpauth://hotp/x?secret=" + kRfcSecret, "HOTP (counter-based) codes are not supported",
       "otpauth://hotp/x?secret=" + kRfcSecret},
      {"https://example.com/", "Not a valid otpauth:// URI or base32 secret", "https://example.com/"},
      {"otpauth://totp/x?secret=" + kRfcSecret + "&digits=9", "Digits must be 6, 7, or 8",
       "otpauth://totp/x?secret=" + kRfcSecret + "&digits=9"},
      {"otpauth://totp/x?issuer=a", "Missing \"secret\" parameter", "otpauth://totp/x?issuer=a"},
  };
  for (const Case& c : cases) {
    auto* v = view(c.value);
    EXPECT_FALSE(v->isParsed()) << c.value.toStdString();
    EXPECT_EQ(v->shownReason(), c.reason) << c.value.toStdString();
    EXPECT_EQ(v->shownRawValue(), c.raw) << c.value.toStdString();
    EXPECT_TRUE(v->ticker()->isActive()) << "the ticker keeps running, a tick does nothing";
    v->tick();
    EXPECT_TRUE(v->code().isEmpty());
    // The view is deleted while its timer is still active, then the next case takes its place in
    // the page.
    delete v;
  }
}

TEST_F(TotpModesTest, ViewCopiesTheCodeWithAChipAndTheUriWithAToast) {
  services.clock.set(59'000);
  auto* v = view(kRfcUri8 + "&issuer=Acme");
  v->copyCode();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "94287082") << "copied without the space";
  EXPECT_TRUE(v->isCopiedShown());
  EXPECT_EQ(currentOstrelToast(), nullptr) << "copying the code shows no toast";
  // The copied mark goes away by itself after a while, so the test allows up to ten seconds for
  // it.
  ASSERT_TRUE(waitUntil([&] { return !v->isCopiedShown(); }, 10000));

  v->toggleUri();
  ASSERT_TRUE(v->isUriShown());
  processPendingEvents();
  processPendingEvents();
  testing::saveScreenshot(w.window.get(), "field_totp_view_uri_en");
  v->copyUri();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), kRfcUri8 + "&issuer=Acme");
  ASSERT_NE(currentOstrelToast(), nullptr);
  EXPECT_EQ(currentOstrelToast()->message(), "Code copied to clipboard");
  EXPECT_EQ(v->subtitle(), "Acme");

  // A new value from elsewhere closes the URI block.
  v->updateInputs({.value = kRfcSecret, .label = "Authenticator"});
  EXPECT_FALSE(v->isUriShown());
  EXPECT_EQ(v->subtitle(), "") << "a bare secret has no issuer or account";
}

TEST_F(TotpModesTest, SetupQrOnlyAfterContinue) {
  auto* v = view(kRfcSecret);
  // Refusal comes first, so the check that no sheet is visible cannot be upset by a sheet left
  // from the accepted pass.
  for (const bool proceed : {false, true}) {
    v->onShowSetupQr();
    QWidget* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      // The dialog cancelled in the first pass may still be a child of the window, so only a
      // visible one counts as the answer to this request.
      for (QWidget* d : w.window->findChildren<QWidget*>("confirmationDialog"))
        if (d->isVisible()) dialog = d;
      return dialog != nullptr;
    }));
    dialog->findChild<QPushButton*>(proceed ? "ostrelDialogConfirm" : "ostrelDialogCancel")->click();
    processPendingEvents();
    bool sheet = false;
    for (QWidget* s : w.window->findChildren<QWidget*>("qrPayloadSheet")) sheet = sheet || s->isVisible();
    EXPECT_EQ(sheet, proceed);
  }
}

// The key goes to the sheet as its only copy, so closing the sheet wipes it
// and the row lets go of nothing unwiped.
TEST_F(TotpModesTest, TheSetupQrLeavesNoCopyOfTheKeyUnwiped) {
  // Other builds cannot look into freed memory, so the test is skipped there and does not pass
  // without having checked anything.
  if (!testing::FreedSecretWatch::available()) GTEST_SKIP() << "needs the AddressSanitizer build (OSTREL_SANITIZE=ON)";
  const std::string key = kRfcSecret.toStdString();
  auto* v = view(kRfcUri8);
  // Keeps hold of the running task, so the test can tell when the whole flow has ended and not
  // just when the sheet has closed.
  auto done = testing::capture(v->onShowSetupQr());
  QWidget* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (dialog = w.window->findChild<QWidget*>("confirmationDialog")) != nullptr; }));
  dialog->findChild<QPushButton*>("ostrelDialogConfirm")->click();
  QWidget* sheet = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (sheet = w.window->findChild<QWidget*>("qrPayloadSheet")) != nullptr; }));
  // Set up once the sheet is open, so it is in place for the closing, which is where the key has
  // to be wiped.
  const testing::FreedSecretWatch watch(key);
  sheet->findChild<QPushButton*>("qrClose")->click();
  ASSERT_TRUE(waitUntil([&] { return done->done; }));
  // Lets go of the finished task before the count is read, so a copy of the key still held in it
  // would be counted too. The pending events then run the deferred deletions for the same reason.
  done.reset();
  processPendingEvents();
  EXPECT_EQ(watch.hits(), 0) << "the set-up URI was freed unwiped";
}

TEST_F(TotpModesTest, ClosingARowStopsItsTickers) {
  // QPointers to the view and the two timers turn null on deletion, so the test can look at them
  // afterwards. The delete is direct, so no events need to run before the checks.
  QPointer<FieldTotpViewMode> v = view(kRfcSecret);
  FieldTotpModifyMode* e = editor(kRfcSecret);
  QPointer<QTimer> viewTicker = v->ticker();
  QPointer<QTimer> previewTicker = e->ticker();
  ASSERT_TRUE(viewTicker->isActive());
  ASSERT_TRUE(previewTicker->isActive()) << "the preview runs while the value parses";
  delete v;
  delete e;
  EXPECT_TRUE(viewTicker.isNull()) << "the ticker goes with its view";
  EXPECT_TRUE(previewTicker.isNull());
}

TEST_F(TotpModesTest, EditorReportsTheCanonicalUriOfAPastedSecret) {
  services.clock.set(59'000);
  auto* e = editor("");
  EXPECT_TRUE(updates.empty());
  // Lower case, groups of four and spaces at both ends: the forms in which sites hand out secrets.
  // All of it is gone in the reported URI.
  QGuiApplication::clipboard()->setText("  gezd gnbv gy3t qojq gezd gnbv gy3t qojq ");
  e->pasteFromClipboard();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates.back(), "otpauth://totp/?secret=" + kRfcSecret);
  // With no digits parameter the code has six digits, the last six of the 94287082 that this key
  // gives at 59 seconds, split in three and three. One second is left in the period.
  EXPECT_EQ(e->shownPreview(), "287 082 1s");
  EXPECT_TRUE(e->ticker()->isActive());
  followRow(e);
  EXPECT_EQ(e->text(), "otpauth://totp/?secret=" + kRfcSecret) << "the input follows the stored URI";
  EXPECT_EQ(updates.size(), 1u) << "the text equal to the stored value is not reported again";
  processPendingEvents();
  testing::saveScreenshot(w.window.get(), "field_totp_edit_valid_en");
}

TEST_F(TotpModesTest, EditorCanonicalisesWhileTyping) {
  auto* e = editor("");
  // A Base32 character carries 5 bits, so one falls short of a byte. The second brings 10 bits,
  // enough for one byte, and that is when the first report comes.
  QTest::keyClicks(e->input()->lineEdit(), "g");
  EXPECT_TRUE(updates.empty()) << "one Base32 character is not a byte yet";
  EXPECT_FALSE(e->isValid());
  QTest::keyClicks(e->input()->lineEdit(), "e");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates.back(), "otpauth://totp/?secret=GE");
  // Replaces the two typed letters by the full URI and leaves the cursor behind it, so the next
  // key extends the secret.
  followRow(e);
  QTest::keyClicks(e->input()->lineEdit(), "Z");
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates.back(), "otpauth://totp/?secret=GEZ") << "typing goes on at the end of the URI";
}

TEST_F(TotpModesTest, EditorShowsInvalidSetUpsAndReportsNothing) {
  const QString nineDigits = "otpauth://totp/x?secret=" + kRfcSecret + "&digits=9";
  auto* e = editor(nineDigits);
  EXPECT_EQ(e->errorText(), "Digits must be 6, 7, or 8") << "the stored value's error shows at once";
  EXPECT_EQ(e->shownPreview(), "");
  EXPECT_FALSE(e->ticker()->isActive());
  processPendingEvents();
  testing::saveScreenshot(w.window.get(), "field_totp_edit_invalid_en");

  // The text now ends in "digits=90", which is as far out of range as 9, so the message stays and
  // nothing is reported.
  QTest::keyClicks(e->input()->lineEdit(), "0");
  EXPECT_EQ(e->errorText(), "Digits must be 6, 7, or 8");
  EXPECT_TRUE(updates.empty()) << "a text that does not parse is never reported";

  // An empty text is the one without a secret that does get reported; otherwise the user could not
  // remove a stored set-up.
  e->input()->lineEdit()->clear();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates.back(), "") << "clearing reports the empty text";
  EXPECT_EQ(e->errorText(), "");
}

TEST_F(TotpModesTest, EditorKeepsAStoredUriWithSpacesUntilTheFirstChange) {
  auto* e = editor("  " + kRfcUri8 + "  ");
  EXPECT_TRUE(e->isValid());
  EXPECT_TRUE(updates.empty());
  // Takes away just one of the two trailing spaces. The text still parses, and the report is the
  // canonical URI, so the other spaces are gone from it as well.
  QTest::keyClick(e->input()->lineEdit(), Qt::Key_Backspace);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates.back(), kRfcUri8);
}

TEST_F(TotpModesTest, PasteWithoutTextChangesNothing) {
  auto* e = editor(kRfcSecret);
  // The data has no text format at all, which is different from an empty text: the input must keep
  // its secret and not be cleared. The clipboard takes over the object, so it is not deleted here.
  QGuiApplication::clipboard()->setMimeData(new QMimeData());
  e->pasteFromClipboard();
  EXPECT_EQ(e->text(), kRfcSecret);
  EXPECT_TRUE(updates.empty());
}

TEST_F(TotpModesTest, FrenchTexts) {
  UiTestWindow fr({560, 420}, "fr");
  static_cast<QLabel*>(fr.rootPage)->clear();
  services.clock.set(59'000);
  auto* v = new FieldTotpViewMode(
      {.value = "otpauth://totp/Acme:bob?secret=" + kRfcSecret + "&digits=8", .label = "Authentificateur"});
  // Rows build their modes before placing them in the window.
  v->setParent(fr.rootPage);
  v->setGeometry(20, 10, 520, 200);
  v->show();
  v->toggleUri();
  EXPECT_EQ(v->findChild<QWidget*>("totpCopyCode")->toolTip(), "Copier le code");
  // The URI is already open here, so the tool tip offers to hide it.
  EXPECT_EQ(v->findChild<QWidget*>("totpToggleUri")->toolTip(), "Masquer l'URI secrète");
  EXPECT_EQ(v->ring()->toolTip(), "Expire dans 1 s");
  EXPECT_EQ(v->subtitle(), "Acme · bob");
  // No callbacks are set, as this editor only shows the error of its stored value and nothing is
  // typed into it.
  FieldTotpModifyMode::Params params;
  params.value = "otpauth://hotp/x?secret=" + kRfcSecret;
  params.label = "Code";
  auto* e = new FieldTotpModifyMode(params);
  e->setParent(fr.rootPage);
  e->setGeometry(20, 230, 520, 130);
  e->show();
  EXPECT_EQ(e->errorText(), "Les codes HOTP (basés sur compteur) ne sont pas pris en charge");
  EXPECT_EQ(e->input()->hint(), "Coller une URI otpauth:// ou un secret base32");
  processPendingEvents();
  testing::saveScreenshot(fr.window.get(), "field_totp_modes_fr");
}

TEST_F(TotpModesTest, InItemFindReachesTheRowsTextsAndTheUriOnlyWhileShown) {
  ItemTextSearchController controller;
  auto* scroll = new QScrollArea();
  scroll->setWidgetResizable(true);
  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  auto* v = new FieldTotpViewMode({.value = "otpauth://totp/Acme:bob?secret=" + kRfcSecret, .label = "Acme login"});
  column->addWidget(v);
  column->addStretch();
  scroll->setWidget(content);
  auto* host = new ItemTextSearchHost(&controller, scroll, w.rootPage);
  host->setGeometry(0, 0, 540, 280);
  host->show();
  processPendingEvents();
  // Lower case on purpose: the texts in the row say "Acme", so the matches below also show that
  // case is ignored.
  controller.setQuery("acme");
  ASSERT_TRUE(waitUntil([&] { return controller.matchCount() == 2; })) << controller.matchCount();  // label, subtitle
  v->toggleUri();
  // The third match is the "Acme" inside the URI. Each count is waited for because the search
  // follows a change of the row with a delay.
  ASSERT_TRUE(waitUntil([&] { return controller.matchCount() == 3; })) << controller.matchCount();
  v->toggleUri();
  // Closing the block has to take its match away again, or the search would lead the user to a
  // text that is not on the screen.
  ASSERT_TRUE(waitUntil([&] { return controller.matchCount() == 2; })) << controller.matchCount();
}

}  // namespace
}  // namespace ostrel
