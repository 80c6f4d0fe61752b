#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace ostrel {

// What the user chose for a vault about to be written to this device.
struct ImportVaultResult {
  QString name;      // trimmed
  QString password;  // as typed, blanks kept
  bool rememberPassword = true;
  QString passwordTip;  // trimmed, may be empty
  bool deviceUnlock = false;
};

struct ImportVaultDialogOptions {
  QString title;  // empty: "Import vault"
  QString message;
  QString confirmLabel;  // empty: "Import vault"
  QString defaultVaultName;
  // A check of the trimmed name: an error message, or empty when acceptable.
  std::function<QString(const QString&)> validateName;
  // Whether the device-unlock switch starts on where the device offers it.
  // Off unless asked: a vault made from a backup or a peer's vault starts
  // as a brand-new one does ("Create a vault from this backup?" had it on).
  bool deviceUnlockByDefault = false;
  // A vault that arrives from elsewhere may be asked for without a tip or
  // device unlock, and with remembering off until chosen.
  bool offerPasswordTip = true;
  bool offerDeviceUnlock = true;
  bool rememberByDefault = true;
  // False: only the buttons close it.
  bool barrierDismissible = true;
};

// Asks for the name, the password (twice), an optional tip and the unlock
// options of a vault; writes nothing. None when cancelled or dismissed.
QCoro::Task<std::optional<ImportVaultResult>> showImportVaultDialog(QWidget* context,
                                                                    ImportVaultDialogOptions options = {});

}  // namespace ostrel

Q_DECLARE_METATYPE(ostrel::ImportVaultResult)
