#include <gtest/gtest.h>
#include <QApplication>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/ostrel_toast.h"

#include "app/ui/widgets/line_height_label.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "tests/support/contrast_scan.h"
#include "tests/support/desktop_palette.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::UiTestWindow;
using testing::waitUntil;

// The countdowns read the services' clock; tests move it by hand.
struct ToastClockFixture : ::testing::Test {
  void TearDown() override { hideOstrelToast(); }
  OstrelToastCard* shown() { return currentOstrelToast(); }
  // Lets every running countdown read the clock once more.
  static void settle() {
    struct Ticker {
      QPointer<QTimer> timer;
      std::unique_ptr<QSignalSpy> ticks;
    };
    std::vector<Ticker> tickers;
    for (QWidget* widget : QApplication::allWidgets()) {
      if (qobject_cast<OstrelToastCard*>(widget) == nullptr) continue;
      for (QTimer* timer : widget->findChildren<QTimer*>())
        if (timer->isActive()) tickers.push_back({timer, std::make_unique<QSignalSpy>(timer, &QTimer::timeout)});
    }
    EXPECT_TRUE(waitUntil([&] {
      return std::all_of(tickers.begin(), tickers.end(), [](const Ticker& t) {
        return t.timer.isNull() || !t.timer->isActive() || !t.ticks->isEmpty();
      });
    }));
  }
  void advance(qint64 ms) { services.clock.advance(ms); }
  testing::TestServices services;
};

TEST_F(ToastClockFixture, EachKindStaysForItsOwnTimeAndTheFillIsGoneExactlyThen) {
  struct Case {
    void (*show)(QWidget*, const QString&);
    ToastKind kind;
    int durationMs;
  };
  const Case cases[] = {{showSuccessSnackBar, ToastKind::success, 4000},
                        {showErrorSnackBar, ToastKind::error, 5000},
                        {showInfoSnackBar, ToastKind::info, 4000}};
  UiTestWindow w;
  for (const auto& c : cases) {
    c.show(w.rootPage, "Saved");
    QPointer<OstrelToastCard> card = shown();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->kind(), c.kind);
    advance(c.durationMs / 2);
    EXPECT_TRUE(waitUntil([&] { return std::abs(card->progress() - 0.5) < 0.001; }));
    advance(c.durationMs / 2 - 1);
    EXPECT_TRUE(waitUntil([&] { return card->progress() > 0.999; }));
    ASSERT_TRUE(card && card->isVisible());
    EXPECT_LT(card->progress(), 1.0);
    advance(1);
    ASSERT_TRUE(waitUntil([&] { return currentOstrelToast() == nullptr; }));
    EXPECT_TRUE(card.isNull() || !card->isVisible());
  }
}

TEST_F(ToastClockFixture, ANewToastReplacesTheOldOneWithItsOwnFullCountdown) {
  UiTestWindow w;
  showErrorSnackBar(w.rootPage, "first");
  QPointer<OstrelToastCard> first = shown();
  advance(3000);
  settle();
  showSuccessSnackBar(w.rootPage, "second");
  QPointer<OstrelToastCard> second = shown();
  ASSERT_NE(second, first);
  EXPECT_TRUE(first.isNull() || !first->isVisible());
  EXPECT_EQ(second->message(), "second");
  // One toast on screen at a time.
  int visible = 0;
  for (auto* card : w.window->findChildren<OstrelToastCard*>()) visible += card->isVisible() ? 1 : 0;
  EXPECT_EQ(visible, 1);
  // The first one's end (5 s after it started) does not take the second away.
  advance(2500);
  settle();
  EXPECT_EQ(shown(), second);
  advance(1500);
  ASSERT_TRUE(waitUntil([&] { return currentOstrelToast() == nullptr; }));
}

// "Device assigned to user" then "Device trusted successfully": the second
// waits for the first to end (by its time or its close button) instead of
// replacing it, and comes at once when nothing is showing.
TEST_F(ToastClockFixture, AToastThatFollowsWaitsForTheOneOnScreen) {
  UiTestWindow w;
  showSuccessSnackBarAfterCurrent(w.rootPage, "alone");
  ASSERT_NE(shown(), nullptr);
  EXPECT_EQ(shown()->message(), "alone");
  hideOstrelToast();

  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed);
    showSuccessSnackBar(w.rootPage, "Device assigned to user");
    QPointer<OstrelToastCard> first = shown();
    showSuccessSnackBarAfterCurrent(w.rootPage, "Device trusted successfully");
    EXPECT_EQ(shown(), first) << "not replaced";
    if (closed) {
      first->findChild<QToolButton*>("ostrelToastClose")->click();
    } else {
      advance(4000);
    }
    ASSERT_TRUE(waitUntil([&] { return shown() != nullptr && shown() != first; }));
    EXPECT_EQ(shown()->message(), "Device trusted successfully");
    EXPECT_EQ(shown()->kind(), ToastKind::success);
    hideOstrelToast();
  }
}

