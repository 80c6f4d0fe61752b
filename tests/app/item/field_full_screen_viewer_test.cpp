/*
 * Checks the full screen viewer and editor of a field value, from opening it to the text it hands
 * back on save. open() shows the screen on the test window's navigator and records saves in
 * updates; the tests then click its buttons, answer its password and discard dialogs, and wait
 * until only the root page is left. Protected values are sealed with the real field crypto first,
 * so a save is checked by decrypting the result and comparing salts. Dialogs and closing finish
 * through the event loop, which is why steps are followed by waits or by processing events.
 */
#include "app/item/field_full_screen_viewer.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>

#include "app/item/field_viewer_format.h"
#include "app/item/safe_text_browser.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/crypto/field_password_crypto.h"
#include "core/errors.h"
#include "tests/support/dialog_answers.h"
#include "tests/support/field_salt.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using Screen = FieldFullScreenViewerScreen;
using testing::processPendingEvents;
using testing::UiTestWindow;
using testing::waitUntil;

using testing::saltOf;

class FieldViewerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    hideOstrelToast();
    // Let the flows that awaited the window's pages finish.
    window.reset();
    processPendingEvents();
  }

  // Fills in a save callback only when the test gave none and withSave is set, so withSave must be
  // changed before this call. The result is null when the top page is not a viewer, which is why
  // tests assert on screen before going on.
  Screen* open(Screen::Params params) {
    if (!params.onUpdateValue && withSave) {
      params.onUpdateValue = [this](const QString& value) { updates.push_back(value); };
    }
    showFieldFullScreenViewer(w.rootPage, std::move(params));
    processPendingEvents();
    screen = qobject_cast<Screen*>(w.navigator->topPage());
    return screen;
  }
  // Searches the whole window by object name and gives null when nothing matches. The shortcuts
  // below use the result unchecked, so they need an open viewer.
  template <class T = QWidget>
  T* find(const char* name) {
    return w.window->findChild<T*>(name);
  }
  QWidget* shownDialog(const char* name) { return testing::shownDialog(w.window.get(), name); }
  bool footerShown() { return find<QPushButton>("fieldViewerSave")->isVisible(); }
  QToolButton* toggle() { return find<QToolButton>("fieldViewerModeToggle"); }
  QPlainTextEdit* editor() { return find<QPlainTextEdit>("fieldViewerEditor"); }
  // Depth 1 means that the root page alone is left on the navigator.
  bool closed() { return w.navigator->depth() == 1; }

  // Answers the field password prompt that is open now.
  void answerPassword(const QString& password) { ASSERT_TRUE(testing::answerPasswordPrompt(w.window.get(), password)); }
  // The dialog's texts come back joined by '|', and one of them must be the discard question, so
  // that a different dialog can't be answered by mistake. A failed ASSERT here leaves only this
  // helper; the calling test runs on.
  void answerConfirmation(bool confirm) {
    const std::optional<QString> texts = testing::answerConfirmationDialog(w.window.get(), confirm);
    ASSERT_TRUE(texts);
    EXPECT_TRUE(texts->split('|').contains("Discard changes?")) << texts->toStdString();
    processPendingEvents();
  }

  testing::TestServices services;
  std::unique_ptr<UiTestWindow> window = std::make_unique<UiTestWindow>(QSize(720, 640));
  // Refers into window, so it has to be declared after it, and it dangles once TearDown() has
  // reset the pointer.
  UiTestWindow& w = *window;
  // Turns null by itself when the navigator deletes the page, unlike a plain pointer.
  QPointer<Screen> screen;
  bool withSave = true;
  std::vector<QString> updates;
};

