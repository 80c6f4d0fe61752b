#include "app/p2p_sync/vault_sync_request_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTest>

#include "app/p2p_sync/p2p_info_row.h"
#include "app/p2p_sync/p2p_vault_exchange.h"
#include "tests/support/contrast_scan.h"
#include "tests/support/desktop_palette.h"
#include "tests/support/english_text_scan.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::waitUntil;

// Where a label's text ends and where its value's text starts, in the row.
std::pair<int, int> labelEndAndValueStart(QWidget* row) {
  auto* label = row->findChild<QLabel*>("p2pInfoLabel");
  auto* value = row->findChild<QLabel*>("p2pInfoValue");
  int end = 0;
  // The label may wrap: its widest line is what can run into the value.
  for (const QString& line : label->text().split(' '))
    end = std::max(end, label->fontMetrics().horizontalAdvance(line));
  if (!label->wordWrap()) end = label->fontMetrics().horizontalAdvance(label->text());
  return {label->mapTo(row, QPoint(end, 0)).x(), value->mapTo(row, QPoint(0, 0)).x()};
}

// The labels read on one line each, and the question stands apart from the
// last row, in the default window and the narrow one.
TEST(VaultSyncRequestDialogTest, LabelsKeepToOneLineAndTheQuestionStandsApart) {
  for (const QSize size : {QSize(1100, 760), QSize(560, 760)}) {
    SCOPED_TRACE(size.width());
    testing::UiTestWindow w(size);
    VaultSyncRequestQuestion question{"r1", "Laptop", "Work", "1f0c2d8e-3b4a-4c5d-9e6f-7a8b9c0d1e2f", ""};
    auto answer = testing::capture(showVaultSyncRequestDialog(w.rootPage, question, VaultSyncRequestWithdrawal{}));
    QWidget* dialog = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (dialog = w.window->findChild<QWidget*>("vaultSyncRequestDialog")) != nullptr; }));
    processPendingEvents();
    int lastRowBottom = 0;
    for (QLabel* label : dialog->findChildren<QLabel*>("p2pInfoLabel")) {
      SCOPED_TRACE(label->text().toStdString());
      EXPECT_LE(label->height(), label->fontMetrics().lineSpacing() + 4) << "the label wraps";
      QWidget* row = label->parentWidget();
      lastRowBottom = std::max(lastRowBottom, row->mapTo(dialog, QPoint(0, row->height())).y());
    }
    auto* ask = dialog->findChild<QLabel*>("vaultSyncRequestQuestion");
    ASSERT_NE(ask, nullptr);
    EXPECT_GE(ask->mapTo(dialog, QPoint()).y() - lastRowBottom, 10) << "the question touches the last row";
    testing::saveScreenshot(w.window.get(), QString("vault_sync_request_dialog_%1").arg(size.width()));
    QTest::mouseClick(dialog->findChild<QPushButton*>("vaultSyncRequestReject"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return answer->done; }));
  }
}

// On a dark desktop the dialog's title glyph was the light theme's navy on
// a navy tint over the dark dialog (about 1.2:1): every text and glyph of
// the dialog reads there.
TEST(VaultSyncRequestDialogTest, ReadsOnADarkDesktop) {
  {
    const testing::DesktopPalette desktop(testing::darkDesktopPalette(false));
    testing::UiTestWindow w({1100, 760});
    w.window->setAutoFillBackground(true);
    VaultSyncRequestQuestion question{"r1", "Laptop", "Work", "1f0c2d8e-3b4a-4c5d-9e6f-7a8b9c0d1e2f", ""};
    auto answer = testing::capture(showVaultSyncRequestDialog(w.rootPage, question, VaultSyncRequestWithdrawal{}));
    QWidget* dialog = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (dialog = w.window->findChild<QWidget*>("vaultSyncRequestDialog")) != nullptr; }));
    processPendingEvents();
    QStringList faint = testing::faintTextsShown(dialog, 3.0);
    EXPECT_TRUE(faint.isEmpty()) << faint.join(" | ").toStdString();
    testing::saveScreenshot(w.window.get(), "vault_sync_request_dialog_dark");
    QTest::mouseClick(dialog->findChild<QPushButton*>("vaultSyncRequestReject"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return answer->done; }));
  }
}

