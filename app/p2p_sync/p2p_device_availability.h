#pragma once

// Which trusted devices are online on a session's signalling server: asked
// at most every `spacing`, each question given up after `timeout`; and this
// device's answers to the same question from trusted devices, never while
// it is busy with a peer. UI thread only.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/signaling/p2p_session_busy.h"
#include "core/sync/trust_manager.h"

namespace ostrel {

class P2pServerConnection;

enum class P2pAvailabilityProblem { identityMissing, trustedDevicesUnreadable };

class P2pDeviceAvailability : public QObject {
 public:
  struct Dependencies {
    P2pServerConnection* server = nullptr;  // must outlive this
    TrustManager* trust = nullptr;          // reached on workers
    P2pSessionBusy* busy = nullptr;
    // The trusted devices' ids go only to a server the user stored.
    std::function<bool()> serverStored;
    std::function<std::shared_ptr<const DeviceIdentity>()> identity;
    // Brings the busy flags up to date before a question is answered.
    std::function<void()> refreshBusy;
    std::function<void()> changed;
    // A Refresh the user pressed that could ask nothing, and why.
    std::function<void(P2pAvailabilityProblem)> cannotCheck;
    std::chrono::milliseconds timeout{6'000};
    std::chrono::milliseconds spacing{5'000};
    // A check answered at once still shows as under way this long: a Refresh
    // whose answer changes nothing is seen to have looked.
    std::chrono::milliseconds shownAtLeast{800};
  };

  explicit P2pDeviceAvailability(Dependencies dependencies, QObject* parent = nullptr);

  const std::vector<QString>& deviceIds() const { return deviceIds_; }
  // The trusted name of a listed device; its id when none is known.
  QString deviceName(const QString& id) const;
  bool isChecking() const { return checking_; }
  bool canRefresh() const;

  // `pressed`: the user asked, and hears why when nothing can be asked.
  QCoro::Task<> refresh(bool pressed = false);
  void onResult(const boost::json::value& payload);
  QCoro::Task<> onQuery(boost::json::value payload);

  // The list was the server's that is left: nothing of it, nor of a question
  // asked there, stays.
  void forget();
  // The devices listed by the server as it was before an edit.
  void clearListed() { deviceIds_.clear(); }
  // The device is known to have gone (it left the session, or the server
  // could not reach it): it is no longer offered until a check lists it again.
  void dropDevice(const QString& id);
  // A question that will get no answer (another socket, a server error).
  void stopChecking() { checking_ = false; }
  void close() { closed_ = true; }

 private:
  void armRefreshAfterSpacing();
  void notify();

  Dependencies d_;
  std::vector<QString> deviceIds_;
  std::map<QString, QString> deviceNames_;
  bool checking_ = false;
  bool closed_ = false;
  int checkSeq_ = 0;
  std::optional<qint64> lastCheckAtMs_;
  qint64 checkShownAtMs_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostrel
