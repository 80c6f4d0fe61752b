#pragma once

// Runs the passphrase derivation (100000 PBKDF2 rounds) off the UI thread, so
// the derivation screen stays responsive while the user types.

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

namespace ostrel {

// A one-shot worker receives copies of the two texts and returns the password;
// any failure (an empty passphrase included) resolves to nullopt.
QFuture<std::optional<QString>> derivePasswordInBackground(const QString& passphrase, const QString& saltText);

// For a screen that derives as the user types: only the newest request's
// answer counts. A result that arrives after a newer request started resolves
// to nullopt, so the screen never shows a password for older input.
class LatestPassphraseDerivation {
 public:
  QCoro::Task<std::optional<QString>> derive(QString passphrase, QString saltText);

 private:
  // Shared with the running coroutines so they stay valid if this object goes first.
  std::shared_ptr<std::uint64_t> generation_ = std::make_shared<std::uint64_t>(0);
};

}  // namespace ostrel
