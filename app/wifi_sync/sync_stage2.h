#pragma once

// The Wi-Fi sync screen's second stage: the paired host, then one row per
// vault of either device, keyed by vault id, with the direction a sync takes,
// its state and the button that starts or cancels it.

#include <QDateTime>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/sync/vault_sync_completion_batch.h"

namespace ostrel {

class AppLocalizations;

enum class WifiVaultSyncDirection { both, toRemote, toLocal };

struct WifiSyncStage2Params {
  QString peerHost;
  std::map<std::string, std::string> localVaults;  // vault id -> display name
  std::map<std::string, std::string> peerVaults;
  std::map<std::string, VaultSyncStatus> statuses;
  std::map<std::string, QDateTime> lastSync;
  std::set<std::string> declinedByPeer;
  std::function<bool(const std::string& vaultId)> canSyncVault;
  std::function<void(const std::string& vaultId)> onStart;
  std::function<void(const std::string& vaultId)> onCancel;
  // Ends the pairing with the peer.
  std::function<void()> onDisconnect;
};

class WifiSyncStage2 : public QWidget {
  Q_OBJECT
 public:
  explicit WifiSyncStage2(WifiSyncStage2Params params, QWidget* parent = nullptr);

  static WifiVaultSyncDirection directionFor(const WifiSyncStage2Params& params, const std::string& vaultId);
  static QString directionLabel(const AppLocalizations& texts, WifiVaultSyncDirection direction);
  static std::optional<QString> resultFooter(const AppLocalizations& texts, VaultSyncStatus status,
                                             const std::optional<QDateTime>& lastSync, bool declinedByPeer = false);

  // The row of a vault, for tests ("wifiVaultRow_<id>").
  QWidget* row(const std::string& vaultId) const;

 private:
  QWidget* buildRow(const std::string& vaultId);

  WifiSyncStage2Params params_;
};

}  // namespace ostrel
