/*
 * Drives the scaffold of secondary screens in a real navigator and checks how a user gets out of
 * one and what its header shows. Helpers build a screen whose back action pops it, push it, and
 * send Esc to the focused widget. The tests cover who gets Esc first, which leading button a width
 * calls for, and how breadcrumbs cut, quote and follow titles. The header shadow and the trail
 * type come last. A popped screen finishes its captured result later, so tests wait for that
 * before their local state goes away.
 */
#include <gtest/gtest.h>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/app_lock/app_lock_service.h"
#include "app/ui/generic/screen_nav_breadcrumb_bar.h"
#include "app/ui/generic/secondary_screen_footer.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/virtual_keyboard_dismiss.h"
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

// A screen pushed on the window's navigator whose back pops it.
struct Screen {
  // The scaffold pointer is for looking at the page after the navigator has received it. The
  // result is done once the screen has been popped, and backs counts how often its back action
  // ran.
  SecondaryScreenScaffold* scaffold = nullptr;
  std::shared_ptr<testing::Captured<std::optional<QVariant>>> result;
  int backs = 0;
};

// The back action keeps references to the window and the record, so both must stay alive while the
// screen can still be closed. The counter goes up before the pop, which lets a test tell an
// ignored Esc from a pop that has not finished yet.
SecondaryScreenScaffold::Params screenParams(UiTestWindow& w, Screen& s, const QString& title) {
  SecondaryScreenScaffold::Params params;
  params.title = new AppLogoScreenTitle(title);
  params.body = new QLabel("body of " + title);
  params.onBack = [&w, &s] {
    ++s.backs;
    w.navigator->pop();
  };
  return params;
}

// The record is filled in here, so a test has to push before it can use the scaffold or the
// result.
void push(UiTestWindow& w, Screen& s, SecondaryScreenScaffold::Params params) {
  s.scaffold = new SecondaryScreenScaffold(std::move(params));
  s.result = capture(w.navigator->push(s.scaffold));
}

// The key goes to the focused widget, as a real key press would, or to the window when nothing has
// focus. Pending events are run afterwards so that a back action posted for later is counted
// before the caller checks.
void scaffoldPressEscape(UiTestWindow& w, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* focus = QApplication::focusWidget();
  QTest::keyClick(focus ? focus : w.window.get(), Qt::Key_Escape, modifiers);
  processPendingEvents();
}

TEST(SecondaryScreenTest, EscapeClosesOnlyTheTopScreenAndIgnoresModifiedEscape) {
  UiTestWindow w;
  Screen first, second;
  push(w, first, screenParams(w, first, "Settings"));
  push(w, second, screenParams(w, second, "Vault settings"));
  for (auto m : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) scaffoldPressEscape(w, m);
  // The last argument marks the event as an auto-repeat, which keyClick does not produce. A held
  // Esc must not close one screen after another.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(w.window.get(), &repeat);
  processPendingEvents();
  // Four modified presses and one repeat have been sent by now, and neither screen may have
  // reacted.
  EXPECT_EQ(second.backs + first.backs, 0);
  scaffoldPressEscape(w);
  ASSERT_TRUE(waitUntil([&] { return second.result->done; }));
  EXPECT_EQ(first.backs, 0);
  // The navigator counts its root page, so with the second screen closed the depth is the root
  // plus the first screen.
  EXPECT_EQ(w.navigator->depth(), 2);
  scaffoldPressEscape(w);
  ASSERT_TRUE(waitUntil([&] { return first.result->done; }));
}

