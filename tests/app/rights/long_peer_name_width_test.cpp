// A name another device gives itself (or a user's, synced from one) may be
// 80 bytes of one unbroken word: each surface that shows it keeps within the
// window with its buttons in view, and the whole name can still be read.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <functional>

#include "app/p2p_sync/p2p_vault_exchange.h"
#include "app/p2p_sync/vault_sync_request_dialog.h"
#include "app/rights/assign_user_dialog.h"
#include "app/rights/sync_rights_dialogs.h"
#include "app/rights/trusted_devices_screen.h"
#include "app/sharing/secure_share_dialog.h"
#include "core/sync/device_identity.h"
#include "tests/app/rights/rights_screen_fixture.h"
#include "tests/support/task_capture.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::waitUntil;

// Adds trusted peers to the rights fixture and holds the tasks of the dialogs that a surface
// opens.
struct LongPeerNameWidthTest : testing::RightsScreenFixture {
  // Trusts a new peer of that name; its id.
  std::string trustPeer(const std::string& name) {
    // Generates a whole identity, so that the id, certificate and fingerprint handed to the trust
    // manager belong together.
    const DeviceIdentity peer = DeviceIdentity::generate(name, (*services)->clock().nowMs());
    (*services)->trustManager().trustDevice(peer.deviceId, peer.deviceName, peer.certificate, peer.fingerprint);
    return peer.deviceId;
  }
  // The tasks have different result types; a shared_ptr<void> can hold each of them and still
  // destroys it correctly.
  std::vector<std::shared_ptr<void>> kept;  // tasks the surfaces run
};

// Opens the surface for a peer of that name; the widget that must keep in the window.
struct Surface {
  // Used in the failure trace and in the screenshot's name.
  const char* name;
  std::function<QWidget*(LongPeerNameWidthTest&, const QString& peerName)> open;
};

// Waits for a dialog and returns its panel. It returns null after a timeout, which the test's
// ASSERT_NE turns into the end of the run.
QWidget* openedDialog(LongPeerNameWidthTest& t) {
  EXPECT_TRUE(waitUntil([&] { return t.dialog() != nullptr; }));
  return t.dialog() ? t.dialog()->panel() : nullptr;
}

// The ways to bring up a dialog with the peer's name, each starting from a fresh window. An entry
// first sets up what its dialog needs, then keeps the dialog's task in kept and returns the panel
// to measure.
const Surface kSurfaces[] = {
    {"vault_sync_request",
     [](LongPeerNameWidthTest& t, const QString& peerName) -> QWidget* {
       VaultSyncRequestQuestion question{"r1", peerName, "Work", "1f0c2d8e-3b4a-4c5d-9e6f-7a8b9c0d1e2f", ""};
       t.kept.push_back(testing::capture(showVaultSyncRequestDialog(t.w->rootPage, question, {})));
       return openedDialog(t);
     }},
    {"remove_device",
     [](LongPeerNameWidthTest& t, const QString& peerName) -> QWidget* {
       // The peer is trusted before the screen opens, so that the screen's load can find it.
       const std::string peer = t.trustPeer(peerName.toStdString());
       openTrustedDevicesScreen(t.w->rootPage, ScreenNavTrail::hub("Application Settings"), std::nullopt);
       TrustedDevicesScreen* screen = nullptr;
       EXPECT_TRUE(waitUntil([&] {
         screen = qobject_cast<TrustedDevicesScreen*>(t.top());
         return screen && !screen->isLoading();
       }));
       // Without the screen there is nothing to call removeDevice() on; null is reported as a
       // failure by the test.
       if (!screen) return nullptr;
       t.kept.push_back(testing::capture(screen->removeDevice(peer)));
       return openedDialog(t);
     }},
    {"unassigned_device_warning",
     [](LongPeerNameWidthTest& t, const QString& peerName) -> QWidget* {
       t.kept.push_back(testing::capture(showUnassignedDeviceWarningDialog(t.w->rootPage, peerName)));
       return openedDialog(t);
     }},
    {"assign_user_on_trust",
     [](LongPeerNameWidthTest& t, const QString& peerName) -> QWidget* {
       // Gives the dialog a user to whom the device can be assigned.
       t.addUser("Carol");
       const std::string peer = t.trustPeer(peerName.toStdString());
       t.kept.push_back(testing::capture(showAssignUserOnTrustDialog(t.w->rootPage, peer, peerName)));
       return openedDialog(t);
     }},
    {"secure_share_devices",
     [](LongPeerNameWidthTest& t, const QString& peerName) -> QWidget* {
       t.trustPeer(peerName.toStdString());
       t.kept.push_back(testing::capture(showSecureShareDialog(
           t.w->rootPage, {SecureShareContent::Kind::item, "Mail\n\nLogin\nUser: ana", "Mail", nullptr, {}})));
       // The device box may appear later than the dialog. It can be the place where the name is
       // found, so measuring has to wait until it is visible.
       EXPECT_TRUE(waitUntil([&] {
         auto* devices = t.w->window->findChild<QComboBox*>("secureShareDevices");
         return devices && devices->isVisible();
       }));
       return openedDialog(t);
     }},
};

