/*
 * Drives the view row of an item's field through real widgets: masking, reveal by click or
 * password, automatic hiding, copying, links and the size of the notes box. The fixture builds a
 * row under fixed ids, and the tests find its children by object name and read back what they
 * show. Time is moved by hand: advance the services' clock, call tick() on the row's reveal
 * object, then process pending events before looking at the widgets again. Tests that build
 * several rows delete each one before making the next. A separate parameterised test saves
 * pictures of the cards in two languages.
 */
#include "app/item/fields/field_view_mode.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <boost/json.hpp>
#include <cmath>
#include <string_view>

#include "app/item/fields/field_reveal.h"
#include "app/item/fields/fields_block.h"
#include "app/item/search/item_searchable_text.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/controllers/controller.h"
#include "core/crypto/field_password_crypto.h"
#include "tests/support/contrast_scan.h"
#include "tests/support/desktop_palette.h"
#include "tests/support/dialog_answers.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

namespace json = boost::json;
using testing::processPendingEvents;
using testing::UiTestWindow;
using testing::waitUntil;

// make() gives these ids to the row and cached() asks the controller with them, so both must use
// the same three.
constexpr std::int64_t kViewVault = 3;
constexpr std::int64_t kViewItem = 4;
constexpr std::int64_t kViewField = 5;

// Members are built from the top down: services first, then the window, then the reference w,
// which is bound to *window and so must stay below it.
class FieldViewModeTest : public ::testing::Test {
 protected:
  // The window goes while services is still alive, because a row clears its revealed value from
  // the controller when it is destroyed. After the reset w refers to nothing and must not be used.
  void TearDown() override {
    hideOstrelToast();
    window.reset();
    processPendingEvents();
  }

  // Overwrites any ids in p, so a test sets only what it is about. An earlier row is not removed:
  // unless the test deletes it first, it stays in the window and shares the same ids in the
  // controller's cache.
  FieldViewMode* make(FieldViewMode::Params p) {
    p.vaultIdHash = kViewVault;
    p.itemId = kViewItem;
    p.fieldId = kViewField;
    row = new FieldViewMode(std::move(p), w.rootPage);
    row->setFixedWidth(560);
    row->show();
    processPendingEvents();
    return row;
  }
  // Null means that the row does not offer this action now. Look the button up again after each
  // change of state instead of keeping the pointer.
  QAbstractButton* button(const char* name) const { return row->findChild<QAbstractButton*>(name); }
  QWidget* shownDialog(const char* name) { return testing::shownDialog(w.window.get(), name); }
  // A failed ASSERT here leaves only this helper, not the test that called it; the test goes on
  // with the failure recorded.
  void answerPassword(const QString& password) {
    ASSERT_TRUE(testing::answerPasswordPrompt(w.window.get(), password));
    processPendingEvents();
  }
  // Asks the controller and not the row, to show whether the plaintext is still held outside the
  // widgets.
  bool cached() const {
    return services->controller().getRevealedPasswordFieldPlain(kViewVault, kViewItem, kViewField).has_value();
  }
  // A masked hidden value is shown as a button in place of the label, so the button is looked for
  // first. With neither present the result is a null string.
  QString valueText() const {
    if (auto* unhide = row->findChild<QPushButton*>("fieldUnhide")) return unhide->text();
    auto* value = row->findChild<QLabel*>("fieldValue");
    return value != nullptr ? value->text() : QString();
  }

  testing::TestServices services;
  std::unique_ptr<UiTestWindow> window = std::make_unique<UiTestWindow>(QSize(700, 600));
  UiTestWindow& w = *window;
  // Turns null by itself when a test deletes the row or the window takes it along.
  QPointer<FieldViewMode> row;
};

