#pragma once

// The session screen's chat card and its user-sync button: the chat list in
// bubbles with the message field and the file button, the dialogs a file
// offer needs, and the mapping screen a user sync opens.

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QPointer>
#include <QPushButton>

#include "app/p2p_sync/p2p_chat.h"
#include "app/p2p_sync/p2p_user_sync.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace ostrel {

class ElidingLabel;

class P2pChatPanel : public QFrame {
  Q_OBJECT
 public:
  P2pChatPanel(P2pSyncSession* session, P2pChat* chat, QWidget* parent = nullptr);

  void refresh();
  // The message field's text sent, as the send button does.
  void sendTypedMessage();
  QLineEdit* messageField() const { return message_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void rebuildList();
  // Open, the card takes this share of its window's height.
  void applyExpandedHeight();
  // Open on a page taller than its window, the card scrolls that page so its
  // message field is whole on screen.
  void keepInputInView();
  QCoro::Task<> pickAndOfferFile();
  QCoro::Task<> askAboutOffer(QString transferId, QString fileName, qint64 fileSize);

  P2pSyncSession* session_;
  P2pChat* chat_;
  ElidingLabel* title_ = nullptr;
  QLabel* badge_ = nullptr;
  QToolButton* toggle_ = nullptr;
  QWidget* header_ = nullptr;
  QPointer<QWidget> watchedWindow_;
  QWidget* body_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  QLabel* empty_ = nullptr;
  QLineEdit* message_ = nullptr;
  std::size_t shownCount_ = static_cast<std::size_t>(-1);
  std::vector<ChatMessage> shown_;
  // The list is scrolled to its end and stays there as it grows.
  bool followsEnd_ = true;
  bool wasExpanded_ = false;
};

// "Sync users with connected peer": shown while the data channel is open,
// disabled while a user sync runs; opens the mapping screen when asked.
class P2pUserSyncButton : public QPushButton {
  Q_OBJECT
 public:
  P2pUserSyncButton(P2pSyncSession* session, P2pUserSync* userSync, QWidget* parent = nullptr);
  void refresh();

 private:
  QCoro::Task<> openMapping(std::vector<RightsUser> local, std::vector<RightsUser> remote);

  P2pSyncSession* session_;
  P2pUserSync* userSync_;
};

}  // namespace ostrel