// "Vault Name:" is wider than the 80 px column: it wraps inside it, and a
// longer single word widens the column, so no label runs into its value.
TEST(VaultSyncRequestDialogTest, NoLabelRunsIntoItsValue) {
  testing::UiTestWindow w({1100, 760});
  VaultSyncRequestQuestion question{"r1", "Laptop", "Work", "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde", ""};
  auto answer = testing::capture(showVaultSyncRequestDialog(w.rootPage, question, VaultSyncRequestWithdrawal{}));
  QWidget* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (dialog = w.window->findChild<QWidget*>("vaultSyncRequestDialog")) != nullptr; }));
  processPendingEvents();
  const QList<QLabel*> labels = dialog->findChildren<QLabel*>("p2pInfoLabel");
  ASSERT_EQ(labels.size(), 2);
  for (QLabel* label : labels) {
    SCOPED_TRACE(label->text().toStdString());
    const auto [end, start] = labelEndAndValueStart(label->parentWidget());
    EXPECT_LT(end, start) << "the label runs into the value";
    EXPECT_GE(label->width(), 80);
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "the label is cut";
  }
  testing::saveScreenshot(w.window.get(), "vault_sync_request_dialog");
  QTest::mouseClick(dialog->findChild<QPushButton*>("vaultSyncRequestReject"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return answer->done; }));
  EXPECT_FALSE(answer->value);

  // A single word longer than the column widens it.
  QWidget* row = buildP2PInfoRow("Fingerprint", "abcd");
  row->resize(400, 60);
  row->show();
  processPendingEvents();
  const auto [end, start] = labelEndAndValueStart(row);
  EXPECT_LT(end, start);
  delete row;
}

// The Internet session asks in English only; the Wi-Fi exchange's question
// (our own) speaks the window's language, French marks included.
TEST(VaultSyncRequestDialogTest, TheWifiQuestionSpeaksTheWindowsLanguage) {
  struct Case {
    const char* language;
    bool inWindowLanguage;
    const char* title;
    const char* approve;
    const char* vaultNameLabel;
  };
  const Case cases[] = {
      {"fr", true, "Demande de synchronisation du coffre", "Approuver", "Nom du coffre\u00a0:"},
      {"en", true, "Vault Sync Request", "Approve", "Vault Name:"},
      {"fr", false, "Vault Sync Request", "Approve", "Vault Name:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + (c.inWindowLanguage ? " in the window's language" : " English only"));
    testing::UiTestWindow w({1100, 760}, c.language);
    VaultSyncRequestQuestion question{"r1", "anna-laptop", "Maison", "1f0c2d8e-3b4a", "Merge"};
    question.inWindowLanguage = c.inWindowLanguage;
    auto answer = testing::capture(showVaultSyncRequestDialog(w.rootPage, question, VaultSyncRequestWithdrawal{}));
    QWidget* dialog = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (dialog = w.window->findChild<QWidget*>("vaultSyncRequestDialog")) != nullptr; }));
    processPendingEvents();
    QStringList labels;
    for (QLabel* label : dialog->findChildren<QLabel*>()) labels << label->text();
    EXPECT_TRUE(labels.contains(QString::fromUtf8(c.title))) << labels.join(" | ").toStdString();
    EXPECT_TRUE(labels.contains(QString::fromUtf8(c.vaultNameLabel))) << labels.join(" | ").toStdString();
    EXPECT_EQ(dialog->findChild<QPushButton*>("vaultSyncRequestApprove")->text(), QString::fromUtf8(c.approve));
    if (c.inWindowLanguage && QString(c.language) == "fr") {
      const QStringList english = testing::EnglishCatalogueScan().findIn(dialog);
      EXPECT_TRUE(english.isEmpty()) << english.join(", ").toStdString();
      testing::saveScreenshot(w.window.get(), "wifi_vault_sync_request_dialog_fr");
    }
    QTest::mouseClick(dialog->findChild<QPushButton*>("vaultSyncRequestReject"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return answer->done; }));
  }
}

}  // namespace
}  // namespace ostrel
