/*
 * Turns edited text into its sealed form and opens sealed text with a password. Opening runs on a
 * worker and ends in take, which hands over the salt and key that seal needs for later changes.
 */
#include "app/item/fields/field_sealing.h"

#include <QByteArray>
#include <exception>

#include "app/utils/secret_text.h"
#include "app/utils/worker_task.h"

namespace ostrel {

OpenedFieldValue OpenedFieldValue::take(FieldPasswordUnlockResult& result) {
  OpenedFieldValue opened(result.plainText, {std::move(result.salt), std::move(result.key)});
  // The new value holds its own copy of the text, so the original is wiped by hand; clear alone
  // could leave its bytes in memory.
  secureWipe(result.plainText.data(), result.plainText.size());
  result.plainText.clear();
  return opened;
}

std::optional<QString> FieldSealing::seal(const QString& plain, const FieldSealKey& key) const {
  QByteArray utf8 = plain.toUtf8();
  std::optional<QString> sealed;
  try {
    sealed = QString::fromStdString(
        withKey(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), key.salt, key.key));
  } catch (const std::exception&) {
    sealed.reset();
  }
  // Reached after success and after a caught exception alike, so the UTF-8 copy is wiped either
  // way.
  secureWipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
  return sealed;
}

QCoro::Task<std::optional<OpenedFieldValue>> openFieldOnWorker(QString stored, QString password) {
  auto job = [sealed = stored.toStdString(),
              secret = utf8Secret(password)]() mutable -> std::optional<OpenedFieldValue> {
    std::optional<FieldPasswordUnlockResult> result =
        unlockFieldValue(sealed, std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size()));
    if (!result) return std::nullopt;
    return OpenedFieldValue::take(*result);
  };
  // The job already owns its own secret copy, so the typed password goes before the wait, not
  // after it.
  wipeText(password);
  std::optional<OpenedFieldValue> opened = co_await runOnWorker(std::move(job));
  co_return std::move(opened);
}

}  // namespace ostrel
