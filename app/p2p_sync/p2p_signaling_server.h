#pragma once

// The signalling server as the settings and the user see it: a server that
// a scanned join code brings in, and the texts of a failed connection.

#include <QString>
#include <string>

#include "core/settings/settings.h"

namespace ostrel {

class AppLocalizations;

// Adds a server with this URL (not kept connected, certificate check on) when
// none has it; the caller saves the settings.
void ensureSignalingServerInSettings(Settings& settings, const std::string& url, bool* added = nullptr);

// The user-facing text of a socket.io connection error.
QString filterCodeFromErrorMessage(const QString& text);
bool isCertificateVerifyFailure(const QString& text);
// The status line for a failed connection to the signalling server: the
// certificate text, or "Connection error" with the cause in the catalogue's
// language (the raw detail goes to the log).
QString signalingConnectionErrorText(const AppLocalizations& texts, const QString& detail);

// A scanned join code may bring in a server that the settings lack only over
// TLS, as the server dialog requires: relay credentials travel over it.
bool scannedServerAcceptable(const Settings& settings, const std::string& url);

}  // namespace ostrel
