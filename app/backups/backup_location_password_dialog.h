#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class QWidget;

namespace ostrel {

// Asks for a backup location's new password twice, with the generator, the
// passphrase derivation, the on-screen keyboard and the strength meter. The
// password exactly as typed, or none when cancelled. Stores nothing; every
// field is wiped when the dialog closes. Empty title or message: the defaults.
QCoro::Task<std::optional<QString>> showBackupLocationCreatePasswordDialog(QWidget* context, QString title = {},
                                                                           QString message = {});

}  // namespace ostrel