// One screen meets Esc under a dialog, under the app lock, with a virtual keyboard registered, and
// at last with nothing in the way. Its back counter must stay at 0 until that last press.
TEST(SecondaryScreenTest, DialogsLockAndKeyboardsComeFirst) {
  testing::TestServices services;
  UiTestWindow w;
  Screen s;
  push(w, s, screenParams(w, s, "Backups"));
  auto* panel = new QLabel("dialog");
  panel->setFixedSize(200, 100);
  // The dialog is shown on top of the screen, so the first Esc must end the dialog and leave the
  // screen where it is.
  auto dialog = capture(ModalLayer::show(s.scaffold, panel));
  scaffoldPressEscape(w);
  ASSERT_TRUE(waitUntil([&] { return dialog->done; }));
  EXPECT_EQ(s.backs, 0);

  // While the app is locked Esc must not move the screens behind the lock. The flag is cleared
  // again so that the next steps test the keyboard alone.
  services->appLock().isLocked().set(true);
  scaffoldPressEscape(w);
  EXPECT_EQ(s.backs, 0);
  services->appLock().isLocked().set(false);

  int closed = 0;
  int key = 0;
  // The address of a local variable serves as the key under which the closer is registered; its
  // value is not used. The closer removes itself, as a closing keyboard would, otherwise the
  // second Esc would go to it again and not reach the screen.
  VirtualKeyboardDismiss::registerCloser(&key, [&] {
    ++closed;
    VirtualKeyboardDismiss::unregisterCloser(&key);
  });
  scaffoldPressEscape(w);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(s.backs, 0);
  scaffoldPressEscape(w);
  ASSERT_TRUE(waitUntil([&] { return s.result->done; }));
  EXPECT_EQ(s.backs, 1);
}

// One footer setup and its expected outcome. Here transparent means that the widget around the
// buttons ignores the mouse, and pressesFooter tells whether Esc should press the button or go
// back instead.
struct FooterCase {
  const char* name;
  const char* language;
  QString label;
  bool dismisses;
  bool disabled;
  bool transparent;
  bool pressesFooter;
};

class FooterEscapeTest : public ::testing::TestWithParam<FooterCase> {};

// Esc presses the footer button marked as dismissing, whatever its text and
// the window's language; a text alone never makes a button the target.
TEST_P(FooterEscapeTest, PressesTheEnabledDismissingFooterButtonElseGoesBack) {
  const FooterCase c = GetParam();
  UiTestWindow w({800, 600}, c.language);
  Screen s;
  auto params = screenParams(w, s, "Share");
  int pressed = 0;
  int pressedOther = 0;
  // A button Esc must pass over, ahead of the one under test.
  auto* other = new QPushButton(QString::fromUtf8(c.language == std::string_view("fr") ? "Annuler" : "Cancel"));
  // This button has a cancelling text in the window's language but is not marked, so a count above
  // 0 would mean that Esc had chosen by text or by position.
  QObject::connect(other, &QPushButton::clicked, [&] { ++pressedOther; });
  auto* dismiss = new QPushButton(c.label);
  if (c.dismisses) setFooterButtonDismisses(dismiss);
  dismiss->setEnabled(!c.disabled);
  QObject::connect(dismiss, &QPushButton::clicked, [&] { ++pressed; });
  auto* holder = new QWidget();
  auto* layout = new QHBoxLayout(holder);
  layout->addWidget(other);
  layout->addWidget(dismiss);
  // The attribute is set on the widget around the buttons, not on the button itself, so the search
  // for a target has to take parents into account.
  if (c.transparent) holder->setAttribute(Qt::WA_TransparentForMouseEvents);
  params.footer = new SecondaryScreenFooterChrome(holder);
  push(w, s, std::move(params));
  scaffoldPressEscape(w);
  // Waits for any of the three outcomes, so that a wrong one is named by the checks below instead
  // of ending in a timeout.
  ASSERT_TRUE(waitUntil([&] { return pressed + pressedOther + s.backs > 0; }));
  EXPECT_EQ(pressedOther, 0);
  EXPECT_EQ(pressed, c.pressesFooter ? 1 : 0);
  EXPECT_EQ(s.backs, c.pressesFooter ? 0 : 1);
  // The footer button's handler only counts, so after a press the screen is still open and has to
  // be popped here. When Esc went back, the back action has popped it already.
  if (!s.result->done) w.navigator->pop();
  ASSERT_TRUE(waitUntil([&] { return s.result->done; }));
}