// A field's label reads on the item's card under a dark desktop and qt6ct's
// "darker" (the light accent on the dark card read 3.6:1).
TEST_F(FieldViewModeTest, TheLabelReadsOnTheCardUnderDarkDesktops) {
  for (const testing::NamedDesktop& desktop : testing::lightAndDarkDesktops()) {
    if (std::string_view(desktop.name) == "light") continue;
    SCOPED_TRACE(desktop.name);
    const testing::DesktopPalette palette(desktop.palette);
    // A card of its own, outside the fixture's window, filled like an item's section card, so that
    // the label's contrast is measured against the colour it really stands on. It is declared
    // after the palette and so is destroyed before it, together with the field it owns.
    QWidget card;
    card.resize(560, 80);
    setBackground(&card, itemSectionCardDecoration(&card).fill);
    auto* field = new FieldViewMode({.value = "Milk, eggs", .label = "Notes"}, &card);
    field->setFixedWidth(560);
    card.show();
    processPendingEvents();
    testing::saveScreenshot(&card, QStringLiteral("field_label_on_card_%1").arg(desktop.name));
    // The last argument narrows the scan to the label; an empty list means that nothing there is
    // too faint.
    const QStringList faint =
        testing::faintTextsShown(&card, testing::ContrastFloors{}, field->findChild<QWidget*>("fieldLabel"));
    EXPECT_TRUE(faint.isEmpty()) << faint.join("\n").toStdString();
  }
}

