/*
 * Filters opened paths by suffix, then sends each over the channel or, before registerOn() has
 * run, parks it in the slot that registerOn() empties.
 */
#include "host/share_import_bridge.h"

namespace ostrel::host {

bool isShareFilePath(const QString& path) { return path.toLower().endsWith(QLatin1String(kShareFileSuffix)); }

void ShareImportBridge::registerOn(channels::BinaryMessenger& messenger) {
  channel_.emplace(messenger, QString::fromLatin1(kShareImportChannel));
  // The handler captures this bridge, so the bridge must outlive it.
  channel_->setMethodCallHandler([this](const channels::MethodCall& call, channels::MethodResult result) {
    if (call.method != QLatin1String("getInitialImportPath")) {
      result.notImplemented();
      return;
    }
    // Taking the path clears the slot: it is handed out once, and an empty slot answers null.
    std::optional<QString> waiting = std::exchange(pendingPath_, std::nullopt);
    result.success(waiting ? QVariant(*waiting) : QVariant());
  });
  if (std::optional<QString> waiting = std::exchange(pendingPath_, std::nullopt)) send(*waiting);
}

void ShareImportBridge::handleOpenFile(const QString& path) {
  if (!isShareFilePath(path)) return;
  if (channel_)
    send(path);
  else
    pendingPath_ = path;
}

// Dereferences the channel unchecked: callers must have made it first.
void ShareImportBridge::send(const QString& path) const { channel_->invokeMethod(QStringLiteral("importPath"), path); }

}  // namespace ostrel::host
