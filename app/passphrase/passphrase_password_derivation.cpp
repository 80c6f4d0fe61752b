/*
 * Derives a password from a passphrase and a salt text on the app's worker pool, and gives callers
 * a counter-based way to drop answers that a newer request has overtaken.
 */
#include "app/passphrase/passphrase_password_derivation.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <map>
#include <string>

#include "app/utils/worker_pool.h"
#include "core/crypto/secure_bytes.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/utils/passphrase_password_derivation.h"

namespace ostrel {

QFuture<std::optional<QString>> derivePasswordInBackground(const QString& passphrase, const QString& saltText) {
  // Plain UTF-8 copies made on the caller's thread; the worker sees nothing else.
  std::map<std::string, std::string> args{{"p", passphrase.toStdString()}, {"s", saltText.toStdString()}};
  return QtConcurrent::run(&appWorkers(), [args = std::move(args)]() mutable -> std::optional<QString> {
    std::optional<QString> result;
    try {
      result = QString::fromStdString(derivePasswordFromPassphraseCompute(args));
    } catch (const std::exception&) {
      log::warn("passphrase", "password derivation failed");
    }
    // Reached after a failure too, because the catch falls through to it. The lambda is mutable so
    // that its own copy can be overwritten.
    std::string& p = args["p"];
    secureWipe(p.data(), p.size());
    return result;
  });
}

QCoro::Task<std::optional<QString>> LatestPassphraseDerivation::derive(QString passphrase, QString saltText) {
  const std::shared_ptr<std::uint64_t> generation = generation_;
  const std::uint64_t mine = ++*generation;
  std::optional<QString> result = co_await derivePasswordInBackground(passphrase, saltText);
  // Two quick calls take the numbers 1 and 2; when the first resumes, the counter reads 2 and it
  // gives up its result.
  if (*generation != mine) co_return std::nullopt;
  co_return result;
}

}  // namespace ostrel