TEST_F(ToastClockFixture, WidthFollowsTheWindowAndLongMessagesWrap) {
  struct Case {
    int windowWidth;
    int toastWidth;
  };
  for (const Case c : {Case{300, 252}, Case{1200, 356}, Case{49, 1}}) {
    UiTestWindow w({c.windowWidth, 500});
    showInfoSnackBar(w.rootPage, "Short");
    EXPECT_EQ(shown()->width(), c.toastWidth);
    EXPECT_EQ(shown()->geometry().right() + 1, c.windowWidth - 24);
    EXPECT_EQ(shown()->y(), 24) << "over a page with no lines, in the corner";
  }
  UiTestWindow w({800, 500});
  showInfoSnackBar(w.rootPage, "Short");
  const int oneLine = shown()->height();
  showErrorSnackBar(w.rootPage,
                    "Backup failed: the location could not be reached and the copy was not written, try again later");
  EXPECT_GT(shown()->height(), oneLine);
  auto* image = shown()->findChild<QLabel*>("ostrelToastImage");
  auto* close = shown()->findChild<QToolButton*>("ostrelToastClose");
  auto* text = shown()->findChild<QLabel*>("ostrelToastMessage");
  EXPECT_LT(image->geometry().right(), text->geometry().left());
  EXPECT_LT(text->geometry().right(), close->geometry().left());
  EXPECT_EQ(close->size(), QSize(36, 36));
  // Lines 20 px apart: the card is 16 + lines × 20 + 16 tall (and the shadow's pixel).
  const int lines = static_cast<LineHeightLabel*>(text)->lineCount(text->width());
  EXPECT_GE(lines, 3);
  EXPECT_EQ(text->height(), lines * 20);
  EXPECT_EQ(shown()->height(), 32 + lines * 20 + 1);
  advance(2500);
  settle();
  testing::saveScreenshot(w.window.get(), "toast_error_long");
}

// A page's title stays in sight under a toast: the card stands below the
// title bar (it covered a long French title at 1100 px).
TEST_F(ToastClockFixture, TheCardLeavesThePageTitleInSight) {
  for (const int width : {1100, 560}) {
    UiTestWindow w({width, 760}, "fr");
    auto* title = new AppLogoScreenTitle(QStringLiteral("Synchroniser via le serveur de connexion"));
    auto* page = new SecondaryScreenScaffold({.title = title, .body = new QWidget()});
    static_cast<QLabel*>(w.rootPage)->clear();
    (new QVBoxLayout(w.rootPage))->addWidget(page);
    w.rootPage->layout()->setContentsMargins(0, 0, 0, 0);
    settle();
    showSuccessSnackBar(w.rootPage, QStringLiteral("Sauvegarde terminée"));
    settle();
    const QRect titleBox(title->mapTo(w.window.get(), QPoint()), title->size());
    EXPECT_FALSE(shown()->geometry().intersects(titleBox)) << width << ": the toast covers the title";
    testing::saveScreenshot(w.window.get(), QStringLiteral("toast_below_title_fr_%1").arg(width));
  }
}

TEST_F(ToastClockFixture, WindowTooNarrowForAnyWidthShowsNoCard) {
  UiTestWindow w({40, 300});
  showInfoSnackBar(w.rootPage, "Short");
  ASSERT_NE(shown(), nullptr);
  EXPECT_FALSE(shown()->isVisible());
}

