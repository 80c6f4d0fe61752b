/*
 * Opens the trust dialog for a made-up peer and checks its opening line and the way it shows the
 * peer's name. Each case builds its own window, passes a peer description to the dialog, waits
 * until the modal layer holds it and inspects its labels. It then declines and waits for the
 * captured task before the window goes. The peer's identity is generated once per test, so only
 * the wording, the language or the name differs between cases.
 */
#include "app/p2p_sync/trust_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "app/ui/navigation/modal_layer.h"
#include "core/sync/device_identity.h"
#include "core/utils/text.h"
#include "tests/support/markup_scan.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::waitUntil;

// The dialog opens with the words of the screen that asks: the P2P session's
// by default, the Wi-Fi screen's from there.
TEST(TrustDialogWordingTest, TheOpeningLineNamesTheScreenThatAsks) {
  testing::TestServices services;
  const DeviceIdentity peer = DeviceIdentity::generate("Bob's laptop", 1'700'000'000'000);
  struct Case {
    const char* language;
    bool wifi;
    const char* expected;
  };
  for (const Case& c :
       {Case{"en", false, "A new device wants to connect to your P2P sync session."},
        Case{"en", true, "A new device wants to connect to your Wi-Fi sync session."},
        Case{"fr", true, "Un nouvel appareil souhaite se connecter à votre session de synchronisation Wi-Fi."}}) {
    SCOPED_TRACE(std::string(c.language) + (c.wifi ? " wifi" : " p2p"));
    testing::UiTestWindow w({1100, 760}, c.language);
    const AppLocalizations& texts = appTextsOrEnglish(w.rootPage);
    // The last field is the opening line. Left empty for the P2P case, it makes the dialog fall
    // back on its own wording, which the first row checks. The Wi-Fi line is taken from the
    // window's catalogue, so it follows the case's language.
    TrustDialogPeer asked{QString::fromStdString(peer.deviceId), "Bob's laptop",
                          QString::fromStdString(peer.fingerprint), QString::fromStdString(peer.certificate),
                          c.wifi ? texts.trustIntroWifi() : QString()};
    auto done = testing::capture(showTrustDialog(w.rootPage, asked, [](bool) {}));
    QWidget* dialog = nullptr;
    // The condition also stores what it finds, so once the wait succeeds the pointer is ready to
    // use.
    ASSERT_TRUE(waitUntil([&] {
      auto* layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs));
      return (dialog = layer ? layer->findChild<QWidget*>("trustDialog") : nullptr) != nullptr;
    }));
    auto* intro = dialog->findChild<QLabel*>("trustIntro");
    ASSERT_NE(intro, nullptr);
    EXPECT_EQ(intro->text(), QString::fromUtf8(c.expected));
    if (c.wifi) testing::saveScreenshot(w.window.get(), QString("trust_dialog_wifi_%1").arg(c.language));
    dialog->findChild<QPushButton*>("trustDecline")->click();
    // The task has to end while its window still exists, since w is destroyed at the end of each
    // pass.
    ASSERT_TRUE(waitUntil([&] { return done->done; }));
  }
}

// 17 characters of markup with a tag left open. With the 70 letters added below it comes to 87
// bytes, past the 80 at which a name is cut.
const QString kMarkup = QStringLiteral("<b><img src=x>Zq7");

// A stranger's name is its own text: whatever breaks and length it holds,
// the dialog shows it on one line, as high as a short name's, within its box.
TEST(TrustDialogNameTest, AStrangersNameIsShownOnOneBoundedLine) {
  testing::TestServices services;
  const DeviceIdentity peer = DeviceIdentity::generate("Bob's laptop", 1'700'000'000'000);
  QString lines;
  for (int i = 0; i < 28; ++i) lines += QStringLiteral("Line %1 of a name that fills the dialog\n").arg(i);
  const struct {
    const char* what;
    QString name;
    QString shown;  // the line before it is cut to the box
  } cases[] = {
      {"short", "Bob's laptop", "Bob's laptop"},
      {"28 lines", lines, QString::fromStdString(utils::oneShortLine(lines.toStdString()))},
      {"unbroken 200 bytes", QString(200, 'W'), QString(80, 'W') + QStringLiteral("…")},
      {"breaks of every kind", QStringLiteral("\tBob\r\n\u2028laptop\u0085 \x7f"), "Bob laptop"},
      // Qt's text layout takes some of them for frame and paragraph marks.
      {"noncharacters", QStringLiteral("Bob\uFDD0\uFDD1\uFDEF laptop\uFFFE\uFFFF") + QString::fromUcs4(U"\U0010FFFE"),
       "Bob laptop"},
      // Cut to the box, the whole name goes to the tooltip, which Qt would
      // draw as markup.
      {"markup past the box", kMarkup + QString(70, 'W'),
       QString::fromStdString(utils::oneShortLine((kMarkup + QString(70, 'W')).toStdString()))},
  };
  // The panel's height in the first case, 0 until then. The short name has to stay first in the
  // table, because the other names are held to the height it gives.
  int shortHeight = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::UiTestWindow w({1100, 760}, "en");
    TrustDialogPeer asked{QString::fromStdString(peer.deviceId),
                          c.name,
                          QString::fromStdString(peer.fingerprint),
                          QString::fromStdString(peer.certificate),
                          {}};
    auto done = testing::capture(showTrustDialog(w.rootPage, asked, [](bool) {}));
    QWidget* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      auto* layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs));
      return (dialog = layer ? layer->findChild<QWidget*>("trustDialog") : nullptr) != nullptr;
    }));
    testing::processPendingEvents();
    auto* panel = dialog->findChild<QWidget*>("trustDeviceInfo");
    ASSERT_NE(panel, nullptr);
    const QList<QLabel*> values = panel->findChildren<QLabel*>("p2pInfoValue");
    ASSERT_EQ(values.size(), 3);
    QLabel* name = values.front();
    // Checks the table itself: at most 80 bytes of name, plus the 3 that "…" takes in UTF-8.
    EXPECT_LE(c.shown.toUtf8().size(), 80 + 3);
    EXPECT_FALSE(c.shown.contains(QLatin1Char('\n')));
    // What shows is the line, or its start followed by "…" where the box ends.
    const QString shown = name->text();
    // chopped(1) takes off the "…", and what is left must begin the expected line: a name drawn as
    // "WWW…" is compared as "WWW".
    EXPECT_TRUE(shown == c.shown || (shown.endsWith(QStringLiteral("…")) && c.shown.startsWith(shown.chopped(1))))
        << shown.toStdString();
    // QRect's right() is the last pixel inside, while the mapped point lies just past the label,
    // so the + 1 lets the label fill the panel to its edge.
    EXPECT_LE(name->mapTo(panel, QPoint(name->width(), 0)).x(), panel->contentsRect().right() + 1);
    EXPECT_LE(name->height(), name->fontMetrics().lineSpacing() + 2);
    const QStringList drawnAsMarkup = testing::markupDrawnAsRichText(w.window.get(), kMarkup, QStringLiteral("Zq7"));
    EXPECT_TRUE(drawnAsMarkup.isEmpty()) << drawnAsMarkup.join(" | ").toStdString();
    if (shortHeight == 0) shortHeight = panel->height();
    EXPECT_EQ(panel->height(), shortHeight);
    // c.what is a plain char pointer; the string_view makes == compare the letters and not the
    // addresses.
    if (std::string_view(c.what) == "28 lines") testing::saveScreenshot(w.window.get(), "trust_dialog_long_name");
    dialog->findChild<QPushButton*>("trustDecline")->click();
    ASSERT_TRUE(waitUntil([&] { return done->done; }));
  }
}

}  // namespace
}  // namespace ostrel