TEST_F(FieldViewerTest, SaveHandsBackTheExactTextOnceAndCloses) {
  open({.label = "Notes", .storedValue = "first", .startInEditMode = true});
  ASSERT_TRUE(screen);
  EXPECT_TRUE(screen->isEditMode());
  EXPECT_FALSE(footerShown());
  // Ctrl+End moves the cursor to the end of the document, so the text goes from "first" to
  // "first!" and, after Backspace, back to the stored value.
  QTest::keyClick(editor(), Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(editor(), "!");
  EXPECT_TRUE(footerShown());
  QTest::keyClick(editor(), Qt::Key_Backspace);
  EXPECT_FALSE(footerShown()) << "dirty compares texts, not a flag";

  // Leading and trailing blanks, the tab and the last line end must all survive: nothing may be
  // trimmed on the way to the callback.
  const QString exact = QStringLiteral("  line one\n\tline two \n");
  editor()->setPlainText(exact);
  processPendingEvents();
  testing::saveScreenshot(w.window.get(), "field_viewer_edit");
  find<QPushButton>("fieldViewerSave")->click();
  ASSERT_TRUE(waitUntil([&] { return closed(); }));
  // Comparing the whole list also proves that the callback ran exactly once.
  EXPECT_EQ(updates, std::vector<QString>{exact});
}

// Imports keep Windows and old Mac line ends, which the editor turns into
// LF: a letter typed and deleted changes nothing, and an edit is saved with
// the value's own line ends.
TEST_F(FieldViewerTest, EditsKeepTheLineEndsOfTheValue) {
  struct Case {
    QString stored;
    QString saved;  // after "!" typed at the very end
  };
  // The second value ends in a line end, so its "!" lands on an empty last line and the CR before
  // it has to be kept.
  for (const Case& c : {Case{"one\r\ntwo\r\nthree", "one\r\ntwo\r\nthree!"}, Case{"one\rtwo\r", "one\rtwo\r!"},
                        Case{"one\ntwo", "one\ntwo!"}}) {
    SCOPED_TRACE(c.stored.toStdString());
    // All cases share one fixture, so the save of the case before must not be counted again.
    updates.clear();
    open({.label = "Notes", .storedValue = c.stored, .startInEditMode = true});
    ASSERT_TRUE(screen);
    QTest::keyClick(editor(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(editor(), "!");
    EXPECT_TRUE(footerShown());
    QTest::keyClick(editor(), Qt::Key_Backspace);
    EXPECT_FALSE(footerShown()) << "typed and deleted";
    // text() answers with the value's own line ends, even though the editor holds LF only.
    EXPECT_EQ(screen->text(), c.stored);
    QTest::keyClicks(editor(), "!");
    find<QPushButton>("fieldViewerSave")->click();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_EQ(updates, std::vector<QString>{c.saved});
  }
}

TEST_F(FieldViewerTest, RenderingsShowEachFormat) {
  // No format is given, so the viewer picks the JSON tab from the content alone.
  open({.label = "", .storedValue = "{\"user\":\"ann\",\"ids\":[1,2]}"});
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->selectedTab(), kFieldViewerJson);
  EXPECT_EQ(find<QPlainTextEdit>("fieldViewerJson")->toPlainText(),
            "{\n  \"user\": \"ann\",\n  \"ids\": [\n    1,\n    2\n  ]\n}");
  EXPECT_FALSE(screen->isEditMode());
  testing::saveScreenshot(w.window.get(), "field_viewer_json");

  screen->selectTab(kFieldViewerMarkdown);
  screen->selectTab(kFieldViewerPlainText);
  // The plain tab shows the stored text as it is, not the indented form that the JSON tab makes of
  // it.
  EXPECT_EQ(find<QPlainTextEdit>("fieldViewerPlain")->toPlainText(), "{\"user\":\"ann\",\"ids\":[1,2]}");

  // Not JSON: the notice and the raw text.
  toggle()->click();
  editor()->setPlainText("# Heading\n\nSome **bold** text and a [link](https://example.com).\n\n```\ncode\n```");
  screen->toggleMode();  // dirty: asks first
  // Refusing to discard keeps the screen in Edit with the text intact, so the save that follows
  // still has something to hand back.
  answerConfirmation(false);
  EXPECT_TRUE(screen->isEditMode());
  find<QPushButton>("fieldViewerSave")->click();
  ASSERT_TRUE(waitUntil([&] { return closed(); }));
}

TEST_F(FieldViewerTest, MarkdownAndHtmlViewsShowTextAndFollowTheirStyles) {
  open({.label = "Readme",
        .storedValue = "# Heading\n\nSome **bold** text and a [link](https://example.com).\n\n"
                       "> a quote\n\n- one\n- two\n\n```\ncode block\n```\n"});
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->selectedTab(), kFieldViewerMarkdown);
  QTextDocument* md = screen->markdownView()->document();
  EXPECT_TRUE(md->toPlainText().contains("Heading"));
  // The asterisks are gone only if the Markdown was parsed and not just shown as text.
  EXPECT_FALSE(md->toPlainText().contains("**"));
  // The first fragment of the first block is the heading, so its format shows whether the viewer's
  // own heading style, 22 pixels at weight 600, was applied.
  const QTextCharFormat heading = md->begin().begin().fragment().charFormat();
  EXPECT_EQ(heading.property(QTextFormat::FontPixelSize).toInt(), 22);
  EXPECT_EQ(heading.fontWeight(), 600);
  testing::saveScreenshot(w.window.get(), "field_viewer_markdown");

  // The text isn't HTML, but this tab can still be chosen and has to show its content.
  screen->selectTab(kFieldViewerHtml);
  EXPECT_TRUE(screen->htmlView()->document()->toPlainText().contains("Heading"));
  testing::saveScreenshot(w.window.get(), "field_viewer_html_tab");
}

TEST_F(FieldViewerTest, NotesLoadNoResourcesFromTheNetworkOrDisk) {
  QTcpServer server;
  // Port 0 lets the system pick a free port on the loopback address. Any attempt to fetch the
  // remote image or style sheet arrives here and is counted.
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  int connections = 0;
  QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
    ++connections;
    while (QTcpSocket* s = server.nextPendingConnection()) s->close();
  });
  QTemporaryDir dir;
  const QString localImage = dir.filePath("pic.png");
  // A real image of 8 × 8 pixels: if a view did load it, its width would be 8 and fail the check
  // below.
  QImage(8, 8, QImage::Format_RGB32).save(localImage);
  const QString remote = QStringLiteral("http://127.0.0.1:%1/pic.png").arg(server.serverPort());
  const QString local = QUrl::fromLocalFile(localImage).toString();

  const QString markdown = QStringLiteral("# Pics\n\n![remote](%1)\n\n![local](%2)\n").arg(remote, local);
  // Covers a style sheet and three forms of image source: a remote URL, a file URL and a bare
  // path.
  const QString html = QStringLiteral(
                           "<html><head><link rel=stylesheet href='%1.css'></head><body><div>"
                           "<img src='%1'><img src='%2'><img src='%3'><a href=''>empty link</a></div></body></html>")
                           .arg(remote, local, localImage);
  for (const QString& text : {markdown, html}) {
    withSave = false;
    open({.label = "Pictures", .storedValue = text});
    ASSERT_TRUE(screen);
    screen->selectTab(kFieldViewerMarkdown);
    screen->selectTab(kFieldViewerHtml);
    for (SafeTextBrowser* view : {screen->markdownView(), screen->htmlView()}) {
      view->grab();  // lays out and paints the images
      for (const QString& url : {remote, local, localImage}) {
        const QVariant image = view->document()->resource(QTextDocument::ImageResource, QUrl(url));
        // A null image has width 0, so the bound accepts no image at all or a one pixel
        // placeholder, but not the real one.
        EXPECT_LE(image.value<QImage>().width(), 1) << url.toStdString();
      }
    }
    // Without this the test could pass simply because the views never asked for a resource.
    EXPECT_GT(screen->markdownView()->safeDocument()->resourceRequests() +
                  screen->htmlView()->safeDocument()->resourceRequests(),
              0)
        << "the views did ask, and were refused";
    // A link without an address does nothing (no toast, no page).
    emit screen->htmlView()->anchorClicked(QUrl());
    EXPECT_EQ(currentOstrelToast(), nullptr);
    // Nothing was edited, so closing needs no confirmation.
    screen->handleCloseOrPop();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
  }
  // Gives a connection that is still queued the chance to be counted before the final check.
  processPendingEvents();
  EXPECT_EQ(connections, 0);
}

