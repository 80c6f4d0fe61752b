/*
 * Keeps a list of the trusted devices the signalling server reports as online, and answers the
 * same question about this device. refresh() reads the trusted ids on a worker and sends them to
 * the server; onResult() replaces the list with the reply. onQuery() goes the other way and
 * replies only when the asker's fingerprint belongs to a trusted device. Timers and replies are
 * matched by checkSeq_, sockets by the server's generation(), and a coroutine that resumes tests
 * alive_ before it touches a member. Changes of state reach the view through notify().
 */
#include "app/p2p_sync/p2p_device_availability.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <optional>

#include "app/p2p_sync/p2p_server_connection.h"
#include "app/p2p_sync/signaling_payload.h"
#include "app/utils/worker_task.h"

namespace ostrel {
namespace {

qint64 availabilityNowMs() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace

P2pDeviceAvailability::P2pDeviceAvailability(Dependencies dependencies, QObject* parent)
    : QObject(parent), d_(std::move(dependencies)) {}

void P2pDeviceAvailability::notify() {
  if (d_.changed) d_.changed();
}

QString P2pDeviceAvailability::deviceName(const QString& id) const {
  const auto it = deviceNames_.find(id);
  return it == deviceNames_.end() ? id : it->second;
}

// lastCheckAtMs_ is empty until a first question has gone out, so that one need not wait. With a
// spacing of 5000, a question sent at 10000 allows the next from 15000, provided checking_ has
// been cleared by then.
bool P2pDeviceAvailability::canRefresh() const {
  if (!d_.server || !d_.server->isConnected() || checking_) return false;
  return !lastCheckAtMs_ || availabilityNowMs() - *lastCheckAtMs_ >= d_.spacing.count();
}

// Raising checkSeq_ disarms the timers still pending for the old question. lastCheckAtMs_ stays,
// so the spacing holds across a forget, and changed is not called from here.
void P2pDeviceAvailability::forget() {
  deviceIds_.clear();
  deviceNames_.clear();
  checking_ = false;
  ++checkSeq_;
}

void P2pDeviceAvailability::dropDevice(const QString& id) {
  if (std::erase(deviceIds_, id) > 0) notify();
}

QCoro::Task<> P2pDeviceAvailability::refresh(bool pressed) {
  const std::shared_ptr<const DeviceIdentity> identity = d_.identity ? d_.identity() : nullptr;
  if (!canRefresh() || !d_.trust || !d_.serverStored || !d_.serverStored()) co_return;
  if (!identity) {
    if (pressed && d_.cannotCheck) d_.cannotCheck(P2pAvailabilityProblem::identityMissing);
    co_return;
  }
  // The object may be destroyed while the worker runs. alive_ goes with it, so the weak pointer
  // tells the resumed coroutine whether members may still be read.
  const std::weak_ptr<bool> alive = alive_;
  // Kept set while the trusted devices load, so that no second check starts,
  // and shown at once: a slow key store must not leave a Refresh that looks
  // usable and does nothing. The spacing counts only once something is asked.
  checking_ = true;
  checkShownAtMs_ = availabilityNowMs();
  notify();
  TrustManager* trust = d_.trust;
  // Runs on a worker, so it captures the manager's pointer and not this. A throw becomes nullopt,
  // which keeps an unreadable store apart from an empty list.
  auto load = [trust]() -> std::optional<std::vector<TrustedDevice>> {
    try {
      return trust->getTrustedDevices();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  P2pServerConnection* server = d_.server;
  // Taken before the wait, to notice afterwards whether the socket was replaced in the meantime.
  const int generation = server->generation();
  const std::optional<std::vector<TrustedDevice>> loaded = co_await runOnWorker(std::move(load));
  if (alive.expired() || closed_) co_return;
  // Not "No trusted devices available" alone: the list is unknown.
  if (!loaded && pressed && d_.cannotCheck) d_.cannotCheck(P2pAvailabilityProblem::trustedDevicesUnreadable);
  const std::vector<TrustedDevice> devices = loaded.value_or(std::vector<TrustedDevice>{});
  if (generation != server->generation()) {
    // The ids were for the socket of then; the one in use is asked afresh.
    checking_ = false;
    notify();
    // Nothing was sent, so lastCheckAtMs_ is unchanged and the spacing does not hold this second
    // try back. checking_ must be cleared first, or canRefresh() would refuse it.
    if (server->isConnected()) refresh();
    co_return;
  }
  boost::json::array ids;
  for (const TrustedDevice& device : devices) {
    if (!device.isTrusted) continue;
    ids.push_back(boost::json::value(device.deviceId));
    // Names are kept for ids the server may list later; an id that is no longer trusted keeps its
    // name until forget().
    deviceNames_[QString::fromStdString(device.deviceId)] = QString::fromStdString(device.deviceName);
  }
  // With nobody to ask about, or no connection, the old list is emptied rather than left standing
  // as if it were current.
  if (ids.empty() || !server->isConnected()) {
    checking_ = false;
    deviceIds_.clear();
    notify();
    co_return;
  }
  lastCheckAtMs_ = availabilityNowMs();
  // The timeout below acts only while this number is current; a result or a forget() raises it and
  // so disarms the timer.
  const int seq = ++checkSeq_;
  armRefreshAfterSpacing();
  notify();
  server->emitEvent(QStringLiteral("check_availability"),
                    {{"targetDeviceIds", std::move(ids)}, {"fingerprint", identity->fingerprint}});
  const QPointer<P2pDeviceAvailability> self(this);
  // Giving up ends only the checking state: the devices listed by an earlier answer stay.
  QTimer::singleShot(d_.timeout, this, [self, seq] {
    if (!self || self->checkSeq_ != seq || !self->checking_) return;
    self->checking_ = false;
    self->notify();
  });
}

void P2pDeviceAvailability::armRefreshAfterSpacing() {
  // The view learns when "Refresh" may be pressed again; nothing else would
  // tell it once the result is in.
  const QPointer<P2pDeviceAvailability> self(this);
  QTimer::singleShot(d_.spacing, Qt::PreciseTimer, this, [self] {
    if (!self || self->closed_ || !self->lastCheckAtMs_) return;
    // The timer and the wall clock can disagree, and a later check may have moved lastCheckAtMs_.
    // If the clock shows 4990 of 5000 ms, a second timer waits the missing 10 ms, so that
    // canRefresh() is true when the view asks.
    const qint64 left = self->d_.spacing.count() - (availabilityNowMs() - *self->lastCheckAtMs_);
    if (left > 0) {
      QTimer::singleShot(std::chrono::milliseconds(left), Qt::PreciseTimer, self, [self] { self->notify(); });
      return;
    }
    self->notify();
  });
}

void P2pDeviceAvailability::onResult(const boost::json::value& payload) {
  // A new number disarms the timeout of the question and any earlier delayed end of checking.
  const int seq = ++checkSeq_;
  // The devices are listed at once; the check's line stays its short while.
  const qint64 left = checking_ ? d_.shownAtLeast.count() - (availabilityNowMs() - checkShownAtMs_) : qint64(0);
  if (left > 0) {
    const QPointer<P2pDeviceAvailability> self(this);
    QTimer::singleShot(std::chrono::milliseconds(left), Qt::PreciseTimer, this, [self, seq] {
      if (!self || self->checkSeq_ != seq || !self->checking_) return;
      self->checking_ = false;
      self->notify();
    });
  } else {
    checking_ = false;
  }
  // The reply replaces the list whole; a payload without a usable array leaves it empty.
  deviceIds_.clear();
  const std::shared_ptr<const DeviceIdentity> identity = d_.identity ? d_.identity() : nullptr;
  if (payload.is_object()) {
    const auto* list = payload.as_object().if_contains("availableDeviceIds");
    if (list && list->is_array()) {
      for (const boost::json::value& id : list->as_array()) {
        // An id that is not a string is kept as its JSON text, so the number 42 becomes "42".
        const QString text = id.is_string() ? QString::fromStdString(std::string(id.as_string()))
                                            : QString::fromStdString(boost::json::serialize(id));
        // This device is left out of its own list, should the server name it.
        if (identity && text.toStdString() == identity->deviceId) continue;
        deviceIds_.push_back(text);
      }
    }
  }
  notify();
}

// The payload is taken by value because it is read again after the wait on the worker. A refused
// question gets no reply at all, not even a negative one.
QCoro::Task<> P2pDeviceAvailability::onQuery(boost::json::value payload) {
  // Answered only to trusted askers, and not while busy with a peer.
  if (d_.refreshBusy) d_.refreshBusy();
  const std::shared_ptr<const DeviceIdentity> identity = d_.identity ? d_.identity() : nullptr;
  if (!payload.is_object() || !identity || !d_.trust || (d_.busy && d_.busy->isBusy()) || !d_.serverStored ||
      !d_.serverStored())
    co_return;
  const auto fingerprint = payloadText(payload, "fingerprint");
  const auto* targets = payload.as_object().if_contains("targetDeviceIds");
  if (!fingerprint || !targets || !targets->is_array()) co_return;
  bool asked = false;
  // The question must name this device among its targets; otherwise the trust store is not even
  // read.
  for (const boost::json::value& id : targets->as_array())
    if (id.is_string() && id.as_string() == identity->deviceId) asked = true;
  if (!asked) co_return;
  const std::weak_ptr<bool> alive = alive_;
  TrustManager* trust = d_.trust;
  const std::string wanted = fingerprint->toStdString();
  auto isTrusted = [trust, wanted] {
    for (const TrustedDevice& device : trust->getTrustedDevices())
      if (device.isTrusted && device.fingerprint == wanted) return true;
    return false;
  };
  P2pServerConnection* server = d_.server;
  const int generation = server->generation();
  const bool trusted = co_await runOnWorker(std::move(isTrusted));
  // The wait may have outlasted the socket or seen a peer connect, so both are tested again: an
  // answer belongs on the socket the question came by.
  if (alive.expired() || generation != server->generation() || !trusted || !server->hasSocket() ||
      (d_.busy && d_.busy->isBusy()))
    co_return;
  // The asker's requestId is echoed as it came, or sent as null when there was none.
  const auto* requestId = payload.as_object().if_contains("requestId");
  server->emitEvent(QStringLiteral("check_availability_response"),
                    {{"requestId", requestId ? *requestId : boost::json::value()}, {"deviceId", identity->deviceId}});
}

}  // namespace ostrel
