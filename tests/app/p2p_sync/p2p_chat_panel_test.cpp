#include "app/p2p_sync/p2p_chat_panel.h"

#include <gtest/gtest.h>

#include <QLineEdit>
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

// On the session screen the card sits low on a page that scrolls (server
// card, ways to connect, vaults above it). Opened there, its message field
// must end up whole inside the window, at either width, after a file came in.
TEST(P2pChatPanelTest, OpenedLowOnAScrollingPageItsMessageFieldIsOnScreen) {
  for (const int width : {1100, 560}) {
    // Outlive the window, whose card refers to them.
    P2pSyncSession session{P2pSyncSession::Dependencies{}, P2pSyncSession::Inputs{}};
    P2pChat chat{&session, P2pChat::Dependencies{}};
    testing::UiTestWindow w({width, 760}, "en");
    static_cast<QLabel*>(w.rootPage)->clear();
    auto* outer = new QVBoxLayout(w.rootPage);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new QScrollArea();
    page->setWidgetResizable(true);
    outer->addWidget(page);
    auto* body = new QWidget();
    auto* column = new QVBoxLayout(body);
    auto* above = new QWidget();
    above->setFixedHeight(620);
    column->addWidget(above);
    auto* panel = new P2pChatPanel(&session, &chat);
    column->addWidget(panel);
    column->addStretch(1);
    page->setWidget(body);
    testing::processPendingEvents();
    emit session.unknownTextReceived(QStringLiteral("The file is on its way"));
    testing::processPendingEvents();

    chat.setExpanded(true);
    testing::processPendingEvents();
    testing::processPendingEvents();
    QWidget* window = w.window.get();
    QLineEdit* field = panel->messageField();
    const QRect shown(field->mapTo(window, QPoint(0, 0)), field->size());
    EXPECT_TRUE(window->rect().contains(shown)) << "at " << width << " px the field lies at y " << shown.top() << "–"
                                                << shown.bottom() << " in a " << window->height() << " px window";
    testing::saveScreenshot(window, "p2p_chat_opened_low_" + QString::number(width));
  }
}

}  // namespace
}  // namespace ostrel