TEST_F(FieldViewerTest, LockedFieldUnlocksIntoViewModeAndSealsUnderTheSameSalt) {
  const QString sealed = QString::fromStdString(encryptFieldValuePlain("<div>secret note</div>", "pw"));
  // Edit mode is asked for, but the lock comes first: neither the mode toggle nor the footer shows
  // until the password is given.
  open({.label = "Secret", .storedValue = sealed, .passwordProtected = true, .startInEditMode = true});
  ASSERT_TRUE(screen);
  EXPECT_TRUE(screen->isPasswordLocked());
  EXPECT_TRUE(find("fieldViewerLocked")->isVisible());
  EXPECT_FALSE(toggle()->isVisible());
  EXPECT_FALSE(footerShown());
  testing::saveScreenshot(w.window.get(), "field_viewer_locked");

  find<QPushButton>("fieldViewerUnlock")->click();
  answerPassword("wrong");
  ASSERT_TRUE(waitUntil([&] { return currentOstrelToast() != nullptr; }));
  EXPECT_EQ(currentOstrelToast()->message(), "Wrong password.");
  EXPECT_TRUE(screen->isPasswordLocked());

  find<QPushButton>("fieldViewerUnlock")->click();
  answerPassword("pw");
  ASSERT_TRUE(waitUntil([&] { return !screen->isPasswordLocked(); }));
  EXPECT_FALSE(screen->isEditMode()) << "an unlock always lands in View";
  EXPECT_EQ(screen->text(), "<div>secret note</div>");
  // The format is chosen from the decrypted text; the sealed one could not have led to the HTML
  // tab.
  EXPECT_EQ(screen->selectedTab(), kFieldViewerHtml);

  toggle()->click();
  editor()->setPlainText("changed");
  // No password is answered here: the unlock above is enough for this save, unlike in the test
  // below, where the value arrives already revealed.
  find<QPushButton>("fieldViewerSave")->click();
  ASSERT_TRUE(waitUntil([&] { return closed(); }));
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_TRUE(updates[0].startsWith(QString::fromLatin1(kFieldProtectedPrefix.data())));
  // The same password gives the same key only under the same salt, so keeping the salt lets a key
  // from the earlier unlock open the new value as well.
  EXPECT_EQ(saltOf(updates[0]), saltOf(sealed));
  EXPECT_EQ(decryptFieldValueToPlain(updates[0].toStdString(), "pw"), "changed");
}

