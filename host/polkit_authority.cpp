#include "host/polkit_authority.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMap>
#include <limits>

#include <unistd.h>

namespace ostrel::host {
namespace {

constexpr const char* kService = "org.freedesktop.PolicyKit1";
constexpr const char* kPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kInterface = "org.freedesktop.PolicyKit1.Authority";
constexpr uint kAllowUserInteraction = 1;

using Details = QMap<QString, QString>;

// polkit's subject: (kind, {key: variant}).
struct Subject {
  QString kind;
  QVariantMap details;
};

QDBusArgument& operator<<(QDBusArgument& argument, const Subject& subject) {
  argument.beginStructure();
  argument << subject.kind << subject.details;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Subject& subject) {
  argument.beginStructure();
  argument >> subject.kind >> subject.details;
  argument.endStructure();
  return argument;
}

// polkit's answer: (is authorised, is challenge, details).
struct AuthorizationResult {
  bool authorized = false;
  bool challenge = false;
  Details details;
};

QDBusArgument& operator<<(QDBusArgument& argument, const AuthorizationResult& result) {
  argument.beginStructure();
  argument << result.authorized << result.challenge << result.details;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, AuthorizationResult& result) {
  argument.beginStructure();
  argument >> result.authorized >> result.challenge >> result.details;
  argument.endStructure();
  return argument;
}

void registerTypes() {
  static const bool done = [] {
    qDBusRegisterMetaType<Details>();
    qDBusRegisterMetaType<Subject>();
    qDBusRegisterMetaType<AuthorizationResult>();
    return true;
  }();
  Q_UNUSED(done);
}

}  // namespace
}  // namespace ostrel::host

Q_DECLARE_METATYPE(ostrel::host::Subject)
Q_DECLARE_METATYPE(ostrel::host::AuthorizationResult)

namespace ostrel::host {

PolkitAuthority::PolkitAuthority(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
  registerTypes();
}

void PolkitAuthority::askAvailable(std::function<void(bool)> answer) {
  if (!bus_.isConnected()) {
    answer(false);
    return;
  }
  // Asked of the bus daemon, as QDBusConnectionInterface::isServiceRegistered
  // would, but without its blocking wait.
  QDBusMessage message =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                     QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
  message << QString::fromLatin1(kService);
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, kPolkitAvailabilityTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [answer = std::move(answer)](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusPendingReply<bool> reply = *w;
    if (reply.isError())
      qWarning("polkit's presence is unknown: %s %s", qPrintable(reply.error().name()),
               qPrintable(reply.error().message()));
    answer(!reply.isError() && reply.value());
  });
}

void PolkitAuthority::check(const QString& reason, std::function<void(OwnerCheckOutcome)> done) {
  // This process is the subject, so an agent registered for the session or
  // for the process takes the prompt; polkitd looks up its start time.
  const Subject subject{QStringLiteral("unix-process"),
                        {{QStringLiteral("pid"), QVariant::fromValue(quint32(QCoreApplication::applicationPid()))},
                         {QStringLiteral("start-time"), QVariant::fromValue(quint64(0))},
                         {QStringLiteral("uid"), QVariant::fromValue(qint32(::getuid()))}}};
  // polkit takes details only from root or the action's owner, so the reason
  // cannot travel: the agent shows the action's own message.
  Q_UNUSED(reason);
  const Details details;
  runningId_ = QStringLiteral("ostrel-%1-%2").arg(QCoreApplication::applicationPid()).arg(++next_);
  QDBusMessage message =
      QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                     QString::fromLatin1(kInterface), QStringLiteral("CheckAuthorization"));
  message << QVariant::fromValue(subject) << QString::fromLatin1(kPolkitUnlockAction) << QVariant::fromValue(details)
          << kAllowUserInteraction << runningId_;
  // The user may take their time: no D-Bus timeout.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, std::numeric_limits<int>::max()), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [done = std::move(done)](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusPendingReply<AuthorizationResult> reply = *w;
    if (reply.isError()) {
      // A cancelled check is a refusal; anything else (no such action, no
      // authority) means polkit cannot serve.
      const bool cancelled = reply.error().name() == QLatin1String("org.freedesktop.PolicyKit1.Error.Cancelled");
      if (!cancelled)
        qWarning("polkit cannot check: %s %s", qPrintable(reply.error().name()), qPrintable(reply.error().message()));
      done(cancelled ? OwnerCheckOutcome::refused : OwnerCheckOutcome::unavailable);
      return;
    }
    const AuthorizationResult result = reply.value();
    if (result.authorized)
      done(OwnerCheckOutcome::authorized);
    else if (result.challenge)
      done(OwnerCheckOutcome::unavailable);  // interaction was needed but no agent took it
    else
      done(OwnerCheckOutcome::refused);
  });
}

void PolkitAuthority::cancel() {
  if (runningId_.isEmpty()) return;
  QDBusMessage message =
      QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                     QString::fromLatin1(kInterface), QStringLiteral("CancelCheckAuthorization"));
  message << runningId_;
  bus_.asyncCall(message);
  runningId_.clear();
}

}  // namespace ostrel::host

#include "moc_polkit_authority.cpp"
