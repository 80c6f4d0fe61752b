#pragma once

// The session screen's server card: the signalling server chosen (with its
// edit and add buttons), the status line, the pending direct request, the
// session code a Master shares (with its join QR, copy and share) and the
// offer to reconnect. It shows a P2pSyncSession and reports the user's
// actions; it changes nothing itself.

#include <QColor>
#include <QFrame>
#include <QString>
#include <vector>

#include "app/l10n/fixed_texts.h"
#include "app/ui/widgets/ostrel_styles.h"

class QComboBox;
class QFont;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ostrel {

class P2pSyncSession;
class QrCodeWidget;

// The secondary ink of the session screen's cards.
inline constexpr QRgb kP2pMutedInk = style::kHintInk;

// A wrapped label of the session screen's cards, transparent on its card.
QLabel* p2pCardLabel(const QString& text, const QFont& font, QRgb colour, const char* name = nullptr);

class P2pServerCard : public QFrame {
  Q_OBJECT
 public:
  // `context` gives the language (the card is built for a shown screen).
  explicit P2pServerCard(const QWidget* context, QWidget* parent = nullptr);

  void refresh(const P2pSyncSession* session);
  // The button the shared code is anchored to.
  QPushButton* shareButton() const { return share_; }

 signals:
  void serverChosen(const QString& url);
  void editServerRequested();
  void addServerRequested();
  void reconnectRequested();
  void copyCodeRequested();
  void shareCodeRequested();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void rebuildServers(const P2pSyncSession* session);
  void retranslate();
  void refreshCode(const P2pSyncSession& session);

  QComboBox* picker_;
  QToolButton* edit_;
  QToolButton* add_;
  QLabel* scannedNote_;
  QLabel* selectFirst_;
  QWidget* chosenPart_;
  QLabel* status_;
  QLabel* requesting_;
  QLabel* outcome_;
  QWidget* codeBlock_;
  QLabel* codeCaption_;
  QLabel* code_;
  QVBoxLayout* qrSlot_;
  QrCodeWidget* qr_ = nullptr;
  QString qrText_;
  QPushButton* share_;
  QPushButton* reconnect_;
  FixedTexts fixed_;
  // The chooser's entries and its choice, as last shown.
  std::vector<QString> shownUrls_;
  QString shownChoice_ = QStringLiteral("__no_server__");
};

}  // namespace ostrel
