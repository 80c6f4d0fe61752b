/*
 * Queues the paths of share files until someone takes them. The channel handler and the reply to
 * the start-up question both feed receive, which appends and then emits pathReceived;
 * takePendingPaths empties the queue.
 */
#include "app/sharing/share_import_inbox.h"

#include <QPointer>

#include "channels/method_channel.h"
#include "core/log.h"

namespace ostrel {

void ShareImportInbox::connectHost(channels::BinaryMessenger& messenger) {
  if (connected_) return;
  connected_ = true;
  const channels::MethodChannel channel(messenger, QString::fromLatin1(kShareImportChannel));
  // Both callbacks may run after the inbox is destroyed, so they check this guarded pointer.
  QPointer<ShareImportInbox> self(this);
  channel.setMethodCallHandler([self](const channels::MethodCall& call, channels::MethodResult result) {
    if (self && call.method == QLatin1String("importPath") && call.arguments.typeId() == QMetaType::QString)
      self->receive(call.arguments.toString());
    result.success();
  });
  channel.invokeMethod(QStringLiteral("getInitialImportPath"), {}, [self](const channels::MethodResponse& response) {
    if (self && response.isSuccess() && response.value.typeId() == QMetaType::QString)
      self->receive(response.value.toString());
  });
}

void ShareImportInbox::receive(const QString& path) {
  if (path.isEmpty()) return;
  received_ = true;
  // Appended before the signal, so a listener can take it at once; duplicates are kept.
  pending_.append(path);
  // A path names a file, never its contents: safe to log.
  log::info("share", "a share file reached the program: " + path.toStdString());
  emit pathReceived(path);
}

QStringList ShareImportInbox::takePendingPaths() { return std::exchange(pending_, {}); }

}  // namespace ostrel
