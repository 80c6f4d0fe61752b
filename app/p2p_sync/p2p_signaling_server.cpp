/*
 * Turns raw socket errors into text a user can read, and decides which scanned servers may enter
 * the settings. An error goes through the certificate test, then the filter, then, in French, a
 * table of known causes.
 */
#include "app/p2p_sync/p2p_signaling_server.h"

#include <QRegularExpression>

#include "app/l10n/app_localizations.h"

namespace ostrel {

// The order matters: the prefix goes first, while it is still at the start. "SocketException:
// Connection refused (errno 111)" loses its prefix, then the bracket, and ends as "Connection
// refused". Words of three or more capitals are dropped too, so a text made only of such codes
// becomes empty.
QString filterCodeFromErrorMessage(const QString& text) {
  static const QRegularExpression leadingException(QStringLiteral("^\\s*\\w+(?:Exception|Error):\\s*"));
  static const QRegularExpression parenthesised(QStringLiteral("\\s*\\([^)]*\\)\\s*"));
  static const QRegularExpression capitalCode(QStringLiteral("\\b[A-Z][A-Z0-9_]{2,}\\b"));
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  QString out = text.trimmed();
  out.remove(leadingException);
  out.replace(parenthesised, QStringLiteral(" "));
  out.remove(capitalCode);
  out.replace(blanks, QStringLiteral(" "));
  return out.trimmed();
}

bool isCertificateVerifyFailure(const QString& text) {
  return text.toUpper().contains(QLatin1String("CERTIFICATE_VERIFY_FAILED"));
}

// The certificate test reads the raw detail, since the filter would strip
// CERTIFICATE_VERIFY_FAILED as a capital code.
QString signalingConnectionErrorText(const AppLocalizations& texts, const QString& detail) {
  if (isCertificateVerifyFailure(detail)) return texts.p2pCertificateNotTrusted();
  const QString filtered = filterCodeFromErrorMessage(detail);
  if (filtered.isEmpty()) return texts.p2pConnectionError();
  // The socket's and Qt's words for the usual failures; any other cause is
  // shown as it came, after the sentence.
  struct Cause {
    const char* words;
    QString (AppLocalizations::*text)() const;
  };
  static constexpr Cause kCauses[] = {
      {"transport close", &AppLocalizations::p2pCauseTransportClose},
      {"remote host closed", &AppLocalizations::p2pCauseTransportClose},
      {"ping timeout", &AppLocalizations::p2pCausePingTimeout},
      {"io server disconnect", &AppLocalizations::p2pCauseServerDisconnect},
      {"invalid handshake", &AppLocalizations::p2pCauseInvalidHandshake},
      {"connection refused", &AppLocalizations::p2pCauseRefused},
      {"not found", &AppLocalizations::p2pCauseHostNotFound},
      {"timed out", &AppLocalizations::p2pCauseTimedOut},
      {"network unreachable", &AppLocalizations::p2pCauseNetworkUnreachable},
      {"network is unreachable", &AppLocalizations::p2pCauseNetworkUnreachable},
  };
  QString cause = filtered;
  // English keeps the socket's own words, as the server sent them.
  if (texts.isFrench()) {
    // The first match wins. Words missing from the table leave the filtered text as the cause.
    for (const Cause& known : kCauses) {
      if (filtered.contains(QLatin1String(known.words), Qt::CaseInsensitive)) {
        cause = (texts.*known.text)();
        break;
      }
    }
  }
  return texts.p2pConnectionErrorWithCause(cause);
}

bool scannedServerAcceptable(const Settings& settings, const std::string& url) {
  for (const SignalingServer& server : settings.signalingServers)
    if (server.url == url) return true;  // the user's own choice already
  // As the server dialog: "wss://" exactly.
  return url.starts_with("wss://");
}

// Leaves an existing entry untouched, with its own options. `added` is set on both paths, so the
// caller knows whether there is something to save.
void ensureSignalingServerInSettings(Settings& settings, const std::string& url, bool* added) {
  if (added) *added = false;
  for (const SignalingServer& server : settings.signalingServers)
    if (server.url == url) return;
  SignalingServer server;
  server.url = url;
  SignalingServer::upsertInList(settings.signalingServers, server);
  if (added) *added = true;
}

}  // namespace ostrel
