#pragma once

// One received share file: read and checked, opened with this device's key
// when it was made for a device, or after the password when it was made with
// one. A text can be copied or added to an open vault as a new item (which
// the user reviews in the item screen first); a file can be saved where the
// user chooses. Nothing decrypted reaches the disk but by the user's save.

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <optional>

#include "core/crypto/secure_bytes.h"
#include "core/sharing/share_file.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace ostrel {

class Navigator;
class OstrelTextField;
class PasswordFieldPrefix;

class ReceivedShareScreen : public QWidget {
  Q_OBJECT
 public:
  explicit ReceivedShareScreen(QString filePath, QWidget* parent = nullptr);
  ~ReceivedShareScreen() override;

  enum class Shown { loading, message, password, file, text };
  Shown shown() const { return shown_; }
  QString message() const;
  // What a decrypted text payload holds (tests).
  QString receivedText() const { return text_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QCoro::Task<> loadFile();
  QCoro::Task<> decryptForDevice();
  QCoro::Task<> tryPasswordDecrypt();
  void applyDecryptSuccess(OstrelShareDecryptOutcome outcome);
  void showMessage(const QString& message);
  void showPage(Shown shown);
  void rebuildAddButtons();
  void copyPlain();
  QCoro::Task<> addToVault(std::int64_t vaultIdHash);
  QCoro::Task<> saveDecryptedFile();
  void closeScreen();

  QWidget* buildPasswordForm();
  QWidget* buildFilePanel();
  QWidget* buildTextPanel();

  QString filePath_;
  bool started_ = false;
  bool decrypting_ = false;
  Shown shown_ = Shown::loading;
  std::optional<OstrelSharePayload> payload_;
  QString text_;
  std::optional<SecureBytes> fileBytes_;
  QString fileName_;
  std::uint64_t vaultListener_ = 0;

  QStackedWidget* pages_ = nullptr;
  QLabel* message_ = nullptr;
  OstrelTextField* password_ = nullptr;
  PasswordFieldPrefix* prefix_ = nullptr;
  QPushButton* decrypt_ = nullptr;
  QLabel* fileNameLabel_ = nullptr;
  QLabel* textLabel_ = nullptr;
  QPushButton* copy_ = nullptr;
  QVBoxLayout* addButtons_ = nullptr;
};

// Pushes the screen for the file on the navigator; completes when it closes.
QCoro::Task<> showReceivedShareScreen(Navigator* navigator, QString filePath);

}  // namespace ostrel
