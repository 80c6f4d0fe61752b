#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/utils/ssh_key_generation.h"

class QComboBox;
class QPushButton;

namespace ostrel {

class OstrelTextField;
class PasswordFieldPrefix;
class ProgressRing;

enum class SshKeyFamily { ed25519, rsa, ecdsa };

// The generator kind of a family and size; RSA and ECDSA sizes outside their
// lists fall back to the defaults (4096, 256).
SshKeyAlgorithmKind sshKeyAlgorithmKind(SshKeyFamily family, int bits);

using SshKeyGenerator =
    std::function<SshGeneratedKeyPair(SshKeyAlgorithmKind kind, std::string_view comment, std::string_view passphrase)>;

// The content of the "Generate SSH key pair" dialog: algorithm, size,
// comment and passphrase with its confirmation. Generation runs on a worker
// so the window stays responsive (RSA keys take seconds).
class SshKeysGenerationDialog : public QWidget {
  Q_OBJECT
 public:
  SshKeysGenerationDialog(const QWidget* context, const QString& passphrase, SshKeyGenerator generator,
                          QWidget* parent = nullptr);
  ~SshKeysGenerationDialog() override;

  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* generateButton() const { return generate_; }
  bool isBusy() const { return busy_; }
  SshKeyFamily family() const { return family_; }
  int shownBits() const;
  void chooseFamily(SshKeyFamily family);
  void chooseBits(int bits);

  // Set once Generate succeeded.
  std::shared_ptr<std::optional<SshGeneratedKeyPair>> result() const { return result_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QCoro::Task<> submit();
  void refresh();
  void setBusy(bool busy);

  SshKeyGenerator generator_;
  SshKeyFamily family_ = SshKeyFamily::ed25519;
  int rsaBits_ = 4096;
  int ecdsaBits_ = 256;
  bool showPassphrase_ = false;
  bool showConfirmation_ = false;
  bool busy_ = false;
  QComboBox* algorithm_;
  QComboBox* size_;
  OstrelTextField* comment_;
  OstrelTextField* passphrase_;
  OstrelTextField* confirmation_;
  PasswordFieldPrefix* passphrasePrefix_;
  PasswordFieldPrefix* confirmationPrefix_;
  ProgressRing* spinner_;
  QPushButton* cancel_;
  QPushButton* generate_;
  std::shared_ptr<std::optional<SshGeneratedKeyPair>> result_;
};

// Opens the dialog (a click outside does not close it) with both passphrase
// fields preset; the generated pair, or none when cancelled.
QCoro::Task<std::optional<SshGeneratedKeyPair>> showSshKeysGenerationDlg(
    QWidget* context, QString passphrase, SshKeyGenerator generator = generateSshKeyPair);

}  // namespace ostrel