TEST_F(FieldViewerTest, RevealedFieldAsksThePasswordOnSaveAndKeepsEditsWhenWrong) {
  const QString sealed = QString::fromStdString(encryptFieldValuePlain("known", "pw"));
  // The plain text is passed in but no key, so the viewer opens unlocked and has to ask for the
  // password before it can seal an edit.
  open({.label = "Pin", .storedValue = sealed, .passwordProtected = true, .plainValue = QString("known")});
  ASSERT_TRUE(screen);
  EXPECT_FALSE(screen->isPasswordLocked());
  EXPECT_EQ(screen->text(), "known");
  toggle()->click();
  editor()->setPlainText("edited");
  find<QPushButton>("fieldViewerSave")->click();
  answerPassword("nope");
  ASSERT_TRUE(waitUntil([&] { return currentOstrelToast() != nullptr; }));
  EXPECT_EQ(currentOstrelToast()->message(), "Wrong password.");
  processPendingEvents();
  EXPECT_FALSE(closed());
  // A wrong password must neither save nor close, and the edit has to stay so that the user can
  // try again.
  EXPECT_TRUE(updates.empty());
  EXPECT_EQ(screen->text(), "edited");

  find<QPushButton>("fieldViewerSave")->click();
  answerPassword("pw");
  ASSERT_TRUE(waitUntil([&] { return closed(); }));
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(decryptFieldValueToPlain(updates[0].toStdString(), "pw"), "edited");
}