// After the label the flags read: dismisses, disabled, transparent, pressesFooter.
// DisabledDismiss, for example, is marked but disabled, so Esc must pass over it and run the back
// action once.
INSTANTIATE_TEST_SUITE_P(
    Cases, FooterEscapeTest,
    ::testing::Values(FooterCase{"EnglishCancel", "en", "Cancel", true, false, false, true},
                      FooterCase{"EnglishClose", "en", "Close", true, false, false, true},
                      FooterCase{"FrenchAnnuler", "fr", "Annuler", true, false, false, true},
                      FooterCase{"FrenchFermer", "fr", "Fermer", true, false, false, true},
                      // Built before the window's language reached it.
                      FooterCase{"EnglishTextInFrench", "fr", "Close", true, false, false, true},
                      FooterCase{"FrenchTextInEnglish", "en", "Fermer", true, false, false, true},
                      FooterCase{"UnmarkedClose", "en", "Close", false, false, false, false},
                      FooterCase{"UnmarkedFermer", "fr", "Fermer", false, false, false, false},
                      FooterCase{"DisabledDismiss", "en", "Cancel", true, true, false, false},
                      FooterCase{"DismissIgnoringPointer", "fr", "Annuler", true, false, true, false}),
    [](const ::testing::TestParamInfo<FooterCase>& param) { return std::string(param.param.name); });

TEST(SecondaryScreenTest, LeadingButtonFollowsTheWindowWidth) {
  struct Case {
    int width;
    bool menu;
    bool back;
    const char* expected;
  };
  // With a menu action the button is there at 903 px and gone at 904 px, and a back action beside
  // the menu does not bring it back. Without a menu action the back button shows at 500 px and at
  // 1200 px alike.
  for (const Case c : {Case{903, true, false, "secondaryScreenMenu"}, Case{904, true, false, nullptr},
                       Case{904, true, true, nullptr}, Case{1200, false, true, "secondary_screen_back"},
                       Case{500, false, true, "secondary_screen_back"}, Case{500, false, false, nullptr}}) {
    UiTestWindow w({c.width, 500});
    SecondaryScreenScaffold::Params params;
    params.title = new AppLogoScreenTitle("Vaults");
    params.body = new QWidget();
    // The handlers are empty because only their presence decides the button. The screen therefore
    // cannot close itself, and the test pops it at the end.
    if (c.menu) params.onMenu = [] {};
    if (c.back) params.onBack = [] {};
    auto* scaffold = new SecondaryScreenScaffold(std::move(params));
    auto done = capture(w.navigator->push(scaffold));
    processPendingEvents();
    QToolButton* leading = scaffold->leadingButton();
    if (c.expected == nullptr) {
      EXPECT_EQ(leading, nullptr) << c.width;
    } else {
      ASSERT_NE(leading, nullptr) << c.width;
      EXPECT_EQ(leading->objectName(), c.expected);
    }
    if (leading && c.back && !c.menu) {
      EXPECT_EQ(leading->toolTip(), "Back (Esc to close)");
    }
    w.navigator->pop();
    ASSERT_TRUE(waitUntil([&] { return done->done; }));
  }
}

TEST(SecondaryScreenTest, BreadcrumbReturnsToTheScreenItNames) {
  UiTestWindow w({800, 600}, "fr");
  Screen a, b, c;
  // The trail is written by hand: entries 0 and 1 name the two screens pushed first, and the last
  // title is made long enough to be cut. It need not match the third screen's own title.
  const ScreenNavTrail trail = ScreenNavTrail::hub("Mon élément")
                                   .append("Choisir une icône")
                                   .append("Un titre très long qui dépasse largement cent soixante pixels de large");
  push(w, a, screenParams(w, a, "Mon élément"));
  push(w, b, screenParams(w, b, "Choisir une icône"));
  auto params = screenParams(w, c, "Détail");
  params.navTrail = trail;
  params.footerButtons = {new QPushButton("Annuler"), new QPushButton("Enregistrer")};
  setFooterButtonKind(params.footerButtons[0], "text");
  push(w, c, std::move(params));
  auto* bar = c.scaffold->findChild<ScreenNavBreadcrumbBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_NE(bar->findChild<QToolButton*>("breadcrumbEntry0"), nullptr);
  EXPECT_NE(bar->findChild<QToolButton*>("breadcrumbEntry1"), nullptr);
  auto* current = bar->findChild<QLabel*>("breadcrumbCurrent");
  ASSERT_NE(current, nullptr);
  // The character 0x2026 is the ellipsis that ends a cut title. The cut text, with the ellipsis,
  // must measure at most 160 px in the label's own font.
  EXPECT_TRUE(current->text().endsWith(QChar(0x2026)));
  EXPECT_LE(current->fontMetrics().horizontalAdvance(current->text()), 160);
  EXPECT_EQ(c.scaffold->leadingButton()->toolTip(), "Retour (Échap pour fermer)");
  // Two footer buttons share the width, 6 px apart.
  auto buttons = c.scaffold->findChild<QWidget*>("secondaryFooterButtonRow")->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 2);
  EXPECT_EQ(buttons[0]->width(), buttons[1]->width());
  // In Qt the right edge is x plus width minus 1, hence the extra 1. A first button at 0 that is
  // 100 px wide has its right edge at 99; with the second at 106 the gap is 106 - 99 - 1 = 6.
  EXPECT_EQ(buttons[1]->x() - buttons[0]->geometry().right() - 1, 6);
  testing::saveScreenshot(w.window.get(), "secondary_screen_breadcrumb_fr");

  trail.popToIndex(c.scaffold, 2);  // the current screen: nothing
  // The root page and the three pushed screens are all still there.
  EXPECT_EQ(w.navigator->depth(), 4);
  // One click on entry 0 has to close two screens, the current one and the one below it, and stop
  // at the screen the entry names.
  QTest::mouseClick(bar->findChild<QToolButton*>("breadcrumbEntry0"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return c.result->done && b.result->done; }));
  EXPECT_EQ(w.navigator->topPage(), a.scaffold);
  w.navigator->pop();
  ASSERT_TRUE(waitUntil([&] { return a.result->done; }));
}

