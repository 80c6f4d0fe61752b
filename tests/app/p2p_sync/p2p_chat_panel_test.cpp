#include "app/p2p_sync/p2p_chat_panel.h"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/p2p_sync/p2p_chat.h"
#include "app/p2p_sync/p2p_sync_session.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

// A chat card on a page of its own, fed lines as a peer's unknown texts
// reach it (no link is opened).
struct ChatCard {
  explicit ChatCard(const QString& language) : w({1100, 760}, language) {
    static_cast<QLabel*>(w.rootPage)->clear();
    auto* column = new QVBoxLayout(w.rootPage);
    column->addStretch(1);
    panel = new P2pChatPanel(&session, &chat, w.rootPage);
    column->addWidget(panel);
    testing::processPendingEvents();
  }

  void receive(const QString& line) {
    emit session.unknownTextReceived(line);
    testing::processPendingEvents();
    testing::processPendingEvents();
  }
  QScrollBar* bar() const { return panel->findChild<QScrollArea*>("p2pChatList")->verticalScrollBar(); }
  // The newest bubble's bottom edge lies inside the list's viewport.
  bool newestShownWhole() const {
    auto* list = panel->findChild<QScrollArea*>("p2pChatList");
    const QList<QWidget*> bubbles = list->widget()->findChildren<QWidget*>("p2pBubble");
    if (bubbles.isEmpty()) return false;
    QWidget* newest = bubbles.back();
    const QPoint bottom = newest->mapTo(list->viewport(), QPoint(0, newest->height() - 1));
    return bottom.y() < list->viewport()->height() && bottom.y() >= 0;
  }

  testing::UiTestWindow w;
  P2pSyncSession session{P2pSyncSession::Dependencies{}, P2pSyncSession::Inputs{}};
  P2pChat chat{&session, P2pChat::Dependencies{}};
  P2pChatPanel* panel = nullptr;
};

// The list follows its newest bubble: as lines arrive, and when the bubbles
// grow after they were added (the window narrowed, so each line wraps
// again; a file's status line comes in the same way). A user who scrolled up
// to read is left where they are until a new line comes.
TEST(P2pChatPanelTest, TheListFollowsTheNewestBubble) {
  for (const QString& language : {QString("en"), QString("fr")}) {
    ChatCard card(language);
    const QString longLine = QStringLiteral(
        "A line long enough to wrap once the window is narrow, and then once more, and again, "
        "with the Wi-Fi name, its password and where the router sits in the hall");
    for (int i = 0; i < 8; ++i) card.receive(QStringLiteral("%1: %2").arg(i).arg(longLine));
    ASSERT_GT(card.bar()->maximum(), 0) << "the list does not scroll";
    EXPECT_EQ(card.bar()->value(), card.bar()->maximum());
    EXPECT_TRUE(card.newestShownWhole());

    card.w.window->resize(560, 760);
    testing::processPendingEvents();
    testing::processPendingEvents();
    EXPECT_EQ(card.bar()->value(), card.bar()->maximum()) << "the grown list left its end";
    EXPECT_TRUE(card.newestShownWhole());
    testing::saveScreenshot(card.w.window.get(), "p2p_chat_follows_newest_" + language);

    card.bar()->setValue(0);
    card.w.window->resize(800, 760);
    testing::processPendingEvents();
    EXPECT_EQ(card.bar()->value(), 0) << "a user reading above was pulled down";
    card.receive(QStringLiteral("And one more"));
    EXPECT_EQ(card.bar()->value(), card.bar()->maximum());
    EXPECT_TRUE(card.newestShownWhole());
  }
}

}  // namespace
}  // namespace ostrel
