#pragma once

// The chat list's bubbles: one chat line or file entry of a session, the
// status line of a file, and the two time formats of the session screen.

#include <QString>
#include <QWidget>

#include "core/sync/p2p_records.h"

namespace ostrel {

class AppLocalizations;

// The row of one entry: own entries on the right in the accent colour, the
// peer's on the left, each beside its avatar, in the inks of the context's
// theme (the list it goes into).
QWidget* buildP2PMessageBubble(const ChatMessage& message, const AppLocalizations& texts, const QWidget* context);
// The icon and text of a file entry's status (English only).
QWidget* buildP2PFileTransferStatus(const ChatMessage& message, const QWidget* context);
// The status text alone: "Waiting for acceptance..." for an own pending file.
QString p2pFileTransferStatusText(const ChatMessage& message);
// "09:05".
QString formatP2PTime(const LocalDateTime& time);
// "last sync 17/12/2026 14:05", the time in the locale's 24-hour form: the
// system locale's, else `fallbackLocale`'s.
QString formatP2PLastSyncTime(const LocalDateTime& time, const QString& fallbackLocale = {});

}  // namespace ostrel
