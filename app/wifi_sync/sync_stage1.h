#pragma once

// The Wi-Fi sync screen's first stage: finds the other device (a search, a
// typed or scanned address, the initial host, or the other device reaching
// this one first), pairs with it, and reports it once. After that nothing
// in the stage acts again.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "core/sync/lan_interfaces.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace ostrel {

class WifiSyncLink;

class WifiSyncStage1 : public QWidget {
  Q_OBJECT
 public:
  using FoundCallback = std::function<void(QString host, std::map<std::string, std::string> vaults)>;
  // Called once the interface detection has finished.
  using PreparedCallback = std::function<void(const std::optional<LanInterfaceInfo>& interface)>;

  WifiSyncStage1(std::shared_ptr<WifiSyncLink> link, FoundCallback onFound, PreparedCallback onPrepared,
                 QString initialPeerHost, QWidget* parent = nullptr);
  ~WifiSyncStage1() override;

  // The actions of the stage's controls.
  QCoro::Task<> startSearch();
  QCoro::Task<> connectManual();
  QCoro::Task<> scanPeerQr();
  QCoro::Task<> showThisDeviceQr();

  // Pairs with the host; true when it completed the stage.
  QCoro::Task<bool> connectToPeer(QString host, bool fromManualEntry = false);
  // The first request another device sent to this device's server.
  void handleIncomingPeerConnection(const QString& remoteAddress);
  // While an embedded screen is hidden: no search, no announcement.
  void pause();
  void resume();

  bool isPrepared() const { return prepared_; }
  bool isCompleted() const { return completed_; }
  bool isSearching() const { return searching_; }
  bool isConnecting() const { return connecting_; }
  // The device that reached this one first, while it is being answered.
  const std::optional<QString>& callingBack() const { return callingBack_; }
  const std::optional<LanInterfaceInfo>& interface() const { return interface_; }
  const std::optional<QString>& prefix() const { return prefix_; }
  const LanAddressSet& ownAddresses() const { return ownAddresses_; }
  QLineEdit* suffixField() const { return suffixField_; }
  QString manualError() const;
  QString searchMessage() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QCoro::Task<> prepare();
  // Pairs with the device that reached this one first; the contact is armed
  // again when that ends without a peer.
  QCoro::Task<> answerContact(QString remoteAddress);
  void completeWithResult(const QString& host, std::map<std::string, std::string> vaults);
  void abortDiscovery();
  void dismissQrSheetIfOpen();
  // The address typed after the prefix, when it is a usable one.
  std::optional<QString> manualPeerIp() const;
  void setManualError(const QString& text);
  void setSearchMessage(const QString& text);
  void setWaiting(bool waiting);
  void buildUi();
  void refresh();
  void retranslate();
  bool shown() const;

  std::shared_ptr<WifiSyncLink> link_;
  FoundCallback onFound_;
  PreparedCallback onPrepared_;
  QString initialPeerHost_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  std::optional<LanInterfaceInfo> interface_;
  LanAddressSet ownAddresses_;
  bool prepared_ = false;
  bool discovering_ = false;
  bool advertising_ = false;
  bool paused_ = false;
  bool searching_ = false;
  bool completed_ = false;
  bool connecting_ = false;
  int pairing_ = 0;
  std::optional<QString> callingBack_;
  // Hosts being paired with: the search's find and the same device's own
  // contact can name one host at once, and its owner is asked only once.
  std::set<QString> pairingHosts_;
  std::optional<QString> prefix_;
  QPointer<QWidget> qrSheet_;
  bool qrSheetOpen_ = false;

  QLabel* ownAddress_ = nullptr;
  QLabel* waiting_ = nullptr;
  QWidget* callBack_ = nullptr;
  QLabel* callBackText_ = nullptr;
  QPushButton* cancelCallBack_ = nullptr;
  QLabel* noAvahi_ = nullptr;
  QPushButton* search_ = nullptr;
  QWidget* searchRing_ = nullptr;
  QWidget* connectRing_ = nullptr;
  QLabel* searchMessage_ = nullptr;
  QLabel* noPrefix_ = nullptr;
  QWidget* suffixRow_ = nullptr;
  QLabel* prefixLabel_ = nullptr;
  QLineEdit* suffixField_ = nullptr;
  QLabel* manualError_ = nullptr;
  QPushButton* connect_ = nullptr;
  QPushButton* showQr_ = nullptr;
  QPushButton* scanQr_ = nullptr;
  // The labels whose text never changes but with the language.
  std::vector<std::pair<QLabel*, QString (AppLocalizations::*)() const>> fixedTexts_;
};

}  // namespace ostrel
