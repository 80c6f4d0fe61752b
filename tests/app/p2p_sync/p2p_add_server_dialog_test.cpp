/*
 * Drives the dialog for adding or editing a signaling server with simulated keys and clicks, and
 * checks what reaches its save callback. ServerDialog opens the dialog in a window of its own,
 * appends each save to `saved`, and keeps the captured result in `closed`, whose `done` flag tells
 * that the dialog has ended. A test finds controls by object name, acts on them and waits for
 * `done` before it reads `saved`. Titles, prefilled values and errors have to be read while the
 * dialog is open, because lookups give null once it is closing.
 */
#include "app/p2p_sync/p2p_add_server_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_switch.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::UiTestWindow;
using testing::waitUntil;

// One call of the save callback: its two arguments, copied, and whether the dialog could no longer
// be found at that moment.
struct Saved {
  SignalingServer server;
  std::optional<SignalingServer> existing;
  bool dialogGone = false;
};

// The dialog open in a window, with what its save callback received.
struct ServerDialog {
  // The callback below keeps `this`, so the object has to stay where it was built until the dialog
  // has ended.
  explicit ServerDialog(std::optional<SignalingServer> existing = std::nullopt, const QString& language = "en")
      : w(QSize(800, 600), language) {
    closed = capture(showP2PAddServerDialog(
        w.rootPage,
        [this](const SignalingServer& server, const std::optional<SignalingServer>& was) {
          // A null lookup means that the dialog's layer is gone or already closing; `dialogGone`
          // therefore shows that closing had begun, not that it had finished.
          saved.push_back({server, was, find<OstrelAlertDialog>("p2pAddServerDialog") == nullptr});
        },
        std::move(existing)));
  }
  // A dialog left open would keep its coroutine waiting past the test.
  ~ServerDialog() {
    if (!closed->done) press("ostrelDialogCancel");
    // Members are destroyed only after this body, so the window and `saved` still exist while the
    // dialog winds down.
    waitUntil([&] { return closed->done; });
  }

  template <class T>
  T* find(const char* name) const {
    // Looks only in the topmost dialog layer and treats a closing one as absent. The accessors
    // below use the result at once, so call them only while the dialog is open.
    auto* layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs));
    return layer && !layer->isClosing() ? layer->findChild<T*>(name) : nullptr;
  }
  QLineEdit* url() const { return find<OstrelTextField>("serverUrlField")->edit(); }
  QLabel* error() const { return find<QLabel>("serverUrlError"); }
  OstrelSwitch* connectAtStart() const { return find<OstrelSwitch>("serverConnectAtStartSwitch"); }
  OstrelSwitch* untrusted() const { return find<OstrelSwitch>("serverAllowUntrustedSwitch"); }
  // Replaces the whole text by keys instead of setText, so the field also emits textEdited, as it
  // does for a user.
  void type(const QString& text) const {
    url()->selectAll();
    QTest::keyClick(url(), Qt::Key_Backspace);
    QTest::keyClicks(url(), text);
  }
  void press(const char* button) const { QTest::mouseClick(find<QPushButton>(button), Qt::LeftButton); }
  QString title() const { return find<QLabel>("ostrelDialogTitle")->text(); }

  UiTestWindow w;
  std::vector<Saved> saved;
  std::shared_ptr<testing::Captured<bool>> closed;
};

