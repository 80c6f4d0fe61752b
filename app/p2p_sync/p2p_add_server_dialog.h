#pragma once

#include <QCoro/QCoroTask>
#include <functional>
#include <optional>

#include "core/settings/signaling_server.h"

class QWidget;

namespace ostrel {

// Stores a server the dialog produced; `existing` is the entry that was
// edited (none when adding).
using SaveSignalingServer =
    std::function<void(const SignalingServer& server, const std::optional<SignalingServer>& existing)>;

// "Add Server" (or "Edit Server" for existingServer): the url, whether to
// connect at start and stay connected, and whether an untrusted certificate
// is accepted. Save checks that the trimmed url is not empty and starts with
// "wss://"; it then closes the dialog and calls onSave without waiting for
// it. Completes when the dialog has closed; stores nothing itself.
QCoro::Task<> showP2PAddServerDialog(QWidget* context, SaveSignalingServer onSave,
                                     std::optional<SignalingServer> existingServer = std::nullopt);

}  // namespace ostrel
