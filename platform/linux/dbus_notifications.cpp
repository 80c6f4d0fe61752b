#include "platform/linux/dbus_notifications.h"

#include <QDBusError>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include "platform/linux/bus_probe.h"

namespace ostrel::platform {

NotificationsInterface::NotificationsInterface(const QDBusConnection& connection, QObject* parent)
    : QDBusAbstractInterface(QString::fromLatin1(kNotificationsService), QString::fromLatin1(kNotificationsPath),
                             kNotificationsService, connection, parent) {}

// What the connecting thread hands over: the interface, or why there is none.
struct DBusNotifications::Opened {
  std::unique_ptr<NotificationsInterface> interface;
  std::string failure;
};

DBusNotifications::DBusNotifications(std::function<QDBusConnection()> bus, QString appName)
    : bus_(std::move(bus)), appName_(std::move(appName)) {
  if (!bus_) {
    // QtDBus would wait for a silent bus without end, and every later
    // connection of the process (the system bus too) behind it.
    bus_ = [stopping = stopping_] {
      const std::string failure = probeBus(busAddress(BusKind::session), kBusProbeTimeout, stopping.get());
      if (!failure.empty()) {
        qWarning("no session bus for notifications: %s", failure.c_str());
        return QDBusConnection(QStringLiteral("ostrel-no-session-bus"));
      }
      return QDBusConnection::sessionBus();
    };
  }
}

DBusNotifications::~DBusNotifications() {
  stopping_->store(true);
  if (connector_) connector_->wait();
}

void DBusNotifications::initialize(TapCallback onTap) {
  onTap_ = std::move(onTap);
  // The connection under way serves.
  if (connecting_) return;
  // A new connection after a failure: the old interface may be on a dead bus.
  interface_.reset();
  failure_.reset();
  connectOffThread();
}

void DBusNotifications::connectOffThread() {
  connecting_ = true;
  if (connector_) connector_->wait();  // ended: it reported
  auto opened = std::make_shared<Opened>();
  QThread* uiThread = thread();
  // The interface is made there too: it asks the bus who owns the name.
  connector_.reset(QThread::create([this, opened, uiThread, bus = bus_] {
    const QDBusConnection connection = bus();
    if (!connection.isConnected()) {
      const QString why = connection.lastError().message();
      opened->failure = why.isEmpty() ? std::string("the session bus does not answer") : why.toStdString();
      return;
    }
    auto made = std::make_unique<NotificationsInterface>(connection);
    // Connected here, so the bus's match rules are set here too; the
    // receiver lives on the UI thread, where the handlers run.
    connect(made.get(), &NotificationsInterface::ActionInvoked, this, [this](uint id, const QString&) {
      auto it = payloads_.find(id);
      if (it == payloads_.end() || !onTap_) return;
      const std::string payload = it->second;
      onTap_(payload);
    });
    connect(made.get(), &NotificationsInterface::NotificationClosed, this, [this](uint id, uint) {
      for (auto it = serverIds_.begin(); it != serverIds_.end(); ++it) {
        if (it->second != id) continue;
        serverIds_.erase(it);
        break;
      }
      payloads_.erase(id);
    });
    made->moveToThread(uiThread);
    opened->interface = std::move(made);
  }));
  connect(connector_.get(), &QThread::finished, this, [this, opened] { onOpened(opened); });
  connector_->start();
}

void DBusNotifications::onOpened(const std::shared_ptr<Opened>& opened) {
  connecting_ = false;
  interface_ = std::move(opened->interface);
  if (!interface_) failure_ = opened->failure;
  std::vector<Waiting> waiting = std::move(waiting_);
  waiting_.clear();
  for (Waiting& w : waiting) showNow(w.id, w.title, w.body, w.payload, std::move(w.done));
}

void DBusNotifications::show(int id, const std::string& title, const std::string& body, const std::string& payload,
                             ShowDone done) {
  if (!interface_ && !failure_ && !connecting_) connectOffThread();
  if (connecting_) {
    waiting_.push_back({id, title, body, payload, std::move(done)});
    return;
  }
  showNow(id, title, body, payload, std::move(done));
}

void DBusNotifications::showNow(int id, const std::string& title, const std::string& body, const std::string& payload,
                                ShowDone done) {
  if (!interface_) {
    done(failure_.value_or("no session bus"));
    return;
  }
  const auto replaced = serverIds_.find(id);
  const uint replaces = replaced == serverIds_.end() ? 0u : replaced->second;
  // Servers may read the body as markup; names in it come from peers.
  const QString escaped = QString::fromStdString(body).toHtmlEscaped();
  const QDBusPendingCall call = interface_->asyncCall(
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
  // One still waiting for the bus is simply not shown.
  std::erase_if(waiting_, [id](const Waiting& w) { return w.id == id; });
  const auto it = serverIds_.find(id);
  if (it == serverIds_.end()) return;
  if (interface_) interface_->asyncCall(QStringLiteral("CloseNotification"), it->second);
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
