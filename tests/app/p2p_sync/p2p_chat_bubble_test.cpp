#include "app/p2p_sync/p2p_chat_bubble.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "tests/support/contrast_scan.h"
#include "tests/support/desktop_palette.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

ChatMessage line(const std::string& text, bool mine) {
  ChatMessage message;
  message.text = text;
  message.timestamp = {2026, 12, 24, 9, 30, 0, 0};
  message.isSentByMe = mine;
  return message;
}

// Bubbles in a 600 px card: a short line stays on one line (it wrapped 21
// characters in a 150 px bubble), a long one wraps at the width beside the
// avatar, and the sender's file bubble has no band behind "✓ Sent".
TEST(P2pChatBubbleTest, LinesTakeTheWidthBesideTheAvatarAndTheFileStatusHasNoBand) {
  testing::UiTestWindow w({1100, 760});
  auto* card = new QWidget(w.rootPage);
  card->setGeometry(0, 0, 600, 700);
  auto* column = new QVBoxLayout(card);
  const AppLocalizations& texts = appTextsOrEnglish(w.rootPage);
  QWidget* shortRow = buildP2PMessageBubble(line("Hello from Alice here", true), texts, card);
  QWidget* longRow = buildP2PMessageBubble(
      line("A much longer line that goes on and on so that it cannot stand on one line of a 600 px card, "
           "whatever the font",
           false),
      texts, card);
  ChatMessage file;
  file.timestamp = {2026, 12, 24, 9, 31, 0, 0};
  file.isSentByMe = true;
  file.isFile = true;
  file.fileName = "report.pdf";
  file.fileSize = 2048;
  file.status = FileTransferStatus::completed;
  QWidget* fileRow = buildP2PMessageBubble(file, texts, card);
  for (QWidget* row : {shortRow, longRow, fileRow}) column->addWidget(row);
  column->addStretch(1);
  card->show();
  testing::processPendingEvents();

  auto* shortText = shortRow->findChild<QLabel*>("p2pBubbleText");
  EXPECT_LE(shortText->height(), shortText->fontMetrics().lineSpacing() + 4) << "the short line wraps";
  auto* longText = longRow->findChild<QLabel*>("p2pBubbleText");
  EXPECT_GT(longText->height(), longText->fontMetrics().lineSpacing() + 4) << "the long line stands on one line";
  QWidget* longBubble = longRow->findChild<QWidget*>("p2pBubble");
  EXPECT_GE(longBubble->width(), 600 - 2 * 8 - 32 - 8 - 24) << "the long bubble leaves room unused";
  EXPECT_LE(longBubble->mapTo(card, QPoint(longBubble->width(), 0)).x(), 600);

  QWidget* bubble = fileRow->findChild<QWidget*>("p2pBubble");
  QWidget* status = fileRow->findChild<QWidget*>("p2pFileStatus");
  const QImage shot = card->grab().toImage();
  const QPoint beside = status->mapTo(card, QPoint(status->width() - 4, status->height() / 2));
  const QPoint inBubble = bubble->mapTo(card, QPoint(bubble->width() / 2, 4));
  EXPECT_EQ(shot.pixelColor(beside), shot.pixelColor(inBubble)) << "a band behind the file's status";
  testing::saveScreenshot(card, "p2p_chat_bubbles");
}

ChatMessage fileMessage(bool mine, FileTransferStatus status) {
  ChatMessage file;
  file.timestamp = {2026, 12, 24, 9, 31, 0, 0};
  file.isSentByMe = mine;
  file.isFile = true;
  file.fileName = "wifi-card.txt";
  file.fileSize = 7600;
  file.status = status;
  return file;
}

// Every bubble reads on a light and on a dark desktop: the other device's
// line, its file (name, size, "Received", time) and one's own file. On a
// dark desktop the other device's bubble drew the light theme's navy and
// grey on the dark card: the file's name and time could hardly be read.
// On one's own accent bubble the green "Sent" read 1.6:1 and the size and
// time, white at 70 %, 2.2:1.
TEST(P2pChatBubbleTest, EveryBubbleReadsOnALightAndADarkDesktop) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const testing::DesktopPalette desktop(dark ? testing::darkDesktopPalette(false) : QApplication::palette());
    testing::UiTestWindow w({700, 500});
    auto* card = new QWidget(w.rootPage);
    card->setGeometry(0, 0, 600, 480);
    card->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(card);
    const AppLocalizations& texts = appTextsOrEnglish(w.rootPage);
    for (const ChatMessage& message :
         {line("Hello from the other device", false), line("Got it", true),
          fileMessage(false, FileTransferStatus::completed), fileMessage(true, FileTransferStatus::completed)})
      column->addWidget(buildP2PMessageBubble(message, texts, card));
    column->addStretch(1);
    card->show();
    testing::processPendingEvents();
    QStringList faint = testing::faintTextsShown(card, 3.0);
    // The avatars' person glyph is a mark, not something to read.
    faint.removeIf([](const QString& entry) { return entry.startsWith("p2pBubbleRowPeer \"(icon)\""); });
    EXPECT_TRUE(faint.isEmpty()) << faint.join(" | ").toStdString();
    if (dark) testing::saveScreenshot(card, "p2p_chat_bubbles_dark");
  }
}

}  // namespace
}  // namespace ostrel
