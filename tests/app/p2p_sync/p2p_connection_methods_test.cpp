#include "app/p2p_sync/p2p_connection_methods.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "app/ui/widgets/ostrel_styles.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

// The join panel at the bottom of a short page: using the code field brings
// the panel and its Join button into view; the hint is drawn paler than a
// typed code, and a whole code makes Join the primary action.
TEST(P2pConnectionMethodsTest, TheJoinPanelComesIntoViewAndReadsAsReady) {
  for (const char* language : {"en", "fr"}) {
    SCOPED_TRACE(language);
    testing::UiTestWindow w({1100, 360}, language);
    auto* scroll = new QScrollArea(w.rootPage);
    scroll->setWidgetResizable(true);
    scroll->setGeometry(0, 0, 600, 360);
    auto* page = new QWidget();
    auto* column = new QVBoxLayout(page);
    auto* above = new QWidget();
    above->setFixedHeight(400);  // the server card and status above the methods
    column->addWidget(above);
    auto* methods = new P2pConnectionMethods(w.rootPage);
    column->addWidget(methods);
    scroll->setWidget(page);
    scroll->show();
    testing::processPendingEvents();
    auto* join = methods->findChild<QPushButton*>("p2pJoinSlave");
    QLineEdit* code = methods->codeInput();
    const auto inView = [&](QWidget* widget) {
      const QRect shown(widget->mapTo(scroll->viewport(), QPoint()), widget->size());
      return scroll->viewport()->rect().contains(shown);
    };
    ASSERT_FALSE(inView(join)) << "the case needs a page that scrolls";
    code->setFocus();
    QTest::keyClicks(code, "km3p7");
    testing::processPendingEvents();
    EXPECT_TRUE(inView(join));
    EXPECT_TRUE(inView(code));

    // The hint in the hint ink: paler than a typed code, yet readable.
    EXPECT_EQ(code->palette().color(QPalette::PlaceholderText), style::Palette::of(code).muted);
    EXPECT_EQ(code->palette().color(QPalette::Text), style::Palette::of(code).title);
    const QString partial = join->styleSheet();
    QTest::keyClicks(code, "8");
    EXPECT_EQ(code->text(), "KM3P78");
    EXPECT_NE(join->styleSheet(), partial) << "Join still looks disabled with a whole code";
    testing::saveScreenshot(w.window.get(), QString("p2p_join_panel_in_view_%1").arg(language));
  }
}

// The card as the session screen shows it, 245 px below the window's top
// (title bar and server card) at 1100 and 560 px: Master and Join stand side
// by side where both buttons read whole, so the whole card, Join and the code
// field with it, ends inside a 760 px window; elsewhere they stand one above
// the other, never with a clipped button.
TEST(P2pConnectionMethodsTest, MasterAndJoinShareARowSoJoinFitsA760PxWindow) {
  struct Case {
    const char* language;
    int width;
    bool sideBySide;
    bool joinInWindow;
  };
  for (const Case c : {Case{"en", 600, true, true}, Case{"en", 528, true, true}, Case{"en", 420, false, false},
                       Case{"fr", 600, false, true}, Case{"fr", 510, false, true}, Case{"fr", 420, false, false}}) {
    const char* language = c.language;
    {
      SCOPED_TRACE(std::string(language) + " " + std::to_string(c.width));
      testing::UiTestWindow w({1100, 2000}, language);
      auto* page = new QWidget(w.rootPage);
      auto* column = new QVBoxLayout(page);
      column->setContentsMargins(0, 0, 0, 0);
      auto* methods = new P2pConnectionMethods(w.rootPage);
      column->addWidget(methods);
      column->addStretch(1);
      page->setGeometry(0, 0, c.width, 2000);
      page->show();
      testing::processPendingEvents();
      testing::processPendingEvents();
      QWidget* master = methods->findChild<QWidget*>("p2pMasterPanel");
      QWidget* slave = methods->findChild<QWidget*>("p2pSlavePanel");
      ASSERT_TRUE(master && slave);
      EXPECT_EQ(master->y() == slave->y(), c.sideBySide);
      for (const char* name : {"p2pStartMaster", "p2pJoinSlave"}) {
        auto* button = methods->findChild<QPushButton*>(name);
        EXPECT_GE(button->width(), button->sizeHint().width()) << name << " is clipped";
      }
      if (!c.sideBySide) {
        EXPECT_GT(slave->y(), master->y() + master->height() - 1);
      }
      // The scan button stands at the title's end, inside the panel, over
      // neither the title's words nor the explanation below.
      auto* scan = slave->findChild<QWidget*>("p2pScanJoinQr");
      const QList<QLabel*> texts = slave->findChildren<QLabel*>();
      ASSERT_TRUE(scan && texts.size() >= 2);
      EXPECT_TRUE(slave->rect().contains(scan->geometry())) << "the scan button leaves its panel";
      QLabel* title = texts[0];
      const QRect words(title->pos(), QSize(title->fontMetrics().horizontalAdvance(title->text()), title->height()));
      EXPECT_FALSE(scan->geometry().intersects(words)) << "over the title";
      EXPECT_FALSE(scan->geometry().intersects(texts[1]->geometry())) << "over the explanation";
      EXPECT_GT(scan->geometry().center().x(), slave->width() * 3 / 4) << "not at the title's end";
      if (c.joinInWindow) {
        // Without a session the "checking" row shows too; the screen hides it once it knows.
        QWidget* checking = methods->findChild<QWidget*>("p2pCheckingAvailability");
        const int extra = checking->isVisible() ? checking->height() + 8 : 0;
        auto* join = methods->findChild<QPushButton*>("p2pJoinSlave");
        const int joinBottom = join->mapTo(methods, QPoint(0, join->height())).y();
        EXPECT_LE(245 + joinBottom - extra, 760) << joinBottom;
      }
    }
  }
}

}  // namespace
}  // namespace ostrel