// Two windows of one program (two sessions side by side): each keeps its own
// toast, its own countdown and its own waiting toast.
TEST_F(ToastClockFixture, EachWindowKeepsItsOwnToast) {
  UiTestWindow english;
  UiTestWindow french({720, 760}, "fr");
  const auto messageIn = [](UiTestWindow& w) {
    QStringList texts;
    for (auto* card : w.window->findChildren<OstrelToastCard*>())
      if (card->isVisible()) texts << card->message();
    return texts;
  };
  showSuccessSnackBar(french.rootPage, "Toutes les données ont été synchronisées avec succès");
  advance(2000);
  settle();
  showSuccessSnackBar(english.rootPage, "All data has been successfully synchronized");
  EXPECT_EQ(messageIn(french), QStringList{"Toutes les données ont été synchronisées avec succès"});
  EXPECT_EQ(messageIn(english), QStringList{"All data has been successfully synchronized"});

  // A toast waits only behind its own window's.
  showSuccessSnackBarAfterCurrent(english.rootPage, "Device trusted successfully");
  showSuccessSnackBarAfterCurrent(french.rootPage, "Appareil approuvé");
  EXPECT_EQ(messageIn(english), QStringList{"All data has been successfully synchronized"});
  // The French one ends first, by its own time; the English one stays.
  advance(2000);
  settle();
  ASSERT_TRUE(waitUntil([&] { return messageIn(french) == QStringList{"Appareil approuvé"}; }));
  EXPECT_EQ(messageIn(english), QStringList{"All data has been successfully synchronized"});
  // Closing the English one brings its own follower, and leaves the French one.
  english.window->findChild<OstrelToastCard*>()->findChild<QToolButton*>("ostrelToastClose")->click();
  ASSERT_TRUE(waitUntil([&] { return messageIn(english) == QStringList{"Device trusted successfully"}; }));
  EXPECT_EQ(messageIn(french), QStringList{"Appareil approuvé"});
}

TEST_F(ToastClockFixture, CloseButtonAndHideRemoveItAtOnce) {
  UiTestWindow w;
  hideOstrelToast();  // nothing shown: nothing happens
  showSuccessSnackBar(w.rootPage, "Copied");
  auto* close = shown()->findChild<QToolButton*>("ostrelToastClose");
  EXPECT_EQ(close->toolTip(), "Close");
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_EQ(currentOstrelToast(), nullptr);
}

TEST_F(ToastClockFixture, StandsAboveDialogsAndSpeaksTheWindowLanguage) {
  UiTestWindow w({800, 600}, "fr");
  auto* panel = new QLabel("dialog");
  panel->setFixedSize(300, 200);
  auto dialog = testing::capture(ModalLayer::show(w.rootPage, panel));
  showSuccessSnackBar(w.rootPage, "Enregistré");
  QList<QWidget*> order;
  for (QObject* child : w.window->children())
    if (auto* widget = qobject_cast<QWidget*>(child)) order.append(widget);
  EXPECT_EQ(order.last(), shown());
  EXPECT_EQ(shown()->findChild<QToolButton*>("ostrelToastClose")->toolTip(), "Fermer");
  advance(1000);
  settle();
  testing::saveScreenshot(w.window.get(), "toast_success_over_dialog");
  hideOstrelToast();
  ModalLayer::of(panel)->close(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return dialog->done; }));
}

// In the host program the App's root, which owns the overlay, lies inside the
// host's main window: a toast named on any widget of that window, the
// top-level one too (what window() gives), or on a dialog or a pushed page,
// shows in the App's overlay, on screen, in the App's language; one named
// where no user sees it is not counted as shown.
TEST_F(ToastClockFixture, EveryContextOfTheHostsWindowShowsInTheAppsOverlay) {
  UiTestWindow w({800, 600}, "fr");
  QWidget hostWindow;
  hostWindow.resize(900, 700);
  auto* hostLayout = new QVBoxLayout(&hostWindow);
  hostLayout->setContentsMargins(0, 0, 0, 0);
  hostLayout->addWidget(w.window.get());
  // The App's root goes back to its owner before the host's window ends.
  const auto handBack = qScopeGuard([&] { w.window->setParent(nullptr); });
  w.window->show();
  hostWindow.show();
  auto* panel = new QLabel("dialog");
  panel->setFixedSize(300, 200);
  auto dialog = testing::capture(ModalLayer::show(w.rootPage, panel));
  auto* pushed = new QLabel("pushed");
  static_cast<void>(w.navigator->push(pushed));
  ASSERT_TRUE(waitUntil([&] { return w.navigator->topPage() == pushed && pushed->isVisible(); }));
  // A menu the host's window owns is a window of its own.
  QMenu menu(&hostWindow);
  struct Case {
    const char* name;
    QWidget* context;
  };
  for (const Case& c : {Case{"the host's window", &hostWindow}, Case{"a page's window()", pushed->window()},
                        Case{"a menu of the host's window", &menu}, Case{"the App's root", w.window.get()},
                        Case{"the root page", w.rootPage}, Case{"a pushed page", pushed}, Case{"a dialog", panel}}) {
    SCOPED_TRACE(c.name);
    hideOstrelToast();
    showSuccessSnackBar(c.context, "Enregistré");
    OstrelToastCard* card = shown();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->parentWidget(), w.window.get());
    EXPECT_TRUE(card->isVisible());
    EXPECT_TRUE(w.window->rect().contains(card->geometry()));
    EXPECT_EQ(card->findChild<QToolButton*>("ostrelToastClose")->toolTip(), "Fermer");
    // One that follows waits behind it in that same overlay.
    showSuccessSnackBarAfterCurrent(c.context, "Ensuite");
    EXPECT_EQ(testing::shownToastText(), "Enregistré");
  }
  hideOstrelToast();
  ModalLayer::of(panel)->close(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return dialog->done; }));
  // A window that holds two Apps names neither of them.
  UiTestWindow other;
  hostLayout->addWidget(other.window.get());
  const auto handBackOther = qScopeGuard([&] { other.window->setParent(nullptr); });
  showSuccessSnackBar(&hostWindow, "nowhere");
  EXPECT_EQ(currentOstrelToast(), nullptr);
}

