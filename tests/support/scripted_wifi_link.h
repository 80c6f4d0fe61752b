#pragma once

// A Wi-Fi sync link whose network, peer and exchanges a test scripts: every
// call is recorded, and a discovery or pairing can be held open until the
// test completes it.

#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ui/navigation/pending_result.h"
#include "app/wifi_sync/wifi_sync_link.h"

namespace ostrel::testing {

struct ScriptedWifiLink final : WifiSyncLink {
  // ---- the script ----
  std::optional<LanInterfaceInfo> interface =
      LanInterfaceInfo{"192.168.1.10", "192.168.1", LanInterfaceKind::wifiClient};
  LanAddressSet addresses{"192.168.1.10"};
  // Hosts a name lookup says are this device.
  std::set<QString> selfNames;
  bool mdns = true;
  bool holdMdnsAnswer = false;  // whether mDNS answers is told later (answerMdns)
  std::vector<std::function<void()>> mdnsSettled;
  // A held detection or search completes when the test says so.
  bool holdDetection = false;
  PendingResult detection;
  bool holdDiscovery = false;
  PendingResult discovery;
  std::optional<QString> discovered;
  // Pairing: the answer for each host (unreachable when none), optionally
  // held after the waiting notice.
  std::map<QString, WifiPairResult> peers;
  std::set<QString> holdPairing;
  std::map<QString, PendingResult> pairings;
  std::map<std::string, std::string> local;
  std::map<std::string, std::string> remoteList;
  bool listFails = false;
  std::set<std::string> notSyncable;

  // ---- what happened ----
  int advertisingStarts = 0;
  int advertisingStops = 0;
  bool advertising = false;
  int attaches = 0;
  int detaches = 0;
  bool attached = false;
  std::string attachedAddress;
  WifiSyncScreenHandlers handlers;
  bool firstConnectionCleared = false;
  // Whether the server would report the next first connection, as the real
  // one does: once, then not until it is set again.
  bool firstConnectionArmed = false;
  int firstConnectionRearms = 0;
  std::vector<QString> expectedContacts;
  int discoveries = 0;
  int discoveryAborts = 0;
  std::vector<QString> paired;
  std::vector<QString> cancelledPairings;
  int stopSyncs = 0;
  int exchangesStarted = 0;
  int exchangesDisposed = 0;
  bool exchanges = false;
  WifiExchangeCallbacks callbacks;
  std::map<std::string, std::string> remoteVaults;
  std::vector<std::string> started;
  std::vector<std::string> cancelled;
  int rescans = 0;

  QCoro::Task<std::optional<LanInterfaceInfo>> detectInterface() override {
    if (holdDetection) co_await detection;
    // Copies: QCoro's return_value moves from any non-const lvalue, and the
    // script's answers must stay for the next call.
    co_return std::optional<LanInterfaceInfo>(interface);
  }
  LanAddressSet localAddresses() override { return addresses; }
  bool mdnsAvailable() override { return mdns; }
  void whenMdnsSettled(std::function<void()> settled) override {
    if (!holdMdnsAnswer) return settled();
    mdnsSettled.push_back(std::move(settled));
  }
  // The daemon's late answer: `available` from now on, told to who waited.
  void answerMdns(bool available) {
    mdns = available;
    for (const auto& settled : std::exchange(mdnsSettled, {})) settled();
  }
  void startAdvertising() override {
    ++advertisingStarts;
    advertising = true;
  }
  void stopAdvertising() override {
    ++advertisingStops;
    advertising = false;
  }
  QCoro::Task<bool> isSelf(QString host, LanAddressSet own) override {
    co_return own.contains(host.toStdString()) || selfNames.contains(host);
  }
  std::map<std::string, std::string> localVaults() const override { return local; }
  void rescanLocalVaults(std::function<void()> done) override {
    ++rescans;
    if (done) done();
  }
  void attach(const LanInterfaceInfo& on, WifiSyncScreenHandlers given) override {
    ++attaches;
    attached = true;
    attachedAddress = on.address;
    handlers = std::move(given);
    firstConnectionCleared = false;
    firstConnectionArmed = true;
  }
  void detach() override {
    ++detaches;
    attached = false;
  }
  void clearFirstConnection() override {
    firstConnectionCleared = true;
    firstConnectionArmed = false;
  }
  void rearmFirstConnection() override {
    ++firstConnectionRearms;
    if (attached) firstConnectionArmed = true;
  }
  void expectContact(const QString& host) override { expectedContacts.push_back(host); }
  // A hello from that host reaches this device's server: reported when the
  // first connection is armed. True when it was.
  bool helloFrom(const QString& host) {
    if (!attached || !firstConnectionArmed || !handlers.onFirstConnection) return false;
    firstConnectionArmed = false;
    handlers.onFirstConnection(host);
    return true;
  }
  QCoro::Task<std::optional<QString>> discover(LanInterfaceInfo) override {
    ++discoveries;
    if (holdDiscovery) {
      discovery = PendingResult();
      co_await discovery;
    }
    co_return std::optional<QString>(discovered);
  }
  void abortDiscovery() override {
    ++discoveryAborts;
    if (holdDiscovery) discovery.complete(std::nullopt);
  }
  QCoro::Task<WifiPairResult> pair(QString host, QWidget*, std::function<void()> onWaiting) override {
    paired.push_back(host);
    if (holdPairing.contains(host)) {
      if (onWaiting) onWaiting();
      PendingResult pending;
      pairings[host] = pending;
      co_await pending;
    }
    const auto it = peers.find(host);
    co_return it == peers.end() ? WifiPairResult{} : it->second;
  }
  // A held pairing given up ends as declined, as the real link's does.
  void cancelPairing(const QString& host) override {
    cancelledPairings.push_back(host);
    const auto it = pairings.find(host);
    if (it == pairings.end()) return;
    peers[host] = {WifiPairResult::Outcome::declined, {}};
    it->second.complete(std::nullopt);
  }
  QCoro::Task<std::map<std::string, std::string>> listVaults() override {
    if (listFails) throw std::runtime_error("peer gone");
    co_return std::map<std::string, std::string>(remoteList);
  }
  void stopSync() override { ++stopSyncs; }
  void startExchanges(std::map<std::string, std::string> vaults, WifiExchangeCallbacks given) override {
    ++exchangesStarted;
    exchanges = true;
    remoteVaults = std::move(vaults);
    callbacks = std::move(given);
  }
  bool hasExchanges() const override { return exchanges; }
  void setRemoteVaults(std::map<std::string, std::string> vaults) override { remoteVaults = std::move(vaults); }
  bool canSyncVault(const std::string& vaultId) const override { return !notSyncable.contains(vaultId); }
  QCoro::Task<> startSync(std::string vaultId, QWidget*) override {
    started.push_back(std::move(vaultId));
    co_return;
  }
  QCoro::Task<> cancelVaultSync(std::string vaultId) override {
    cancelled.push_back(std::move(vaultId));
    co_return;
  }
  void disposeExchanges() override {
    if (exchanges) ++exchangesDisposed;
    exchanges = false;
  }

  static WifiPairResult pairedWith(std::map<std::string, std::string> vaults) {
    return {WifiPairResult::Outcome::paired, std::move(vaults)};
  }
};

}  // namespace ostrel::testing