TEST(P2PAddServerDialogTest, SaveChecksTheTrimmedUrlAndHandsOnTheServerAfterClosing) {
  struct Case {
    const char* typed;
    const char* error;  // empty: accepted
    const char* stored;
  };
  const std::vector<Case> cases{
      {"  wss://signal.example.org:8443  ", "", "wss://signal.example.org:8443"},
      {"wss://", "", "wss://"},  // nothing further is checked
      {"", "URL cannot be empty", ""},
      {"    ", "URL cannot be empty", ""},
      {"ws://signal.example.org", "Invalid URL format. Must start with wss://", ""},
      {"WSS://signal.example.org", "Invalid URL format. Must start with wss://", ""},
      {"https://signal.example.org", "Invalid URL format. Must start with wss://", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ServerDialog d;
    EXPECT_EQ(d.title(), "Add Server");
    EXPECT_TRUE(waitUntil([&] { return d.url()->hasFocus(); })) << "the url field takes the focus";
    QTest::keyClicks(d.url(), c.typed);
    d.press("ostrelDialogConfirm");
    // Tests the first character, so an empty string takes the accepted path below.
    if (*c.error) {
      // Stays open with the user's text and the error under the field.
      ASSERT_NE(d.error(), nullptr);
      EXPECT_TRUE(d.error()->isVisible());
      EXPECT_EQ(d.error()->text(), c.error);
      // Compared untrimmed: the row of four spaces must still show all four after it was refused
      // as empty.
      EXPECT_EQ(d.url()->text(), c.typed);
      EXPECT_TRUE(d.saved.empty());
      d.press("ostrelDialogCancel");
      ASSERT_TRUE(waitUntil([&] { return d.closed->done; }));
      EXPECT_TRUE(d.saved.empty());
      continue;
    }
    ASSERT_TRUE(waitUntil([&] { return d.closed->done; }));
    ASSERT_EQ(d.saved.size(), 1u);
    // The flags are connect at start, then allow untrusted; both stay off because no switch was
    // touched.
    EXPECT_EQ(d.saved[0].server, (SignalingServer{c.stored, false, false}));
    EXPECT_EQ(d.saved[0].existing, std::nullopt);
    EXPECT_TRUE(d.saved[0].dialogGone);
  }
}

TEST(P2PAddServerDialogTest, AnErrorGoesAtTheFirstCharacterTyped) {
  ServerDialog d;
  d.press("ostrelDialogConfirm");
  ASSERT_TRUE(d.error()->isVisible());
  testing::processPendingEvents();
  testing::saveScreenshot(d.w.window.get(), "p2p_add_server_dialog_error_en");
  // "w" is no valid URL either, so the error goes because of the edit, not because the text passed
  // a new check.
  QTest::keyClicks(d.url(), "w");
  EXPECT_FALSE(d.error()->isVisible());
  d.type("ws://x");
  d.press("ostrelDialogConfirm");
  EXPECT_EQ(d.error()->text(), "Invalid URL format. Must start with wss://");
}

TEST(P2PAddServerDialogTest, EditingPrefillsAndSavesTheSwitchesWithTheEditedEntry) {
  // The flags start opposite and each is clicked once, so {true, false} must come back as {false,
  // true}; a switch that ignored its click would show.
  const SignalingServer old{"wss://old.example.org", true, false};
  ServerDialog d(old);
  EXPECT_EQ(d.title(), "Edit Server");
  EXPECT_EQ(d.url()->text(), "wss://old.example.org");
  EXPECT_TRUE(d.connectAtStart()->isChecked());
  EXPECT_FALSE(d.untrusted()->isChecked());
  QTest::mouseClick(d.connectAtStart(), Qt::LeftButton);
  QTest::mouseClick(d.untrusted(), Qt::LeftButton);
  d.type("wss://new.example.org");
  testing::saveScreenshot(d.w.window.get(), "p2p_add_server_dialog_edit_en");
  d.press("ostrelDialogConfirm");
  ASSERT_TRUE(waitUntil([&] { return d.closed->done; }));
  ASSERT_EQ(d.saved.size(), 1u);
  EXPECT_EQ(d.saved[0].server, (SignalingServer{"wss://new.example.org", false, true}));
  // The callback also gets the entry as it was before the edits, beside the changed one.
  EXPECT_EQ(d.saved[0].existing, old);
}

TEST(P2PAddServerDialogTest, CloseEscapeAndAClickOutsideHandNothingOn) {
  for (const char* how : {"close", "escape", "outside"}) {
    SCOPED_TRACE(how);
    ServerDialog d(SignalingServer{"wss://kept.example.org", false, false});
    // Every value is changed first, so each way out has edits to discard.
    QTest::mouseClick(d.connectAtStart(), Qt::LeftButton);
    QTest::mouseClick(d.untrusted(), Qt::LeftButton);
    d.type("wss://changed.example.org");
    if (std::string_view(how) == "close") {
      d.press("ostrelDialogCancel");
    } else if (std::string_view(how) == "escape") {
      QTest::keyClick(d.url(), Qt::Key_Escape);
    } else {
      // A point 4 px inside the layer's top-left corner, clear of the dialog itself.
      QTest::mouseClick(d.w.host->topEntry(OverlayLayer::Dialogs), Qt::LeftButton, {}, QPoint(4, 4));
    }
    ASSERT_TRUE(waitUntil([&] { return d.closed->done; }));
    EXPECT_TRUE(d.saved.empty());
  }
}

TEST(P2PAddServerDialogTest, SpeaksFrench) {
  ServerDialog d(std::nullopt, "fr");
  EXPECT_EQ(d.title(), "Ajouter un serveur");
  EXPECT_EQ(d.find<QPushButton>("ostrelDialogConfirm")->text(), "Sauvegarder");
  EXPECT_EQ(d.find<QPushButton>("ostrelDialogCancel")->text(), "Fermer");
  d.press("ostrelDialogConfirm");
  EXPECT_EQ(d.error()->text(), QString::fromUtf8("L'URL ne peut pas être vide"));
  testing::processPendingEvents();
  testing::saveScreenshot(d.w.window.get(), "p2p_add_server_dialog_fr");
  // The refused save left the field empty, so these keys make up the whole text. The dialog stays
  // open here, and the destructor cancels it.
  QTest::keyClicks(d.url(), "ws://x");
  d.press("ostrelDialogConfirm");
  EXPECT_EQ(d.error()->text(), "Format d'URL invalide. Doit commencer par wss://");
}

}  // namespace
}  // namespace ostrel