// A trail that fits its bar shows whole titles ("Paramètres de l'application"
// is wider than 160 px); only one too long for the bar is cut.
TEST(SecondaryScreenTest, BreadcrumbShowsWholeTitlesWhenTheyFit) {
  // The window is 32 px wider than the bar, and the bar's size is set by hand, so the widths under
  // test do not depend on a screen's margins.
  for (const int width : {568, 528}) {
    SCOPED_TRACE(width);
    UiTestWindow w({width + 32, 300}, "fr");
    ScreenNavBreadcrumbBar bar(ScreenNavTrail::hub("Paramètres de l'application").append("Appareils de confiance"),
                               w.rootPage);
    bar.setGeometry(0, 0, width, 44);
    bar.show();
    testing::processPendingEvents();
    auto* entry = bar.findChild<QToolButton*>("breadcrumbEntry0");
    auto* current = bar.findChild<QLabel*>("breadcrumbCurrent");
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(entry->text(), "Paramètres de l'application");
    EXPECT_EQ(current->text(), "Appareils de confiance");
    // The text can be whole while the button is too narrow to draw it, so the width is compared
    // with the size the button asks for.
    EXPECT_GE(entry->width(), entry->sizeHint().width()) << "the entry is cut";
  }
}

// What a tooltip shows: Qt takes a text that looks like markup as rich text.
QString shownToolTip(const QString& tip) {
  // Gives back the text a reader would see, so a test can accept escaped markup. A raw
  // "<b>Ann</b>" would come out as "Ann" and no longer equal the name, while an escaped one comes
  // out with its tags.
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument doc;
  doc.setHtml(tip);
  return doc.toPlainText();
}

TEST(SecondaryScreenTest, BreadcrumbShowsNamesFromPeersAsTheyAre) {
  // A user's name comes from a peer, an item's title from an import: markup
  // in them is text, never formatting or an image.
  const QString name = QStringLiteral("<img src=\"/tmp/x.png\"><b>Ann</b>'s vault rights");
  // The ampersand checks that a tooltip escapes entities as well as tags.
  const QString earlier = QStringLiteral("<i>Bank</i> & co");
  UiTestWindow w({600, 300});
  ScreenNavBreadcrumbBar bar(ScreenNavTrail::hub(earlier).append(name), w.rootPage);
  bar.setGeometry(0, 0, 560, 44);
  bar.show();
  testing::processPendingEvents();
  auto* entry = bar.findChild<QToolButton*>("breadcrumbEntry0");
  auto* current = bar.findChild<QLabel*>("breadcrumbCurrent");
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(current, nullptr);
  // A label left on automatic format would take this name for rich text and draw it as such, even
  // though text() still returned it unchanged.
  EXPECT_EQ(current->textFormat(), Qt::PlainText);
  EXPECT_EQ(current->text(), name);
  EXPECT_EQ(shownToolTip(current->toolTip()), name);
  EXPECT_EQ(shownToolTip(entry->toolTip()), earlier);
}

