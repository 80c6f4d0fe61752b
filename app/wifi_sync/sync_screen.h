#pragma once

// "Sync vaults via Wi‑Fi": pairs this device with one other device on the
// local network (stage 1), then syncs vaults with it one by one (stage 2).
// It serves the peer through the program's one Wi-Fi server while it is
// attached, and tells the peer when it ends.

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/wifi_sync/wifi_sync_link.h"

class QVBoxLayout;

namespace ostrel {

class AppLogoScreenTitle;
class AppServices;
class WifiSyncStage1;
class WifiSyncStage2;

class SyncScreen : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    // A host to pair with at once (a scanned join code).
    std::optional<QString> initialPeerHost;
    // One of the shell's sections: the menu button in place of back.
    bool embedded = false;
    // Tests give their own; by default the program's link over its services.
    std::function<std::shared_ptr<WifiSyncLink>()> link;
    // How long a change of stage scales.
    std::chrono::milliseconds stageSwitch{200};
  };

  explicit SyncScreen(Options options, QWidget* parent = nullptr);
  ~SyncScreen() override;

  // Ends this screen's Wi-Fi sync once: tells the peer (unless it asked),
  // ends the exchanges, stops serving, and leaves a pushed screen. An
  // embedded screen starts over with a new stage 1.
  void cancelSync(bool notify = true);

  WifiSyncStage1* stage1() const;
  WifiSyncStage2* stage2() const;
  WifiSyncLink* link() const { return link_.get(); }
  const std::optional<QString>& peerHost() const { return peerHost_; }
  const std::map<std::string, VaultSyncStatus>& statuses() const { return statuses_; }
  const std::map<std::string, QDateTime>& lastSync() const { return lastSync_; }
  bool isCancelled() const { return cancelled_; }

  // Stage 2's actions.
  void startVaultSync(const std::string& vaultId);
  void cancelVaultSync(const std::string& vaultId);

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void retranslate();
  void buildUi();
  void startStage1();
  void otherDeviceFound(QString host, std::map<std::string, std::string> vaults);
  void onPrepared(const std::optional<LanInterfaceInfo>& interface);
  void attach();
  void onCoordinatorStatusChanged(const std::string& vaultId, VaultSyncStatus status);
  void onCoordinatorSyncFinished(const std::string& vaultId, bool success);
  QCoro::Task<> refreshVaultLists();
  void rebuildStage2();
  // A change of stage (not a rebuild of the same one) scales between them.
  void setContent(QWidget* content, bool switchingStage);
  // Tells the peer and ends the exchanges and the serving, once per pairing.
  void endSession(bool notify);
  // cancelSync, saying why when there is a reason to give.
  void endSync(bool notify, const std::optional<QString>& why);

  Options options_;
  std::shared_ptr<WifiSyncLink> link_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool built_ = false;
  std::optional<LanInterfaceInfo> interface_;
  bool attached_ = false;
  std::optional<QString> peerHost_;
  std::map<std::string, std::string> remoteVaults_;
  std::map<std::string, VaultSyncStatus> statuses_;
  std::map<std::string, QDateTime> lastSync_;
  // Vaults whose last exchange the peer's owner declined.
  std::set<std::string> declinedByPeer_;
  bool cancelled_ = false;
  bool stopSent_ = false;

  QVBoxLayout* content_ = nullptr;
  AppLogoScreenTitle* title_ = nullptr;
  // The stage shown; children of the screen.
  WifiSyncStage1* stage1_ = nullptr;
  WifiSyncStage2* stage2_ = nullptr;
};

// A scanned LAN join code: the screen on the root navigator, pairing with the
// code's host at once. Nothing for a code that does not parse.
QCoro::Task<> openLanSyncFromJoinQrPayload(AppServices* services, QString text);

}  // namespace ostrel
