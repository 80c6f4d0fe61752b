/*
 * Opens the pairing dialog in a test window and checks what it shows, how it answers and how it
 * holds long names. showAndKeep() starts the dialog's coroutine and stores the answer in a Shown
 * when a button is pressed; the tests find the widgets by object name, click them and wait for
 * that answer. The last test checks the two text helpers on their own.
 */
#include "app/bridge/extension_pair_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::waitUntil;

// Empty until the dialog answers, which keeps "not answered yet" apart from a refusal.
struct Shown {
  std::optional<bool> answer;
};

// Runs up to its first wait within the call, then goes on by itself when the answer comes. `shown`
// must therefore outlive the dialog's answer.
QCoro::Task<> showAndKeep(QWidget* root, ExtensionPairRequest request, Shown* shown) {
  QCoro::Task<bool> asking = showExtensionPairDialog(root, std::move(request));
  shown->answer = co_await std::move(asking);
}

TEST(ExtensionPairDialogTest, ShowsWhoAsksAndTheCodeAndAnswersOnce) {
  testing::UiTestWindow w(QSize(720, 720));
  Shown shown;
  showAndKeep(w.rootPage, {"abcdefghijklmnopqrstuvwxyz", "chrome", "Work laptop", "F8 18 AF D3 7A 6D"}, &shown);
  ExtensionPairDialog* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (dialog = w.window->findChild<ExtensionPairDialog*>()) != nullptr; }));
  EXPECT_EQ(dialog->findChild<QLabel*>("bridgePairBrowser")->text(), "Google Chrome");
  EXPECT_EQ(dialog->findChild<QLabel*>("bridgePairLabel")->text(), "Work laptop");
  // 26 letters are shortened to the first 8, an ellipsis and the last 4.
  EXPECT_EQ(dialog->findChild<QLabel*>("bridgePairExtensionId")->text(), QString("abcdefgh\u2026wxyz"));
  EXPECT_EQ(dialog->findChild<QLabel*>("bridgePairCode")->text(), "F8 18 AF D3 7A 6D");
  ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
  testing::saveScreenshot(w.window.get(), "extension_pair_dialog");

  // A click outside does not close it.
  QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, QPoint(5, 5));
  // A dialog closed by that click would have answered by the time these events are done.
  testing::processPendingEvents();
  EXPECT_FALSE(shown.answer);

  auto* pair = dialog->findChild<QPushButton*>("bridgePairAccept");
  auto* decline = dialog->findChild<QPushButton*>("bridgePairDecline");
  QTest::mouseClick(pair, Qt::LeftButton);
  // Accepting has to disable the other button at once, before the answer is delivered; Qt then
  // ignores the click that follows.
  EXPECT_FALSE(decline->isEnabled());
  QTest::mouseClick(decline, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return shown.answer.has_value(); }));
  EXPECT_EQ(shown.answer, true) << "the second press changed nothing";
}

TEST(ExtensionPairDialogTest, DecliningAnswersFalseAndNoWindowAnswersAtOnce) {
  testing::UiTestWindow w;
  Shown shown;
  showAndKeep(w.rootPage, {"", "Chrome", "x", "00 00 00 00 00 00"}, &shown);
  ExtensionPairDialog* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (dialog = w.window->findChild<ExtensionPairDialog*>()) != nullptr; }));
  EXPECT_EQ(dialog->findChild<QLabel*>("bridgePairBrowser")->text(), "Chrome") << "another case is shown as sent";
  EXPECT_EQ(dialog->findChild<QLabel*>("bridgePairExtensionId")->text(), "");
  QTest::mouseClick(dialog->findChild<QPushButton*>("bridgePairDecline"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return shown.answer.has_value(); }));
  EXPECT_EQ(shown.answer, false);

  Shown nowhere;
  // Without a root widget the answer must come within the call itself, as the next line reads it
  // without waiting.
  showAndKeep(nullptr, {}, &nowhere);
  EXPECT_EQ(nowhere.answer, false);
}