TEST(SecondaryScreenTest, HeaderCastsItsShadowOnlyWhileTheContentIsScrolledUnderIt) {
  UiTestWindow w({600, 400});
  Screen s;
  auto params = screenParams(w, s, "Sync history");
  auto* scroll = new QScrollArea();
  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  // A text box of its own that scrolls does not count: only the page's scrolling does.
  auto* note = new QPlainTextEdit(QString("line\n").repeated(40));
  note->setFixedHeight(60);
  column->addWidget(note);
  for (int i = 0; i < 40; ++i) column->addWidget(new QLabel(QString("Entry %1").arg(i)));
  scroll->setWidget(content);
  scroll->setWidgetResizable(true);
  // The label made by screenParams has not been given to a scaffold yet, so nothing else would
  // delete it once the body is replaced.
  delete params.body;
  params.body = scroll;
  push(w, s, std::move(params));
  // A scroll bar clamps its value to its maximum, which is 0 until the layout has run. Scrolling
  // to 120 before that would do nothing.
  ASSERT_TRUE(waitUntil([&] { return s.scaffold->isVisible() && scroll->verticalScrollBar()->maximum() > 0; }));
  auto* shadow = s.scaffold->findChild<QWidget*>("secondaryScreenHeaderShadow");
  ASSERT_NE(shadow, nullptr);
  // Asks about visibility relative to the scaffold, so the answer does not depend on whether the
  // window itself is showing.
  const auto shows = [&] { return shadow->isVisibleTo(s.scaffold); };
  EXPECT_FALSE(s.scaffold->headerScrolledUnder());
  EXPECT_FALSE(shows());
  // The inner box is scrolled right to its end, which must not count as content passing under the
  // header.
  note->verticalScrollBar()->setValue(note->verticalScrollBar()->maximum());
  EXPECT_FALSE(shows());

  scroll->verticalScrollBar()->setValue(120);
  EXPECT_TRUE(s.scaffold->headerScrolledUnder());
  EXPECT_TRUE(shows());
  const QWidget* header = s.scaffold->findChild<QWidget*>("secondaryScreenHeader");
  // The bottom of a QRect is its last row of pixels, so the shadow starts one below it: a header
  // from 0 that is 56 px high ends at 55, and the shadow sits at 56.
  EXPECT_EQ(shadow->y(), header->geometry().bottom() + 1);  // falls on the content, just below the header
  EXPECT_EQ(shadow->width(), s.scaffold->width());
  testing::saveScreenshot(w.window.get(), "secondary_screen_scrolled");

  // Back at the top the shadow must go again, so it follows the scroll position both ways.
  scroll->verticalScrollBar()->setValue(0);
  EXPECT_FALSE(shows());
  w.navigator->pop();
  ASSERT_TRUE(waitUntil([&] { return s.result->done; }));
}

TEST(ScreenNavTrailTest, AppendMakesANewTrailAndScopesHandItDown) {
  const ScreenNavTrail hub = ScreenNavTrail::hub("Item");
  const ScreenNavTrail next = hub.append("File.pdf");
  // The first trail still has its one title after the append, so a screen can keep its own trail
  // while it hands a longer one to the next.
  EXPECT_EQ(hub.titles(), QStringList{"Item"});
  EXPECT_EQ(next.titles(), (QStringList{"Item", "File.pdf"}));
  EXPECT_FALSE(hub.showsBreadcrumb());
  EXPECT_TRUE(next.showsBreadcrumb());
  EXPECT_EQ(next, ScreenNavTrail({"Item", "File.pdf"}));
  QWidget root;
  auto* child = new QWidget(&root);
  // Nothing is found before a trail is provided. The child exists before that happens and still
  // finds the trail afterwards, so the lookup goes up through the parents when it is asked.
  EXPECT_FALSE(ScreenNavTrailScope::maybeOf(child).has_value());
  ScreenNavTrailScope::provide(&root, hub);
  EXPECT_EQ(ScreenNavTrailScope::maybeOf(child), hub);
  // A trail of a single title has nowhere to go back to, so its bar takes no height.
  EXPECT_EQ(ScreenNavBreadcrumbBar(hub).height(), 0);
}

}  // namespace
}  // namespace ostrel
