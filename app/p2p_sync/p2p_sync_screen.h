#pragma once

// The peer-to-peer session screen: the signalling server, the ways to meet a
// peer (a session code, a trusted device online), the session code with its
// join QR, the linked peer and the trust dialog. It shows a P2pSyncSession,
// made when the screen is first shown, and ends it when the screen goes.

#include <QPointer>
#include <QWidget>
#include <memory>

#include "app/p2p_sync/p2p_sync_session.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

class AppServices;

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
  // Leaves a pushed screen: ends the session and pops the page.
  void closeScreen();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void buildUi();
  void startSession();
  void refresh();
  void rebuildServers();
  void rebuildDevices();
  void showToast(const QString& text, P2pToastKind kind);
  void showTrust(const P2pTrustQuestion& question);
  QCoro::Task<> editServer(bool adding);
  QCoro::Task<> showJoinQr();
  void copyCode();
  void showDeviceInfo();

  Options options_;
  std::unique_ptr<P2pSyncSession> session_;
  bool missingWebRtc_ = false;

  QLabel* missingBanner_ = nullptr;
  QComboBox* serverPicker_ = nullptr;
  QPushButton* editServerButton_ = nullptr;
  QPushButton* addServerButton_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* reconnect_ = nullptr;
  QWidget* methods_ = nullptr;
  QVBoxLayout* deviceRows_ = nullptr;
  QLabel* noDevices_ = nullptr;
  QPushButton* refreshDevices_ = nullptr;
  QPushButton* startMaster_ = nullptr;
  QLineEdit* codeInput_ = nullptr;
  QPushButton* joinSlave_ = nullptr;
  QWidget* codeBlock_ = nullptr;
  QLabel* code_ = nullptr;
  QWidget* pendingBlock_ = nullptr;
  QWidget* peerBlock_ = nullptr;
  QLabel* peerName_ = nullptr;
  QPushButton* myDevice_ = nullptr;
  std::vector<QString> shownDevices_;
  std::vector<std::string> shownServers_;
};

// The launchers: a pushed, not embedded session screen. Each completes when
// the screen is left.
QCoro::Task<> openP2pSyncScreen(QWidget* context, QString initialSignalingUrl = {});
// On the root navigator; does nothing before it exists.
QCoro::Task<> openP2pSyncScreenFromRoot(AppServices* services, QString joinCode, QString signalingUrl);
// A scanned join QR: adds its server to the settings when missing, then opens
// the session screen on the root navigator with its code. Nothing for a text
// that is not a valid join payload (the QR routing has told the user).
QCoro::Task<> openP2pSyncFromJoinQrPayload(AppServices* services, QString text);
// An accepted sync request that no open session screen took.
QCoro::Task<> openP2pSyncScreenForAcceptedRequest(AppServices* services, PendingAcceptedSync pending);

// What a session of the program needs of the services.
P2pSyncSession::Dependencies p2pSessionDependencies(AppServices& services, const QWidget* context);

}  // namespace ostrel
