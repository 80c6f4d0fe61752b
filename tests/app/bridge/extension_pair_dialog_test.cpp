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

struct Shown {
  std::optional<bool> answer;
};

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
  EXPECT_EQ(dialog->findChild<QLabel*>("bridgePairExtensionId")->text(), QString("abcdefgh\u2026wxyz"));
  EXPECT_EQ(dialog->findChild<QLabel*>("bridgePairCode")->text(), "F8 18 AF D3 7A 6D");
  ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
  testing::saveScreenshot(w.window.get(), "extension_pair_dialog");

  // A click outside does not close it.
  QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, QPoint(5, 5));
  testing::processPendingEvents();
  EXPECT_FALSE(shown.answer);

  auto* pair = dialog->findChild<QPushButton*>("bridgePairAccept");
  auto* decline = dialog->findChild<QPushButton*>("bridgePairDecline");
  QTest::mouseClick(pair, Qt::LeftButton);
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
  showAndKeep(nullptr, {}, &nowhere);
  EXPECT_EQ(nowhere.answer, false);
}

TEST(ExtensionPairDialogTest, NamesBrowsersAndShortensIds) {
  EXPECT_EQ(prettyBrowser("firefox"), "Mozilla Firefox");
  EXPECT_EQ(prettyBrowser("edge"), "Microsoft Edge");
  EXPECT_EQ(prettyBrowser("vivaldi"), "vivaldi");
  EXPECT_EQ(shortExtensionId("123456789012"), "123456789012");
  EXPECT_EQ(shortExtensionId("1234567890123"), QString("12345678\u20260123"));
}

}  // namespace
}  // namespace ostrel
