#pragma once

// The name and password of a vault received from a peer that is new on this
// device. The dialog only asks: the session checks the name, creates the
// vault and remembers the password when asked.

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class QWidget;

namespace ostrel {

struct NewVaultResult {
  QString name;      // trimmed, never empty
  QString password;  // as typed, never empty
  bool remember = false;
};

// The import form without a tip or device unlock, remembering off at first;
// modal, a tap outside does not close it. None when cancelled.
QCoro::Task<std::optional<NewVaultResult>> showP2PNewVaultDialog(QWidget* context, QString suggestedName);

}  // namespace ostrel
