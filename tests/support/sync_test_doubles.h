#pragma once

// Stand-ins for the sync services' neighbours: an invitation dialog the test
// answers, trusted devices held in memory, and a device on the test
// signalling server that sends sync requests by hand.

#include <QCoro/QCoroTask>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/signaling/socket_io_client.h"
#include "app/signaling/sync_incoming_request_coordinator.h"
#include "app/signaling/sync_peer_trust.h"
#include "app/ui/navigation/pending_result.h"
#include "tests/support/qt_wait.h"

namespace ostrel::testing {

class ScriptedInviteDialogs : public SyncInviteDialogs {
 public:
  bool canShow() const override { return showable; }
  QCoro::Task<std::optional<bool>> show(QString displayName) override {
    shown.push_back(displayName);
    current_ = PendingResult();
    open_ = true;
    const PendingResult result = current_;
    const std::optional<QVariant> value = co_await result;
    co_return resultAs<bool>(value);
  }
  bool isShowing() const override { return open_; }
  void close() override { answer(std::nullopt); }

  // The user presses Accept (true) or Decline (false); none closes it unanswered.
  void answer(std::optional<bool> choice) {
    if (!open_) return;
    open_ = false;
    current_.complete(choice ? std::optional<QVariant>(*choice) : std::nullopt);
  }
  // The dialog goes without telling anybody (a pop from elsewhere).
  void vanish() { open_ = false; }

  bool showable = true;
  std::vector<QString> shown;

 private:
  PendingResult current_;
  bool open_ = false;
};

// Trusted devices by (fingerprint, device id), this device's id, and a gate
// that holds trust answers back until the test opens it.
struct FakeTrustState {
  std::optional<std::string> deviceId = "device-A";
  std::map<std::pair<std::string, std::string>, std::string> trusted;
  bool holdAnswers = false;
  PendingResult gate;

  void trust(std::string fingerprint, std::string peerDeviceId, std::string name) {
    trusted[{std::move(fingerprint), std::move(peerDeviceId)}] = std::move(name);
  }
  void release() {
    holdAnswers = false;
    gate.complete(true);
  }
};

// QCoro's co_return moves from what it is given: answer with copies.
inline QCoro::Task<std::optional<std::string>> fakeDeviceId(std::shared_ptr<FakeTrustState> state) {
  std::optional<std::string> id = state->deviceId;
  co_return id;
}
inline QCoro::Task<bool> fakeFingerprintTrusted(std::shared_ptr<FakeTrustState> state, std::string fingerprint) {
  if (state->holdAnswers) co_await PendingResult(state->gate);
  for (const auto& [key, name] : state->trusted)
    if (key.first == fingerprint) co_return true;
  co_return false;
}
inline QCoro::Task<std::optional<std::string>> fakeTrustedName(std::shared_ptr<FakeTrustState> state,
                                                               std::string fingerprint, std::string deviceId) {
  if (state->holdAnswers) co_await PendingResult(state->gate);
  auto it = state->trusted.find({fingerprint, deviceId});
  if (it == state->trusted.end()) co_return std::nullopt;
  std::optional<std::string> name = it->second;
  co_return name;
}

inline SyncPeerTrust fakeTrust(std::shared_ptr<FakeTrustState> state) {
  return {[state] { return fakeDeviceId(state); },
          [state](std::string fingerprint) { return fakeFingerprintTrusted(state, std::move(fingerprint)); },
          [state](std::string fingerprint, std::string deviceId) {
            return fakeTrustedName(state, std::move(fingerprint), std::move(deviceId));
          }};
}

// A device that sends sync requests and availability queries through the
// test server by hand, and records what comes back.
class RequestingDevice {
 public:
  explicit RequestingDevice(const QString& url, std::string ownDeviceId = "device-B",
                            std::string ownFingerprint = "fp-B", std::string ownName = "B's laptop")
      : socket(QUrl(url)),
        deviceId(std::move(ownDeviceId)),
        fingerprint(std::move(ownFingerprint)),
        name(std::move(ownName)) {
    socket.on("sync_request_declined", [this](const SocketIoClient::Args& args, const auto&) {
      const auto& answer = args.at(0).as_object();
      const auto* reason = answer.if_contains("reason");
      declined.emplace_back(requestIdKey(answer.at("requestId")),
                            reason && reason->is_string() ? std::string(reason->as_string()) : std::string("(none)"));
    });
    socket.on("check_availability_result", [this](const SocketIoClient::Args& args, const auto&) {
      const auto& answer = args.at(0).as_object();
      available.emplace_back(requestIdKey(answer.at("requestId")), std::string(answer.at("deviceId").as_string()));
    });
  }

  bool connect() {
    socket.connectToServer();
    return waitUntil([this] { return socket.isConnected(); });
  }

  void requestSync(const boost::json::value& requestId, const std::string& target = "device-A") {
    socket.emitEvent("sync_request", {boost::json::object{{"targetDeviceId", target},
                                                          {"requestId", requestId},
                                                          {"requesterDeviceId", deviceId},
                                                          {"requesterDeviceName", name},
                                                          {"requesterFingerprint", fingerprint}}});
  }
  void cancel(const boost::json::value& requestId) {
    socket.emitEvent("sync_request_cancel", {boost::json::object{{"requestId", requestId}}});
  }
  void askAvailability(const boost::json::value& requestId, std::vector<std::string> targets) {
    boost::json::array ids;
    for (auto& t : targets) ids.emplace_back(t);
    socket.emitEvent(
        "check_availability_query",
        {boost::json::object{{"targetDeviceIds", ids}, {"fingerprint", fingerprint}, {"requestId", requestId}}});
  }

  SocketIoClient socket;
  std::string deviceId;
  std::string fingerprint;
  std::string name;
  std::vector<std::pair<std::string, std::string>> declined;   // request id, reason
  std::vector<std::pair<std::string, std::string>> available;  // request id, device id
};

}  // namespace ostrel::testing