// Whether the whole name can be read on the surface: shown (a wrapped label
// may hold break opportunities), in a tooltip or as a choice.
bool nameReachable(QWidget* surface, const QString& name) {
  for (QLabel* label : surface->findChildren<QLabel*>()) {
    // isVisibleTo() tells whether the label would show along with the surface, so text in a hidden
    // part does not count as readable.
    if (!label->isVisibleTo(surface)) continue;
    // U+200B is the zero-width space. Left between the letters, it would keep contains() from
    // finding the name as one piece.
    if (QString(label->text()).remove(QChar(0x200B)).contains(name) || label->toolTip().contains(name)) return true;
  }
  // findText() matches a whole entry by default, so the choice must be the name itself; it need
  // not be the selected one.
  for (QComboBox* box : surface->findChildren<QComboBox*>())
    if (box->isVisibleTo(surface) && box->findText(name) >= 0) return true;
  return false;
}

// How wide the label's text lays out at the label's width: wider when a word
// cannot be broken.
int textWidth(const QLabel* label) {
  const int room = label->contentsRect().width();
  // Without word wrap the text stays on one line, so its plain advance is the width it needs.
  if (!label->wordWrap()) return label->fontMetrics().horizontalAdvance(label->text());
  // The great height leaves width as the sole limit. An unbreakable word makes the rectangle wider
  // than the room: a word of 800 px in a label of 300 px gives 800, which the caller sees as cut
  // off.
  return label->fontMetrics().boundingRect(QRect(0, 0, room, 100'000), Qt::TextWordWrap, label->text()).width();
}

TEST_F(LongPeerNameWidthTest, ASurfaceShowingAPeersLongNameKeepsInTheWindowWithItsButtons) {
  // W is among the widest letters and takes one byte in UTF-8, so 80 of them make a name of 80
  // bytes with no place to break.
  const QString longName(80, u'W');
  for (const char* language : {"en", "fr"}) {
    for (const Surface& surface : kSurfaces) {
      // A wide and a narrow window for each surface and language, which makes 2 * 5 * 2 = 20
      // rounds.
      for (const int width : {1100, 560}) {
        SCOPED_TRACE(std::string(surface.name) + " " + language + " " + std::to_string(width));
        // Google Test calls SetUp() and TearDown() once for the whole test, while each round needs
        // a new window, services and folder. So the previous set is taken down and a new one built
        // here, and the framework's own calls cover the start of the first round and the end of
        // the last. The kept tasks are released after the window is gone.
        TearDown();
        kept.clear();
        SetUp();
        start(language, {width, 760});
        QWidget* shown = surface.open(*this, longName);
        ASSERT_NE(shown, nullptr);
        // Lets outstanding layout work finish before positions are read.
        processPendingEvents();
        const QRect inWindow(shown->mapTo(w->window.get(), QPoint(0, 0)), shown->size());
        EXPECT_GE(inWindow.left(), 0);
        // QRect::right() is the last pixel inside, so a surface that starts at 0 and is 560 wide
        // ends at 559.
        EXPECT_LE(inWindow.right(), width) << "the surface is " << shown->width() << " px wide";
        for (QAbstractButton* button : shown->findChildren<QAbstractButton*>()) {
          // Buttons that are hidden on this surface may have any position, so they are left out.
          if (!button->isVisibleTo(shown)) continue;
          const QRect at(button->mapTo(w->window.get(), QPoint(0, 0)), button->size());
          EXPECT_LE(at.right(), width) << button->objectName().toStdString() << " is pushed out";
          // Here the point is the edge just past the button, x = width, so a button flush with the
          // surface's right side gives equality and passes.
          EXPECT_LE(button->mapTo(shown, QPoint(button->width(), 0)).x(), shown->width())
              << button->objectName().toStdString() << " is past its surface";
        }
        for (QLabel* label : shown->findChildren<QLabel*>()) {
          if (!label->isVisibleTo(shown) || label->text().isEmpty()) continue;
          EXPECT_LE(label->mapTo(shown, QPoint(label->width(), 0)).x(), shown->width())
              << label->text().left(40).toStdString() << " runs past its surface";
          // A label can keep within its surface and still clip its text, so the text's own width
          // is checked as well.
          EXPECT_LE(textWidth(label), label->contentsRect().width())
              << label->text().left(40).toStdString() << " is cut off inside its label";
        }
        // Fitting is not enough: a shortened name passes the checks above, but the whole one must
        // still be found somewhere.
        EXPECT_TRUE(nameReachable(shown, longName));
        shoot(QString("long_peer_name_%1_%2_%3").arg(surface.name, language).arg(width));
      }
    }
  }
}

}  // namespace
}  // namespace ostrel
