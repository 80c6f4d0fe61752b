#pragma once

#include <QString>
#include <optional>

#include "channels/binary_messenger.h"
#include "channels/method_channel.h"

namespace ostrel::host {

inline constexpr const char* kShareImportChannel = "ostrel/share_import";
inline constexpr const char* kShareFileSuffix = ".ostrelshare";

// A share file is told by its path alone: the whole path, lower-cased, ends
// with ".ostrelshare".
bool isShareFilePath(const QString& path);

// The host end of "ostrel/share_import". A path opened before the channel
// exists waits in a single slot (a newer one replaces it) and goes out when
// the channel is made; afterwards every path is sent at once with
// "importPath". The messenger keeps such a message until the App's handler
// is installed, so a path that started the program is never lost.
class ShareImportBridge {
 public:
  // Makes the channel on the messenger (replacing an earlier one) and sends
  // the waiting path, if any.
  void registerOn(channels::BinaryMessenger& messenger);
  // Hands a share file to the App; any other path is ignored.
  void handleOpenFile(const QString& path);

  const std::optional<QString>& pendingPath() const { return pendingPath_; }

 private:
  void send(const QString& path) const;

  std::optional<channels::MethodChannel> channel_;
  std::optional<QString> pendingPath_;
};

}  // namespace ostrel::host