TEST_F(FieldViewerTest, OpenedWithItsKeySavesWithoutAskingAndSaysWhenSealingFails) {
  const QString sealed = QString::fromStdString(encryptFieldValuePlain("known", "pw"));
  std::optional<FieldPasswordUnlockResult> opened = unlockFieldValue(sealed.toStdString(), "pw");
  ASSERT_TRUE(opened);
  // Keeps the salt together with the key made from it, since a seal needs both. Each case below
  // takes its own clone because open() consumes the parameters.
  const FieldSealKey key{opened->salt, opened->key.clone()};
  struct Case {
    bool sealingFails;
  };
  // The failing case runs first and leaves updates empty, so the single entry expected in the
  // second case can only be its own save.
  for (const Case c : {Case{true}, Case{false}}) {
    Screen::Params p{.label = "Pin",
                     .storedValue = sealed,
                     .passwordProtected = true,
                     .plainValue = QString("known"),
                     .sealKey = key.clone(),
                     .startInEditMode = true};
    if (c.sealingFails) {
      // Replaces just the sealing step that works with a key; the other case leaves the default in
      // place.
      p.sealing.withKey = [](std::string_view, ByteView, ByteView) -> std::string { throw Error("sealing failed"); };
    }
    open(std::move(p));
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->isEditMode());
    editor()->setPlainText("edited");
    find<QPushButton>("fieldViewerSave")->click();
    processPendingEvents();
    EXPECT_EQ(shownDialog("passwordInputDialog"), nullptr) << "the opener's key seals without asking";
    if (c.sealingFails) {
      ASSERT_TRUE(waitUntil([&] { return currentOstrelToast() != nullptr; }));
      EXPECT_EQ(currentOstrelToast()->message(), "Could not encrypt the field value.");
      EXPECT_FALSE(closed()) << "the edits stay on screen";
      EXPECT_EQ(screen->text(), "edited");
      EXPECT_TRUE(updates.empty());
      hideOstrelToast();
      // The failed save left the text dirty, so closing asks first, and the confirmation lets the
      // next case start from the root page.
      screen->handleCloseOrPop();
      answerConfirmation(true);
      ASSERT_TRUE(waitUntil([&] { return closed(); }));
      continue;
    }
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(saltOf(updates[0]), saltOf(sealed));
    EXPECT_NE(updates[0], sealed) << "a fresh IV";
    EXPECT_EQ(decryptFieldValueToPlain(updates[0].toStdString(), "pw"), "edited");
  }
}

TEST_F(FieldViewerTest, DiscardAndBackAskBeforeDroppingEdits) {
  open({.label = "Note", .storedValue = "base"});
  ASSERT_TRUE(screen);
  toggle()->click();
  editor()->setPlainText("edited");
  // Discard goes back to the stored text in View mode but leaves the screen open, while going
  // back, tested below, closes it.
  find<QPushButton>("fieldViewerDiscard")->click();
  answerConfirmation(true);
  EXPECT_EQ(screen->text(), "base");
  EXPECT_FALSE(screen->isEditMode());
  EXPECT_FALSE(footerShown());

  toggle()->click();
  editor()->setPlainText("again");
  screen->handleCloseOrPop();
  // Refusing keeps the page, and the second attempt has to ask again because the edit is still
  // there.
  answerConfirmation(false);
  EXPECT_FALSE(closed());
  screen->handleCloseOrPop();
  answerConfirmation(true);
  ASSERT_TRUE(waitUntil([&] { return closed(); }));
  EXPECT_TRUE(updates.empty());
}

TEST_F(FieldViewerTest, WithoutASavePathItOnlyReads) {
  // Leaves the save callback empty, which outweighs startInEditMode: the screen opens in View and
  // offers no toggle.
  withSave = false;
  open({.label = "Read only", .storedValue = "text", .startInEditMode = true});
  ASSERT_TRUE(screen);
  EXPECT_FALSE(screen->isEditMode());
  EXPECT_FALSE(toggle()->isVisible());
}

TEST_F(FieldViewerTest, SpeaksFrench) {
  // The fixture's window uses the default language, so this test brings its own and calls the
  // viewer directly, as open() works on the fixture's window only.
  UiTestWindow fr({720, 640}, "fr");
  // An empty stored value still shows the locked page, since the protection flag decides and not
  // the content.
  showFieldFullScreenViewer(fr.rootPage, {.label = "", .storedValue = "", .passwordProtected = true});
  processPendingEvents();
  auto* message = fr.window->findChild<QLabel*>("fieldViewerLockedMessage");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->text(), "Ce champ est protégé. Saisissez le mot de passe pour le consulter ou le modifier.");
  testing::saveScreenshot(fr.window.get(), "field_viewer_locked_fr");
  // Closed by hand for the same reason as in TearDown(), which takes care of the fixture's own
  // window only.
  fr.window.reset();
  processPendingEvents();
}

}  // namespace
}  // namespace ostrel
