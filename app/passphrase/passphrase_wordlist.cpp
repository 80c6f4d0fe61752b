/*
 * Reads the passphrase word list from a Qt resource through one loader that is created on the
 * first call and shared by later ones.
 */
#include "app/passphrase/passphrase_wordlist.h"

#include <QFile>

#include "core/errors.h"
#include "core/utils/password_generator.h"

namespace ostrel {

const std::vector<std::string>& loadPassphraseWordlist() {
  static PassphraseWordlistLoader loader([]() -> std::string {
    const QString path = QStringLiteral(":/") + QString::fromLatin1(kPassphraseWordlistAsset);
    QFile file(path);
    // Throwing keeps an unreadable asset distinct from an empty list.
    if (!file.open(QIODevice::ReadOnly)) throw IoError(std::string("Could not read asset ").append(path.toStdString()));
    return file.readAll().toStdString();
  });
  return loader.words();
}

}  // namespace ostrel
