/*
 * Finds out whether translucent windows will be blended, by asking the X server who owns the
 * compositing manager's selection for the current screen. Outside the xcb platform, or when no X
 * connection can be had, it answers true without asking. The screen number comes from the
 * environment and completes the selection's name.
 */
#include "platform/linux/window_compositing.h"

#include <xcb/xcb.h>

#include <QByteArray>
#include <QGuiApplication>
#include <cstdlib>
#include <memory>

namespace ostrel::platform {
namespace {

// The screen number of $DISPLAY (":1.2" gives 2), 0 when it names none.
int displayScreenNumber() {
  const QByteArray display = qgetenv("DISPLAY");
  const qsizetype colon = display.lastIndexOf(':');
  // Searching from the last colon keeps dots in a host name out of it: "box.lan:1.2" gives 2,
  // while "box.lan:1" gives 0.
  const qsizetype dot = display.indexOf('.', colon < 0 ? 0 : colon);
  if (dot < 0) return 0;
  bool ok = false;
  const int screen = display.mid(dot + 1).toInt(&ok);
  return ok ? screen : 0;
}

}  // namespace

bool windowSystemBlendsTranslucency() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) return true;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr) return true;
  const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(displayScreenNumber());
  const xcb_intern_atom_cookie_t atomCookie =
      xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData());
  // XCB allocates replies with malloc, so they must be released with free, not delete.
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(connection, atomCookie, nullptr), &std::free);
  if (!atom) return true;
  const xcb_get_selection_owner_cookie_t ownerCookie = xcb_get_selection_owner(connection, atom->atom);
  const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(connection, ownerCookie, nullptr), &std::free);
  return owner && owner->owner != XCB_NONE;
}

}  // namespace ostrel::platform
