/*
 * Walks a fixed list of library paths and returns the entry of the first one that loads and
 * exports it. A candidate that fails adds its reason and the search goes on.
 */
#include "host/app_loader.h"

#include <dlfcn.h>

#include <QDir>
#include <QFileInfo>

namespace ostrel::host {

OstrelAppMainFn loadApp(const QString& programDir, QString* error) {
  const QStringList candidates = {
      QDir(programDir).filePath("libostrel_app.so"),
      QDir(programDir).filePath("../lib/ostrel-vault/libostrel_app.so"),
  };
  QString reasons;
  for (const QString& path : candidates) {
    if (!QFileInfo::exists(path)) continue;
    // Absolute path only: never searched for along LD_LIBRARY_PATH.
    void* handle = dlopen(QFileInfo(path).absoluteFilePath().toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      reasons += QString::fromLocal8Bit(dlerror()) + "\n";
      continue;
    }
    // The handle stays open, since the entry points into the library.
    if (auto* entry = reinterpret_cast<OstrelAppMainFn>(dlsym(handle, OSTREL_APP_MAIN_SYMBOL))) return entry;
    reasons += path + ": no " OSTREL_APP_MAIN_SYMBOL "\n";
  }
  // No reasons means that neither file exists.
  if (error) *error = reasons.isEmpty() ? QStringLiteral("libostrel_app.so not found") : reasons.trimmed();
  return nullptr;
}

}  // namespace ostrel::host
