#include "platform/linux/dbus_notifications.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace ostrel::platform {

NotificationsInterface::NotificationsInterface(const QDBusConnection& connection, QObject* parent)
    : QDBusAbstractInterface(QString::fromLatin1(kNotificationsService), QString::fromLatin1(kNotificationsPath),
                             kNotificationsService, connection, parent) {}

DBusNotifications::DBusNotifications(std::function<QDBusConnection()> bus, QString appName)
    : bus_(std::move(bus)), appName_(std::move(appName)) {
  if (!bus_) bus_ = [] { return QDBusConnection::sessionBus(); };
}

DBusNotifications::~DBusNotifications() = default;

NotificationsInterface& DBusNotifications::interface() {
  if (!interface_) {
    interface_ = std::make_unique<NotificationsInterface>(bus_());
    connect(interface_.get(), &NotificationsInterface::ActionInvoked, this, [this](uint id, const QString&) {
      auto it = payloads_.find(id);
      if (it == payloads_.end() || !onTap_) return;
      const std::string payload = it->second;
      onTap_(payload);
    });
    connect(interface_.get(), &NotificationsInterface::NotificationClosed, this, [this](uint id, uint) {
      for (auto it = serverIds_.begin(); it != serverIds_.end(); ++it) {
        if (it->second != id) continue;
        serverIds_.erase(it);
        break;
      }
      payloads_.erase(id);
    });
  }
  return *interface_;
}

void DBusNotifications::initialize(TapCallback onTap) {
  onTap_ = std::move(onTap);
  // A new connection after a failure: the old interface may be on a dead bus.
  interface_.reset();
  interface();
}

void DBusNotifications::show(int id, const std::string& title, const std::string& body, const std::string& payload,
                             ShowDone done) {
  NotificationsInterface& notifications = interface();
  const auto replaced = serverIds_.find(id);
  const uint replaces = replaced == serverIds_.end() ? 0u : replaced->second;
  // Servers may read the body as markup; names in it come from peers.
  const QString escaped = QString::fromStdString(body).toHtmlEscaped();
  const QDBusPendingCall call = notifications.asyncCall(
      QStringLiteral("Notify"), appName_, replaces, QString(), QString::fromStdString(title), escaped,
      QStringList{QStringLiteral("default"), QStringLiteral("Open")}, QVariantMap(), int(-1));
  auto* watcher = new QDBusPendingCallWatcher(call, this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, id, payload, done, watcher] {
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError()) {
      done(reply.error().message().toStdString());
      return;
    }
    forget(id);
    serverIds_[id] = reply.value();
    payloads_[reply.value()] = payload;
    done(std::nullopt);
  });
}

void DBusNotifications::cancel(int id) {
  const auto it = serverIds_.find(id);
  if (it == serverIds_.end()) return;
  interface().asyncCall(QStringLiteral("CloseNotification"), it->second);
  forget(id);
}

void DBusNotifications::forget(int id) {
  const auto it = serverIds_.find(id);
  if (it == serverIds_.end()) return;
  payloads_.erase(it->second);
  serverIds_.erase(it);
}

}  // namespace ostrel::platform

#include "moc_dbus_notifications.cpp"