TEST_F(FieldViewModeTest, HiddenValueRevealsOnClickAndHidesAfterThirtySeconds) {
  make({.value = "hunter2", .label = "Password", .hidden = true});
  EXPECT_EQ(valueText(), "[Click to unhide]");
  EXPECT_EQ(button("fieldTypeOnDeviceButton"), nullptr) << "nothing to type while masked";
  row->findChild<QPushButton*>("fieldUnhide")->click();
  processPendingEvents();
  EXPECT_TRUE(valueText().contains("hunter2"));
  ASSERT_NE(button("fieldHideOnScreenButton"), nullptr);
  auto* indicator = row->findChild<QLabel*>("fieldAutoHideIndicator");
  ASSERT_NE(indicator, nullptr);
  EXPECT_EQ(indicator->toolTip(), "Auto-hide in 30s");
  EXPECT_NE(button("fieldTypeOnDeviceButton"), nullptr);

  // After 29.5 s half a second is left, and the tip says 1s: the countdown rounds up.
  services.clock.advance(29'500);
  row->reveal().tick();
  processPendingEvents();
  EXPECT_EQ(row->findChild<QLabel*>("fieldAutoHideIndicator")->toolTip(), "Auto-hide in 1s");
  // This makes exactly 30 s, so the limit itself already hides the value. The indicator must go
  // with it.
  services.clock.advance(500);
  row->reveal().tick();
  processPendingEvents();
  EXPECT_EQ(valueText(), "[Click to unhide]");
  EXPECT_EQ(row->findChild<QLabel*>("fieldAutoHideIndicator"), nullptr);
}

// The stored value has dashes, the pattern has blanks and the row is masked, so the clipboard text
// tells which of the three forms was copied.
TEST_F(FieldViewModeTest, CopyPutsTheStoredValueWithoutPatternOrMask) {
  make(
      {.value = "4111-1111-1111-1111", .label = "Card", .textPattern = QString("XXXX XXXX XXXX XXXX"), .hidden = true});
  EXPECT_EQ(valueText(), "[Click to unhide]");
  auto copy = testing::capture(row->copyField());
  // The copy ends asynchronously; the clipboard is read only once the captured task is done.
  ASSERT_TRUE(waitUntil([&] { return copy->done; }));
  EXPECT_EQ(QApplication::clipboard()->text(), "4111-1111-1111-1111");
  EXPECT_TRUE(row->copied());
  EXPECT_NE(row->findChild<QLabel*>("fieldCopiedChip"), nullptr);
  ASSERT_TRUE(waitUntil([&] { return !row->copied(); }));

  // On screen the pattern does apply: the dashes are dropped and the sixteen digits regrouped by
  // four.
  row->revealHiddenValue();
  processPendingEvents();
  EXPECT_EQ(valueText(), "4111 1111 1111 1111");
}

TEST_F(FieldViewModeTest, ProtectedValueRevealsWithTheFieldPasswordOnly) {
  // The row receives only the sealed text; "pw" is needed to get the plain one back.
  const QString sealed = QString::fromStdString(encryptFieldValuePlain("see www.example.com", "pw"));
  make({.value = sealed, .label = "Secret", .passwordProtected = true});
  EXPECT_EQ(valueText(), "[Encrypted]");
  EXPECT_NE(row->findChild<QLabel*>("fieldEncryptedNote"), nullptr);

  // A wrong password: toast, still sealed, nothing cached.
  button("fieldRevealButton")->click();
  answerPassword("nope");
  // The toast is the sign that the password check has ended. Without this wait, "[Encrypted]"
  // below would prove nothing, as the row also shows it while the check is still running.
  ASSERT_TRUE(waitUntil([&] { return currentOstrelToast() != nullptr; }, 20000));
  EXPECT_EQ(currentOstrelToast()->message(), "Wrong password.");
  EXPECT_EQ(valueText(), "[Encrypted]");
  EXPECT_FALSE(cached());

  // A failed attempt leaves the reveal button in place, and it asks for the password again.
  button("fieldRevealButton")->click();
  answerPassword("pw");
  ASSERT_TRUE(waitUntil([&] { return row->reveal().isValueRevealed(); }, 20000));
  processPendingEvents();
  // The text holds a web address on purpose: in an ordinary value it would become a link, in a
  // protected one it must not.
  EXPECT_EQ(valueText(), "see www.example.com") << "plain text: no tappable link";
  EXPECT_EQ(row->findChild<QLabel*>("fieldValue")->textFormat(), Qt::PlainText);
  EXPECT_TRUE(cached());
  ASSERT_NE(button("fieldHideButton"), nullptr);

  // The time limit must both seal the row and remove the plaintext from the controller.
  services.clock.advance(30'000);
  row->reveal().tick();
  processPendingEvents();
  EXPECT_EQ(valueText(), "[Encrypted]");
  EXPECT_FALSE(cached());
}

TEST_F(FieldViewModeTest, ChangedStoredValueSealsARevealedValueAndClosingDropsTheCache) {
  make({.value = QString::fromStdString(encryptFieldValuePlain("a", "pw")), .label = "S", .passwordProtected = true});
  // Hands over the plaintext directly, without the password prompt, and puts it in the
  // controller's cache as a real reveal does.
  row->reveal().revealPlaintext("a");
  EXPECT_TRUE(cached());
  FieldViewMode::Params next = row->params();
  // A new sealed value means that the plaintext on show no longer belongs to the field, so
  // setInputs() has to drop it from the row and from the cache.
  next.value = QString::fromStdString(encryptFieldValuePlain("b", "pw"));
  row->setInputs(next);
  EXPECT_FALSE(row->reveal().isValueRevealed());
  EXPECT_FALSE(cached());

  // Fills the cache once more; otherwise it would already be empty and the deletion below would
  // prove nothing.
  row->reveal().revealPlaintext("b");
  EXPECT_TRUE(cached());
  delete row;
  EXPECT_FALSE(cached());
}

// Each case names the buttons that must exist, and the others must be absent. Typing on a device
// is offered up to 60 characters of the text as laid out: 58 digits with three dashes from the
// pattern make 61, which is too long. A multi-line value gets the text QR code and full screen
// instead of the link QR code and typing, even when it is a website address.
TEST_F(FieldViewModeTest, ActionsOfferedByKindOfValue) {
  struct Case {
    const char* what;
    FieldViewMode::Params params;
    bool keyboard, linkQr, textQr, sshQr, fullScreen;
  };
  const QString sixty(60, 'a');
  const Case cases[] = {
      {"short", {.value = "abc", .label = "L"}, true, false, false, false, false},
      {"61 chars", {.value = sixty + "b", .label = "L"}, false, false, false, false, false},
      {"60 chars", {.value = sixty, .label = "L"}, true, false, false, false, false},
      {"pattern adds separators past 60",
       {.value = QString(58, '1'), .label = "L", .textPattern = QString("X-X-X-") + QString(55, 'X')},
       false,
       false,
       false,
       false,
       false},
      {"website link",
       {.value = "https://example.com", .label = "URL", .isWebsiteUrl = true},
       true,
       true,
       false,
       false,
       false},
      {"website link, multi-line",
       {.value = "https://example.com", .label = "URL", .multiline = true, .isWebsiteUrl = true},
       false,
       false,
       true,
       false,
       true},
      {"ssh public key",
       {.value = "ssh-ed25519 AAAA", .label = "Public key", .isSshPublicKey = true},
       true,
       false,
       false,
       true,
       false},
      {"masked hidden",
       {.value = "https://example.com", .label = "U", .hidden = true, .isWebsiteUrl = true},
       false,
       false,
       false,
       false,
       false},
  };
  for (const Case& c : cases) {
    make(c.params);
    // Copying is offered in every case, the masked one included.
    EXPECT_NE(button("fieldCopyButton"), nullptr) << c.what;
    EXPECT_EQ(button("fieldTypeOnDeviceButton") != nullptr, c.keyboard) << c.what;
    EXPECT_EQ(button("fieldUrlQrButton") != nullptr, c.linkQr) << c.what;
    EXPECT_EQ(button("fieldTextQrButton") != nullptr, c.textQr) << c.what;
    EXPECT_EQ(button("fieldSshQrButton") != nullptr, c.sshQr) << c.what;
    EXPECT_EQ(button("fieldFullScreenButton") != nullptr, c.fullScreen) << c.what;
    delete row;
  }
}

TEST_F(FieldViewModeTest, TypeOnDeviceTakesTheTextAsShownInClear) {
  // What is done to the row before it is asked: nothing, unmasking a hidden value, or handing over
  // a protected one's plaintext.
  enum class Shown { asIs, hiddenShown, revealed };
  struct Case {
    const char* what;
    FieldViewMode::Params params;
    Shown shown;
    QString revealed;  // the protected field's plain value
    // Empty when there is nothing to type: the value is sealed, is empty, is longer than 60
    // characters, or has nothing left after the pattern, as "--" with "XX".
    std::optional<QString> typed;
  };
  const QString sealed = QString::fromStdString(encryptFieldValuePlain("x", "pw"));
  const Case cases[] = {
      {"pattern applied",
       {.value = "12345678", .label = "L", .textPattern = QString("XXXX-XXXX")},
       Shown::asIs,
       {},
       QString("1234-5678")},
      {"pattern leaves nothing",
       {.value = "--", .label = "L", .textPattern = QString("XX")},
       Shown::asIs,
       {},
       std::nullopt},
      {"empty", {.value = "", .label = "L"}, Shown::asIs, {}, std::nullopt},
      {"hidden, shown", {.value = "pin", .label = "L", .hidden = true}, Shown::hiddenShown, {}, QString("pin")},
      {"protected, sealed", {.value = sealed, .label = "L", .passwordProtected = true}, Shown::asIs, {}, std::nullopt},
      {"protected, revealed",
       {.value = sealed, .label = "L", .textPattern = QString("X X"), .passwordProtected = true},
       Shown::revealed,
       "ab",
       QString("a b")},
      {"protected, revealed empty",
       {.value = sealed, .label = "L", .passwordProtected = true},
       Shown::revealed,
       "",
       std::nullopt},
      {"protected, revealed too long",
       {.value = sealed, .label = "L", .passwordProtected = true},
       Shown::revealed,
       QString(61, 'a'),
       std::nullopt},
  };
  for (const Case& c : cases) {
    make(c.params);
    if (c.shown == Shown::hiddenShown) row->revealHiddenValue();
    if (c.shown == Shown::revealed) row->reveal().revealPlaintext(c.revealed);
    processPendingEvents();
    // The text and the button must agree, or the row would offer a button with nothing to type.
    // For the revealed "ab" with pattern "X X" both are there, and the text is "a b".
    EXPECT_EQ(row->plainForTypeOnDevice(), c.typed) << c.what;
    EXPECT_EQ(button("fieldTypeOnDeviceButton") != nullptr, c.typed.has_value()) << c.what;
    delete row;
  }
}

TEST_F(FieldViewModeTest, LinksAreTappableOnlyInPlainValues) {
  make({.value = "mail a@b.com or see www.example.com", .label = "Notes"});
  const QString html = row->findChild<QLabel*>("fieldValue")->text();
  // One anchor for the email and one for the www address; the words around them stay outside.
  EXPECT_EQ(html.count("<a href"), 2);
  EXPECT_TRUE(html.startsWith("mail "));
  delete row;
  // Markup in a value stays text: plain where there is no link, escaped beside one.
  make({.value = "<b>bold</b>", .label = "Notes"});
  const QLabel* plain = row->findChild<QLabel*>("fieldValue");
  EXPECT_EQ(plain->textFormat(), Qt::PlainText);
  EXPECT_EQ(plain->text(), "<b>bold</b>");
  delete row;
  make({.value = "<b>bold</b> www.example.com", .label = "Notes"});
  // Beside a link the label has to be rich text, where an unescaped <b> would act as markup and
  // vanish from what the user reads.
  EXPECT_TRUE(row->findChild<QLabel*>("fieldValue")->text().contains("&lt;b&gt;"));
}

// A link's href is what the value's own menu copies with "Copy Link
// Location" (the searchable text's test opens that menu): the link as a tap
// opens it, never an encoded form of the text.
TEST_F(FieldViewModeTest, ALinksHrefIsTheLinkItself) {
  struct Case {
    const char* value;
    QStringList hrefs;
  };
  for (const Case& c : {Case{"www.example.com", {"http://www.example.com"}},
                        Case{"https://bank.example.org/login?a=1&b=2", {"https://bank.example.org/login?a=1&b=2"}},
                        Case{"mail a@b.com or see www.example.com", {"mailto:a@b.com", "http://www.example.com"}}}) {
    SCOPED_TRACE(c.value);
    make({.value = c.value, .label = "Site"});
    auto* value = row->findChild<QLabel*>("fieldValue");
    ASSERT_EQ(value->textFormat(), Qt::RichText);
    // The label's HTML is parsed and not searched as a string, because an & in an attribute may be
    // written as an entity there; anchorHref() gives the decoded link.
    QTextDocument shown;
    shown.setHtml(value->text());
    QStringList hrefs;
    for (QTextBlock block = shown.begin(); block.isValid(); block = block.next())
      for (auto it = block.begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().isAnchor()) hrefs << it.fragment().charFormat().anchorHref();
    // One link can be spread over several text fragments, each reporting the same href.
    hrefs.removeDuplicates();
    EXPECT_EQ(hrefs, c.hrefs);
    delete row;
  }
}

TEST_F(FieldViewModeTest, LongMultilineValueScrollsInAFramedBox) {
  make({.value = "one\ntwo", .label = "Notes", .multiline = true});
  EXPECT_FALSE(row->overflowing());
  delete row;
  QStringList lines;
  for (int i = 0; i < 10; ++i) lines << QString("line %1").arg(i);
  make({.value = lines.join('\n'), .label = "Notes", .multiline = true});
  // The overflow is known only after the layout has run, so it is waited for.
  ASSERT_TRUE(waitUntil([&] { return row->overflowing(); }));
  auto* scroll = row->findChild<QScrollArea*>("fieldValueScroll");
  ASSERT_NE(scroll, nullptr);
  // Three lines and the frame: a fourth would not fit.
  EXPECT_LT(scroll->height(), 4 * QFontMetrics(row->findChild<QLabel*>("fieldValue")->font()).lineSpacing());
}

// The bottom of the text's third laid-out line, from the top of the text.
qreal thirdLineBottom(const QLabel* value) {
  QString text = value->textFormat() == Qt::RichText ? QTextDocumentFragment::fromHtml(value->text()).toPlainText()
                                                     : value->text();
  // QTextLayout treats its text as one paragraph and breaks at a line separator, not at a newline
  // character.
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(text, value->font());
  QTextOption wrapping;
  wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(wrapping);
  layout.beginLayout();
  qreal y = 0;
  int count = 0;
  for (QTextLine line = layout.createLine(); line.isValid() && count < 3; line = layout.createLine(), ++count) {
    // The width decides where the line breaks and so what the next createLine() starts with; it
    // must be set before the height is read.
    line.setLineWidth(value->contentsRect().width());
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  return y;
}

// The notes box shows up to three whole lines, and a frame and a scroll bar
// when there is more: the frame and its padding never eat into the third.
TEST_F(FieldViewModeTest, TheNotesBoxShowsItsFirstThreeLinesWhole) {
  // Too long for one line at either width used below, so three of them wrap into more than three
  // lines and the box must scroll.
  const QString longLine = "The landlord keeps the deposit until the inspection; ask for the report in writing.";
  QStringList ten;
  for (int i = 0; i < 10; ++i) ten << QString("line %1").arg(i);
  struct Case {
    const char* name;
    QString value;
    int width;
    bool scrolls;
  };
  for (const Case& c :
       {Case{"three short lines", "Gate: 4821\nGarage: 7719\nShed: 0042 (the padlock sticks)", 560, false},
        Case{"three short lines, narrow", "Gate: 4821\nGarage: 7719\nShed: 0042", 260, false},
        Case{"three lines with a link", "Gate: 4821\nsee www.example.org\nShed: 0042", 560, false},
        Case{"ten lines", ten.join('\n'), 560, true},
        Case{"three long lines", QStringList{longLine, longLine, longLine}.join('\n'), 560, true},
        Case{"three long lines, narrow", QStringList{longLine, longLine, longLine}.join('\n'), 260, true}}) {
    SCOPED_TRACE(c.name);
    make({.value = c.value, .label = "Notes", .multiline = true});
    // make() has already laid the row out at 560; the narrow cases shrink it afterwards and so
    // also test that the box measures again.
    row->setFixedWidth(c.width);
    processPendingEvents();
    // As the page's layout does when the box grows its frame.
    row->adjustSize();
    processPendingEvents();
    auto* scroll = row->findChild<QScrollArea*>("fieldValueScroll");
    auto* value = row->findChild<QLabel*>("fieldValue");
    ASSERT_NE(scroll, nullptr);
    ASSERT_NE(value, nullptr);
    // The row's own flag and the real range of the scroll bar have to tell the same story.
    EXPECT_EQ(row->overflowing(), c.scrolls);
    EXPECT_EQ(scroll->verticalScrollBar()->maximum() > 0, c.scrolls);
    // Where the text starts inside the box, and how far the box reaches.
    const int top = value->mapTo(scroll->viewport(), value->contentsRect().topLeft()).y();
    // The height left for text: with a viewport of 60 pixels and text starting at 6, 54 are seen.
    const int seen = scroll->viewport()->height() - top;
    if (c.scrolls) {
      // The line heights are fractional and the visible height is in whole pixels, so the need is
      // rounded up.
      EXPECT_GE(seen, std::ceil(thirdLineBottom(value))) << "the third line is cut";
    } else {
      // heightForWidth() includes both margins. The top one is taken off because seen starts below
      // it.
      EXPECT_GE(seen, value->heightForWidth(value->width()) - value->contentsMargins().top()) << "the text is cut";
    }
    testing::saveScreenshot(w.window.get(), QString("field_notes_box_%1").arg(QString(c.name).replace(' ', '_')));
    delete row;
  }
}

TEST_F(FieldViewModeTest, LabelIsCentredOnTheActionButtons) {
  struct Case {
    const char* what;
    FieldViewMode::Params params;
  };
  // The second label is long enough to wrap, which makes it taller than the button beside it.
  const Case cases[] = {{"one line", {.value = "ann@example.com", .label = "Login"}},
                        {"three lines", {.value = "x", .label = QString("Security question ").repeated(8)}}};
  for (const Case& c : cases) {
    make(c.params);
    auto* label = row->findChild<ItemSearchableText*>("fieldLabel");
    ASSERT_NE(label, nullptr) << c.what;
    // The button and the label have different parents, so both are mapped to the row before they
    // are compared.
    const QRect copy(button("fieldCopyButton")->mapTo(row, QPoint()), button("fieldCopyButton")->size());
    const QRect lines(label->label()->mapTo(row, QPoint()), label->label()->size());
    // QRect's centre is a whole number, so an odd and an even height can differ by one pixel.
    EXPECT_NEAR(lines.center().y(), copy.center().y(), 1) << c.what;
    // A label stretched beyond its text could still have its centre in the right place while the
    // words sit higher, so the height is checked as well.
    EXPECT_LE(lines.height(), label->label()->heightForWidth(lines.width())) << c.what << ": no room below the text";
    delete row;
  }
}

// The states of the view row and the block cards, for people to look at.
class FieldScreenshots : public ::testing::TestWithParam<const char*> {
 protected:
  // The test's window is a local and already gone here; events still pending are handled while
  // services exists.
  void TearDown() override { processPendingEvents(); }
  testing::TestServices services;
};

TEST_P(FieldScreenshots, ViewStatesAndCards) {
  const QString language = GetParam();
  UiTestWindow w(QSize(640, 1700), language);
  auto* page = new QWidget(w.rootPage);
  page->setGeometry(0, 0, 640, 1700);
  // Without this a plain child widget does not paint the Window colour set below.
  page->setAutoFillBackground(true);
  QPalette palette = page->palette();
  palette.setColor(QPalette::Window, QColor(0xF4, 0xF6, 0xFF));
  page->setPalette(palette);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);

  // Used for two fields, so that one picture shows the sealed and the revealed state of a
  // protected value.
  const std::string sealed = encryptFieldValuePlain("correct horse", "pw");
  json::object view{
      {"id", 1},
      {"label", "Website"},
      {"type", "web_site"},
      {"fields",
       json::array{
           json::object{{"id", 11}, {"label", "Login"}, {"value", "ann@example.com"}},
           json::object{{"id", 12}, {"label", "Password"}, {"value", "hunter2"}, {"hidden", true}},
           json::object{{"id", 13}, {"label", "PIN (shown)"}, {"value", "4711"}, {"hidden", true}},
           json::object{{"id", 14}, {"label", "Vault key"}, {"value", sealed}, {"passwordProtected", true}},
           json::object{{"id", 15}, {"label", "Recovery"}, {"value", sealed}, {"passwordProtected", true}},
           json::object{
               {"id", 16}, {"label", "Card"}, {"value", "4111111111111111"}, {"textPattern", "XXXX XXXX XXXX XXXX"}},
           json::object{{"id", 17}, {"label", "URL"}, {"value", "https://example.com/login"}},
           json::object{{"id", 18},
                        {"label", "Notes"},
                        {"multiline", true},
                        {"value", "First line with www.example.org\nsecond\nthird\nfourth\nfifth"}}}}};
  // A copy: the new label does not change the view card's data, and both cards show the same
  // fields.
  json::object edit = view;
  edit["label"] = "Server";
  auto* viewCard =
      new FieldsBlock(FieldsBlockWrapper(view), {.mode = ItemOpenMode::view, .vaultIdHash = 9, .itemId = 10});
  auto* editCard = new FieldsBlock(FieldsBlockWrapper(edit),
                                   {.mode = ItemOpenMode::edit, .isFirstBlock = false, .isLastBlock = false});
  column->addWidget(viewCard);
  column->addWidget(editCard);
  // Takes up the height left over, so the cards are not stretched.
  column->addStretch(1);
  page->show();
  processPendingEvents();
  // Reveal two of them, as a user would.
  for (auto* f : viewCard->findChildren<FieldViewMode*>()) {
    // The fields are found by their labels from the JSON above, so a label changed there must be
    // changed here too, or the field silently stays masked.
    if (f->params().label == "PIN (shown)") f->revealHiddenValue();
    if (f->params().label == "Recovery") f->reveal().revealPlaintext("correct horse");
  }
  processPendingEvents();
  // The one check is that the picture was saved; how it looks is left to the reader.
  EXPECT_TRUE(testing::saveScreenshot(w.window.get(), "field_rows_" + language));
}

// Each language gives a picture of its own, field_rows_en and field_rows_fr.
INSTANTIATE_TEST_SUITE_P(Languages, FieldScreenshots, ::testing::Values("en", "fr"));

}  // namespace
}  // namespace ostrel
