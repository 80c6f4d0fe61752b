#pragma once

// The session screen's three ways to meet a peer, in bordered panels: a
// trusted device online on the same server, a new session as Master, and a
// session code typed or scanned to join as Slave. It shows a P2pSyncSession
// and reports the user's actions; it changes nothing itself.

#include <QFrame>
#include <QString>
#include <vector>

#include "app/l10n/fixed_texts.h"

class QBoxLayout;
class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

class P2pSyncSession;

class P2pConnectionMethods : public QFrame {
  Q_OBJECT
 public:
  // `context` gives the language (the card is built for a shown screen).
  explicit P2pConnectionMethods(const QWidget* context, QWidget* parent = nullptr);

  // `free`: a server is chosen and no attempt is under way; otherwise the
  // card is dimmed and takes no input.
  void refresh(const P2pSyncSession& session, bool free);
  QLineEdit* codeInput() const { return codeInput_; }

 signals:
  void syncWithRequested(const QString& deviceId);
  void refreshRequested();
  void startMasterRequested();
  void scanRequested();
  void joinRequested(const QString& code);

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuildDevices(const P2pSyncSession& session);
  void retranslate();
  void placeScanButton();

  // The card's width from which Master and Join may stand side by side.
  static constexpr int kSideBySideWidth = 500;
  // Between Master and Join, either way.
  static constexpr int kWaysGap = 8;

  QGraphicsOpacityEffect* dim_;
  // The narrowest the code field gets beside Join: "KM3P78" whole.
  static constexpr int kCodeFieldMinWidth = 170;
  // The scan button's round box, kept inside the panel's top margin and the
  // gap under the title, and its distance from the title.
  static constexpr int kScanBox = 32;
  static constexpr int kScanGap = 8;

  QBoxLayout* ways_ = nullptr;
  QBoxLayout* joinRow_ = nullptr;
  QWidget* checking_;
  QVBoxLayout* deviceRows_;
  QLabel* noDevices_;
  QPushButton* refresh_;
  QLineEdit* codeInput_;
  QLabel* slaveTitle_ = nullptr;
  QWidget* scan_ = nullptr;
  QWidget* startMaster_ = nullptr;
  QWidget* joinButton_ = nullptr;
  std::vector<std::pair<QString, QString>> shownDevices_;
  FixedTexts fixed_;
};

}  // namespace ostrel
