#pragma once

// The state of one running Wi-Fi vault exchange and the failure texts of the
// exchanges; shared by the two halves of the coordinator only.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/wifi_sync/wifi_vault_sync_coordinator.h"
#include "core/errors.h"
#include "core/sync/vault_sync_copies.h"

namespace ostrel {

namespace wifi_failure {
inline constexpr std::string_view kVaultNotFound = "Vault not found";
inline constexpr std::string_view kVaultNotFoundLocally = "Vault not found locally";
inline constexpr std::string_view kVaultNotFoundOnPeer = "Vault not found on peer";
inline constexpr std::string_view kPreparationCanceled = "Vault preparation canceled";
inline constexpr std::string_view kPeerRejectedStart = "Peer rejected sync start";
inline constexpr std::string_view kPayloadNotSent = "Failed to send vault payload";
inline constexpr std::string_view kPayloadNotSentToPeer = "Failed to send vault payload to peer";
inline constexpr std::string_view kTimedOutPeerVault = "Timed out waiting for peer vault";
inline constexpr std::string_view kTimedOutInitiatorVault = "Timed out waiting for initiator vault";
// A push or pull whose receiver never reports: no run waits for ever.
inline constexpr std::string_view kTimedOutPeerResult = "Timed out waiting for peer result";
inline constexpr std::string_view kPeerCopyNotMerged = "Merge failed";
inline constexpr std::string_view kMissingPassword = "Missing vault password";
inline constexpr std::string_view kRightsCancelled = "Cancelled: vault has access rights";
inline constexpr std::string_view kNotInstalled = "Vault could not be installed";
inline constexpr std::string_view kPeerFailed = "Sync failed on peer";
}  // namespace wifi_failure

// A run's failure, with the text the other side or the error callback gets.
class WifiVaultSyncCoordinator::ExchangeFailure : public Error {
 public:
  explicit ExchangeFailure(std::string_view text) : Error(std::string(text)) {}
};

// The exchange ended elsewhere (cancelled, settled, disposed): the run stops
// without a trace.
class WifiExchangeEnded : public Error {
 public:
  WifiExchangeEnded() : Error("exchange ended") {}
};

// After each wait: the coordinator must still be there and the exchange not ended.
inline void ensureWifiExchangeRunning(const std::shared_ptr<bool>& alive, bool ended) {
  if (!*alive || ended) throw WifiExchangeEnded();
}

// Whether the screen that asks is still shown.
inline bool isContextShown(const QPointer<QWidget>& context) { return context && context->isVisible(); }

struct DeleteLaterDeleter {
  void operator()(QObject* object) const {
    if (object != nullptr) object->deleteLater();
  }
};
using WifiTimerPtr = std::unique_ptr<QTimer, DeleteLaterDeleter>;

struct WifiVaultSyncCoordinator::Exchange {
  Exchange(std::string request, std::string vault, WifiVaultSyncMode exchangeMode, bool local)
      : requestId(std::move(request)), vaultId(std::move(vault)), mode(exchangeMode), initiatedLocally(local) {
    wake->setSingleShot(true);
    // Resumed from the timer's own slot, which touches nothing afterwards:
    // the run may end, and the exchange go, inside resume().
    QObject::connect(wake.get(), &QTimer::timeout, [this] {
      if (std::coroutine_handle<> run = std::exchange(waiter, nullptr)) run.resume();
    });
  }
  // A staging copy never outlives its exchange.
  ~Exchange() {
    wake->stop();
    wake->disconnect();
    dropPrepared();
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  void dropPrepared() {
    if (prepared) removeStagingFolder(prepared->stagingPath);
    prepared.reset();
  }
  // Wakes a run waiting for the peer's copy on the next turn of the loop.
  void wakeUp() {
    if (waiter) wake->start(0);
  }
  void end() {
    ended = true;
    if (deadline) deadline->stop();
    wakeUp();
  }

  struct PeerCopy {
    std::string serVault;
    std::string wrappedTransferKey;
  };

  const std::string requestId;
  const std::string vaultId;
  const WifiVaultSyncMode mode;
  const bool initiatedLocally;
  std::optional<PreparedVaultData> prepared;  // merge: this side's copy
  std::optional<PeerCopy> peerCopy;           // merge: the other side's
  std::optional<SecureBytes> pullPassword;    // initiator of a pull
  // The run waiting for the peer's copy, and what resumes it: the copy, the
  // end of the exchange or the time limit.
  std::coroutine_handle<> waiter;
  WifiTimerPtr wake{new QTimer};
  WifiTimerPtr deadline;
  bool ended = false;  // cleared, cancelled or disposed
  bool payloadSent = false;
  bool merging = false;    // this side's merge runs
  bool receiving = false;  // a pushed or pulled folder is being installed
};

// Suspends a run until the exchange wakes it or the limit passes; at once
// when the peer's copy is already there or the exchange has ended.
struct WifiPeerCopyWait {
  WifiVaultSyncCoordinator::Exchange* exchange;
  std::chrono::milliseconds limit;
  bool await_ready() const noexcept;
  void await_suspend(std::coroutine_handle<> run) noexcept;
  void await_resume() const noexcept {}
};

struct WifiVaultSyncCoordinator::PendingStart {
  std::string vaultId;
  std::optional<WifiSyncPayloadFields> payload;  // arrived while the owner decides
  bool withdrawn = false;
};

inline bool WifiPeerCopyWait::await_ready() const noexcept { return exchange->peerCopy || exchange->ended; }

inline void WifiPeerCopyWait::await_suspend(std::coroutine_handle<> run) noexcept {
  exchange->waiter = run;
  exchange->wake->start(limit);
}

}  // namespace ostrel