TEST_F(ToastClockFixture, WithoutAWindowNothingIsShownAndTheOldToastIsGone) {
  UiTestWindow w;
  showInfoSnackBar(w.rootPage, "on screen");
  ASSERT_NE(shown(), nullptr);
  QWidget detached;
  showErrorSnackBar(&detached, "nowhere");
  EXPECT_EQ(currentOstrelToast(), nullptr);
}

// Each kind's close button reads on its countdown fill in the light theme
// and on the card in the dark one (the file's light grey read 2.7:1 on the
// success fill).
TEST_F(ToastClockFixture, TheCloseButtonReadsOnEachKindsFill) {
  for (const auto& [name, palette] : testing::lightAndDarkDesktops()) {
    SCOPED_TRACE(name);
    const testing::DesktopPalette desktop(palette);
    UiTestWindow w;
    for (auto* show : {showSuccessSnackBar, showErrorSnackBar, showInfoSnackBar}) {
      show(w.rootPage, "Saved");
      OstrelToastCard* card = shown();
      ASSERT_NE(card, nullptr);
      testing::processPendingEvents();
      const QStringList faint = testing::faintTextsShown(card->window(), testing::ContrastFloors{},
                                                         card->findChild<QWidget*>("ostrelToastClose"));
      EXPECT_EQ(faint.join(" | ").toStdString(), "");
      hideOstrelToast();
    }
  }
}

// The kind icons of the success and error toasts: a disc with a white mark.
// The disc stands out of the light card and of the countdown fill under it,
// and the mark out of the disc (the success disc's light green read 2:1 on
// its fill, its white mark 2.5:1). The info disc is the accent, the design's.
TEST(ToastIcons, TheSuccessAndErrorDiscsReadOnTheLightCardAndCarryTheirMark) {
  const QColor white(Qt::white);
  const struct {
    const char* image;
    QColor fill;
  } kinds[] = {
      {":/assets/icons/toast/toast_success.png",
       testing::composedOver(style::withOpacity(style::kSuccess, 0x26 / 255.0), white)},
      {":/assets/icons/toast/toast_error.png", QColor::fromRgba(style::kDangerTint)},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.image);
    const QImage image = QImage(QString::fromLatin1(kind.image)).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(image.isNull());
    QHash<QRgb, int> opaque;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (const QRgb pixel = image.pixel(x, y); qAlpha(pixel) == 255 && pixel != white.rgba()) ++opaque[pixel];
    ASSERT_FALSE(opaque.isEmpty());
    const QColor disc =
        QColor::fromRgba(std::max_element(opaque.cbegin(), opaque.cend(), [](int a, int b) { return a < b; }).key());
    EXPECT_GE(testing::contrastRatio(disc, white), 3.0) << disc.name().toStdString();
    EXPECT_GE(testing::contrastRatio(disc, kind.fill), 3.0) << disc.name().toStdString();
    EXPECT_GE(testing::contrastRatio(white, disc), 3.0) << disc.name().toStdString();
  }
}

}  // namespace
}  // namespace ostrel