// The browser and the label are the extension's words: an unbroken label of
// the 80 bytes allowed, or a browser name of 200, stays in its row of the
// details box, the rows apart, and the six-pair code (the user's check) whole.
TEST(ExtensionPairDialogTest, LongNamesStayInTheirRowsAndTheCodeWhole) {
  struct Case {
    const char* name;
    std::string browser;
    std::string label;
  };
  // 'W' is among the widest letters, and without spaces there is nowhere to wrap between words.
  const Case cases[] = {
      {"label", "chrome", std::string(80, 'W')},
      {"browser", std::string(200, 'B'), "Work laptop"},
      {"both", std::string(200, 'B'), std::string(80, 'W')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::UiTestWindow w(QSize(720, 720));
    Shown shown;
    showAndKeep(w.rootPage, {"abcdefghijklmnopqrstuvwxyz", c.browser, c.label, "F8 18 AF D3 7A 6D"}, &shown);
    ExtensionPairDialog* dialog = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (dialog = w.window->findChild<ExtensionPairDialog*>()) && dialog->isVisible(); }));
    testing::processPendingEvents();
    QWidget* box = dialog->findChild<QWidget*>("bridgePairDetails");
    // The rows are mapped to the box's coordinates so that they can be compared whatever widgets
    // lie between them and the box.
    const auto inBox = [box](const char* name) {
      QWidget* widget = box->findChild<QWidget*>(name);
      return QRect(widget->mapTo(box, QPoint(0, 0)), widget->size());
    };
    const QRect browser = inBox("bridgePairBrowser");
    const QRect label = inBox("bridgePairLabel");
    const QRect id = inBox("bridgePairExtensionId");
    const QRect code = inBox("bridgePairCode");
    // One line of the label's font is the least height accepted for all four rows, which catches a
    // row squeezed by a long neighbour.
    const int line = box->findChild<QLabel*>("bridgePairLabel")->fontMetrics().height();
    for (const QRect& row : {browser, label, id, code}) {
      EXPECT_TRUE(box->rect().contains(row));
      EXPECT_GE(row.height(), line) << "a row shows less than a line";
    }
    // QRect::bottom() is the last row of pixels inside: a row at 0 with height 20 has bottom 19.
    // Rows that touch pass, rows that share a pixel do not.
    EXPECT_LT(browser.bottom(), label.top());
    EXPECT_LT(label.bottom(), id.top());
    EXPECT_LT(id.bottom(), code.top());
    auto* codeLabel = box->findChild<QLabel*>("bridgePairCode");
    // The size hint is what the whole code needs, so a smaller label would hide some of its pairs.
    EXPECT_GE(codeLabel->width(), codeLabel->sizeHint().width()) << "the code is cut";
    EXPECT_GE(codeLabel->height(), codeLabel->sizeHint().height()) << "the code is cut";
    // The long names may not push the dialog out of the window, nor the box out of the dialog.
    const QRect dialogShown(dialog->mapTo(w.window.get(), QPoint(0, 0)), dialog->size());
    EXPECT_TRUE(w.window->rect().contains(dialogShown));
    EXPECT_TRUE(dialog->rect().contains(QRect(box->mapTo(dialog, QPoint(0, 0)), box->size())));
    testing::saveScreenshot(w.window.get(), QStringLiteral("extension_pair_dialog_long_%1").arg(c.name));
    // Ends the coroutine before `shown` and the window of this pass go away.
    QTest::mouseClick(dialog->findChild<QPushButton*>("bridgePairDecline"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shown.answer.has_value(); }));
  }
}

// An unknown browser keeps the name it sent. An id of 12 characters stays whole, since 8 and 4
// already cover it; at 13 the middle gives way to the ellipsis.
TEST(ExtensionPairDialogTest, NamesBrowsersAndShortensIds) {
  EXPECT_EQ(prettyBrowser("firefox"), "Mozilla Firefox");
  EXPECT_EQ(prettyBrowser("edge"), "Microsoft Edge");
  EXPECT_EQ(prettyBrowser("vivaldi"), "vivaldi");
  EXPECT_EQ(shortExtensionId("123456789012"), "123456789012");
  EXPECT_EQ(shortExtensionId("1234567890123"), QString("12345678\u20260123"));
}

}  // namespace
}  // namespace ostrel
