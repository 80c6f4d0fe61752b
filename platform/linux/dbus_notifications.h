#pragma once

// Desktop notifications over org.freedesktop.Notifications (QtDBus). A click
// on a notification (its "default" action) reaches the tap callback with the
// payload it was shown with. Nothing is asked of the bus before the first use.

#include <QDBusAbstractInterface>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>

#include "platform/api/local_notifications.h"

namespace ostrel::platform {

inline constexpr const char* kNotificationsService = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";

// The server's signals as Qt signals (QDBusAbstractInterface relays the D-Bus
// signals whose names match).
class NotificationsInterface : public QDBusAbstractInterface {
  Q_OBJECT
 public:
  explicit NotificationsInterface(const QDBusConnection& connection, QObject* parent = nullptr);

 signals:
  void ActionInvoked(uint id, const QString& actionKey);
  void NotificationClosed(uint id, uint reason);
};

class DBusNotifications : public QObject, public LocalNotifications {
  Q_OBJECT
 public:
  // On the session bus unless another connection is given (tests).
  explicit DBusNotifications(std::function<QDBusConnection()> bus = {},
                             QString appName = QStringLiteral("Ostrel Vault"));
  ~DBusNotifications() override;

  void initialize(TapCallback onTap) override;
  // The desktop asks for no permission.
  void requestPermission() override {}
  void show(int id, const std::string& title, const std::string& body, const std::string& payload,
            ShowDone done) override;
  void cancel(int id) override;

 private:
  NotificationsInterface& interface();
  void forget(int id);

  std::function<QDBusConnection()> bus_;
  QString appName_;
  std::unique_ptr<NotificationsInterface> interface_;
  TapCallback onTap_;
  std::map<int, uint> serverIds_;         // our id -> the server's
  std::map<uint, std::string> payloads_;  // the server's id -> payload
};

}  // namespace ostrel::platform
