#pragma once

// Desktop notifications over org.freedesktop.Notifications (QtDBus). A click
// on a notification (its "default" action) reaches the tap callback with the
// payload it was shown with. Nothing is asked of the bus before the first use,
// and nothing on the calling thread: the bus is reached on a thread of its own
// (a bus can accept a connection and never answer), and what is shown
// meanwhile waits for it.

#include <QDBusAbstractInterface>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
  // On the session bus, once it has answered, unless another connection is
  // given (tests). `bus` is called on a thread of its own.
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
  struct Waiting {
    int id;
    std::string title;
    std::string body;
    std::string payload;
    ShowDone done;
  };
  struct Opened;

  void connectOffThread();
  void onOpened(const std::shared_ptr<Opened>& opened);
  void showNow(int id, const std::string& title, const std::string& body, const std::string& payload, ShowDone done);
  void forget(int id);

  std::function<QDBusConnection()> bus_;
  QString appName_;
  // Set when this goes: the default bus's probe stops waiting.
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<QThread> connector_;
  bool connecting_ = false;
  std::unique_ptr<NotificationsInterface> interface_;
  // Why the last connection failed; shows fail with it until the next initialize.
  std::optional<std::string> failure_;
  std::vector<Waiting> waiting_;
  TapCallback onTap_;
  std::map<int, uint> serverIds_;         // our id -> the server's
  std::map<uint, std::string> payloads_;  // the server's id -> payload
};

}  // namespace ostrel::platform
