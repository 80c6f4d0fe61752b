#pragma once

// The peer-to-peer session screen: the signalling server, the ways to meet a
// peer (a session code, a trusted device online), the session code with its
// join QR, the linked peer and the trust dialog. It shows a P2pSyncSession,
// made when the screen is first shown, and ends it when the screen goes.

#include <QPointer>
#include <QWidget>
#include <memory>

#include "app/p2p_sync/p2p_chat.h"
#include "app/p2p_sync/p2p_sync_session.h"
#include "app/p2p_sync/p2p_user_sync.h"
#include "app/p2p_sync/p2p_vault_exchange.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

class AppServices;
class P2pConnectionMethods;
class P2pServerCard;

class P2PSyncScreen : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    P2pSyncSession::Inputs inputs;
    // One of the shell's sections: the menu button in place of back.
    bool embedded = false;
    // Tests give their own session dependencies; by default the services'.
    std::function<P2pSyncSession::Dependencies()> dependencies;
  };

  explicit P2PSyncScreen(Options options, QWidget* parent = nullptr);
  ~P2PSyncScreen() override;

  P2pSyncSession* session() const { return session_.get(); }
  P2pChat* chat() const { return chat_.get(); }
  P2pUserSync* userSync() const { return userSync_.get(); }
  // The session's vault exchange; none without the program's services.
  P2pVaultExchange* vaultExchange() const { return vaultExchange_.get(); }
  // Leaves a pushed screen: ends the session and pops the page (asking
  // first while a vault exchange runs).
  QCoro::Task<> closeScreen();

 signals:
  // The WebRTC stack loaded on a worker and the session is there.
  void rtcLoaded();

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void buildUi();
  // The texts built once, in the window's language again; the lines that
  // follow the session come with refresh().
  void retranslate();
  void startSession();
  // Loads the WebRTC stack on a worker, then starts the session.
  QCoro::Task<> startSessionOnceRtcLoaded(std::shared_ptr<platform::RtcLinkFactory> rtc);
  void refresh();
  void showToast(const QString& text, P2pToastKind kind);
  void showTrust(const P2pTrustQuestion& question);
  QCoro::Task<> answerTrust(bool trust, P2pTrustQuestion question);
  QCoro::Task<> editServer(bool adding);
  QCoro::Task<> scanJoinQr();
  void applyScannedJoin(P2pSyncJoinQrPayload payload);
  void copyCode();
  QCoro::Task<> shareCode();
  void showDeviceInfo();
  // The peer panel's chat card and user-sync button, once there is a session.
  void attachChatAndUserSync();
  // ---- the peer panel's vault section (p2p_sync_screen_vaults.cpp) ----
  QWidget* buildVaultSection();
  void startVaultExchange();
  void rebuildVaults();
  void closeLinkQuestions();
  QCoro::Task<bool> confirmStopInProgressSync();
  QCoro::Task<> disconnectActiveConnection();

  Options options_;
  std::unique_ptr<P2pSyncSession> session_;
  // Destroyed before the session it listens to.
  std::unique_ptr<P2pVaultExchange> vaultExchange_;
  bool missingWebRtc_ = false;
  bool loadingRtc_ = false;

  QLabel* missingBanner_ = nullptr;
  P2pServerCard* serverCard_ = nullptr;
  QPushButton* cancelRequest_ = nullptr;
  QPushButton* cancelSession_ = nullptr;
  QPushButton* disconnect_ = nullptr;
  // The open trust dialog, closed unanswered when its peer leaves.
  QPointer<QWidget> trustDialog_;
  // The new-vault question of a received vault: it goes with the screen,
  // whose exchange would drop the answer.
  QPointer<QWidget> newVaultDialog_;
  P2pConnectionMethods* methods_ = nullptr;
  // chat, files and user sync
  std::unique_ptr<P2pChat> chat_;
  std::unique_ptr<P2pUserSync> userSync_;
  QWidget* chatPanel_ = nullptr;
  QWidget* userSyncButton_ = nullptr;
  // The peer panel: the vault section, then the peer's other features and
  // the Disconnect button.
  QWidget* peerPanel_ = nullptr;
  QWidget* vaultCard_ = nullptr;
  QWidget* vaultList_ = nullptr;
  QLabel* noVaults_ = nullptr;
  QVBoxLayout* peerFeatures_ = nullptr;
  std::optional<std::uint64_t> vaultListenerId_;
};

// The launchers: a pushed, not embedded session screen. Each completes when
// the screen is left.
QCoro::Task<> openP2pSyncScreen(QWidget* context, QString initialSignalingUrl = {});
// On the root navigator; does nothing before it exists.
QCoro::Task<> openP2pSyncScreenFromRoot(AppServices* services, QString joinCode, QString signalingUrl);
// A scanned join QR: opens the session screen on the root navigator with its
// server selected (stored only when the user joins through it) and its code
// in the field, waiting for Join. Nothing for a text that is not a valid join
// payload (the QR routing has told the user); an error toast for a server
// missing from the settings that is not wss://.
QCoro::Task<> openP2pSyncFromJoinQrPayload(AppServices* services, QString text);
// An accepted sync request that no open session screen took.
QCoro::Task<> openP2pSyncScreenForAcceptedRequest(AppServices* services, PendingAcceptedSync pending);

// What a session of the program needs of the services.
P2pSyncSession::Dependencies p2pSessionDependencies(AppServices& services, const QWidget* context);

}  // namespace ostrel
