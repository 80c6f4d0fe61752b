// The session screen's texts as the catalogue gives them, in English and in
// French. A text the screen shows in English only has its English form in
// French as well.

#include <gtest/gtest.h>

#include <functional>

#include "app/l10n/app_localizations.h"
#include "app/p2p_sync/p2p_sync_session.h"
#include "app/p2p_sync/p2p_vault_exchange.h"
#include "core/sync/vault_sync_copies.h"

namespace ostrel {
namespace {

// One text of the screen with what it must read in each language. To cover another text, add a row
// to the table below; the test loops over the table and needs no change.
struct TextCase {
  // Used only in the trace of a failure, so it has to tell the rows apart for a reader but is
  // never compared with a text.
  const char* name;
  // Takes the catalogue as an argument, so the same row can be asked of English and of French. The
  // lambda also hides a text's own arguments: "requesting" calls p2pRequestingSyncWith("Bob")
  // inside, and the loop sees the same signature as for a plain title.
  std::function<QString(const AppLocalizations&)> text;
  const char* english;
  const char* french;  // null: the English text in both languages
};

const std::vector<TextCase>& sessionScreenTexts() {
  using T = const AppLocalizations&;
  // Built on the first call and kept for the rest of the run, which is why a reference to it can
  // be returned. The lambdas capture nothing, so no row holds on to a catalogue or a window that
  // could be gone by the time it is used.
  static const std::vector<TextCase> cases{
      {"title", [](T t) { return t.p2pScreenTitle(); }, "Sync via connection server",
       "Synchroniser via le serveur de connexion"},
      // The server card.
      {"server heading", [](T t) { return t.p2pServerHeading(); }, "Device connection server",
       "Serveur de connexion des appareils"},
      {"server explanation", [](T t) { return t.p2pServerExplanation(); },
       "Does not store your vault data. Used only to help devices find and connect to each other.",
       "Ne conserve aucune donnée de coffre. Sert uniquement à aider les appareils à se trouver et à se connecter."},
      {"chooser", [](T t) { return t.p2pSelectServer(); }, "Select a server", nullptr},
      {"no server", [](T t) { return t.p2pSelectServerToContinue(); }, "Please select a server to continue", nullptr},
      {"edit server", [](T t) { return t.editServer(); }, "Edit Server", "Modifier le serveur"},
      {"add server", [](T t) { return t.addServer(); }, "Add Server", "Ajouter un serveur"},
      {"requesting", [](T t) { return t.p2pRequestingSyncWith("Bob"); }, "Requesting sync with Bob…",
       "Demande de synchronisation avec Bob…"},
      {"share caption", [](T t) { return t.p2pShareThisCode(); }, "Share this code:", nullptr},
      {"share caption with a name", [](T t) { return t.p2pShareThisCodeWith("Bob"); },
       "Share this code with Bob to sync", "Partagez ce code avec Bob pour synchroniser"},
      {"scan hint", [](T t) { return t.p2pScanToJoin(); },
       "Scan with Ostrel Vault on another device to join this session automatically.",
       "Scannez avec Ostrel Vault sur un autre appareil pour rejoindre cette session automatiquement."},
      {"copy", [](T t) { return t.p2pCopy(); }, "Copy", "Copier"},
      {"share", [](T t) { return t.p2pShare(); }, "Share", "Partager"},
      {"reconnect", [](T t) { return t.p2pReconnect(); }, "Reconnect", nullptr},
      {"cancel", [](T t) { return t.cancel(); }, "Cancel", "Annuler"},
      // The connection methods.
      {"methods heading", [](T t) { return t.p2pConnectHeading(); }, "Connect to sync or chat",
       "Se connecter pour synchroniser ou chatter"},
      {"methods intro", [](T t) { return t.p2pConnectIntro(); },
       "Use one of these connection methods to sync with another device:",
       "Utilisez l'une de ces méthodes pour synchroniser avec un autre appareil\u00a0:"},
      {"available title", [](T t) { return t.p2pSyncWithAvailableDevice(); }, "Sync with available device",
       "Synchroniser avec un appareil disponible"},
      {"available explanation", [](T t) { return t.p2pSyncWithAvailableDeviceExplanation(); },
       "Select a trusted device that is online. The device must be connected to the same server.",
       "Sélectionnez un appareil de confiance en ligne. L'appareil doit être connecté au même serveur."},
      {"checking", [](T t) { return t.p2pCheckingAvailability(); }, "Checking availability…",
       "Vérification de la disponibilité…"},
      {"no devices", [](T t) { return t.p2pNoTrustedDevicesAvailable(); }, "No trusted devices available",
       "Aucun appareil de confiance disponible"},
      {"sync with", [](T t) { return t.p2pSyncWith(); }, "Sync with", "Synchroniser avec"},
      {"refresh", [](T t) { return t.p2pRefresh(); }, "Refresh", "Actualiser"},
      {"master", [](T t) { return t.p2pStartAsMaster(); }, "Start as Master", "Démarrer en tant que Maître"},
      {"master explanation", [](T t) { return t.p2pStartAsMasterExplanation(); },
       "Create a session and share the code with the other device. They will join as Slave using that code.",
       "Créez une session et partagez le code avec l'autre appareil. Il rejoindra en tant qu'Esclave avec ce code."},
      {"slave", [](T t) { return t.p2pJoinAsSlave(); }, "Join as Slave", "Rejoindre en tant qu'Esclave"},
      {"scan", [](T t) { return t.scanQrCode(); }, "Scan QR code", "Scanner un code QR"},
      {"slave explanation", [](T t) { return t.p2pJoinAsSlaveExplanation(); },
       "Enter the code displayed on the other device's screen to connect to their session.",
       "Entrez le code affiché sur l'écran de l'autre appareil pour rejoindre sa session."},
      {"code label", [](T t) { return t.p2pEnterCode(); }, "Enter Code", "Entrez le code"},
      {"code hint", [](T t) { return t.p2pCodeHint(); }, "KM3P78", nullptr},
      // The peer panel and the bottom row.
      {"vault card", [](T t) { return t.p2pVaultSynchronization(); }, "Vault synchronization",
       "Synchronisation du coffre"},
      {"no vaults", [](T t) { return t.p2pNoVaultsAvailable(); }, "No vaults available", nullptr},
      {"user sync", [](T t) { return t.p2pSyncUsersWithPeer(); }, "Sync users with connected peer",
       "Synchroniser les utilisateurs avec l'homologue connecté"},
      {"chat", [](T t) { return t.p2pChatWith("Bob"); }, "Chat with Bob", nullptr},
      {"chat without a name", [](T t) { return t.p2pChatPeer(); }, "Peer", nullptr},
      {"expand", [](T t) { return t.p2pChatExpand(); }, "Expand", nullptr},
      {"collapse", [](T t) { return t.p2pChatCollapse(); }, "Collapse", nullptr},
      {"no messages", [](T t) { return t.p2pChatEmpty(); }, "No messages yet. Start chatting!", nullptr},
      {"send file", [](T t) { return t.p2pChatSendFile(); }, "Send file", nullptr},
      {"message hint", [](T t) { return t.p2pChatHint(); }, "Type a message...", nullptr},
      {"disconnect", [](T t) { return t.p2pDisconnect(); }, "Disconnect", nullptr},
      {"trusted devices", [](T t) { return t.trustedDevicesTitle(); }, "Trusted devices", "Appareils de confiance"},
      {"my device", [](T t) { return t.p2pMyDevice(); }, "My Device", nullptr},
      // Sharing and copying the code.
      {"copied", [](T t) { return t.p2pCodeCopied(); }, "Code copied to clipboard",
       "Code copié dans le presse-papiers"},
      {"copy failed", [](T t) { return t.p2pCopyFailed("no clipboard"); }, "Failed to copy: no clipboard", nullptr},
      {"share failed", [](T t) { return t.p2pShareFailed("no sheet"); }, "Failed to share: no sheet", nullptr},
      {"share text", [](T t) { return t.p2pShareText("KM3P78"); },
       "Hi! Sync Ostrel vaults:\n1. Open Ostrel Vault\n2. Login → Sync via device connection server\n3. Join as Slave, "
       "code: KM3P78\n4. Tap Join as Slave\nThanks!",
       "Salut\u00a0! Sync coffres Ostrel\u00a0:\n1. Ouvrir Ostrel Vault\n2. Connexion → Sync via le serveur de "
       "connexion des "
       "appareils\n3. Rejoindre en esclave, code\u00a0: KM3P78\n4. Appuyer sur Rejoindre\nMerci\u00a0!"},
      // The answers to a direct sync request.
      {"declined untrusted", [](T t) { return t.p2pDeclinedUntrusted(); },
       "That device does not have you in its trusted list",
       "Cet appareil ne vous a pas dans sa liste d'appareils de confiance"},
      {"declined busy", [](T t) { return t.p2pDeclinedBusy(); }, "That device is busy with another sync",
       "Cet appareil est occupé par une autre synchronisation"},
      {"declined", [](T t) { return t.p2pRequestDeclined(); }, "Sync request declined",
       "Demande de synchronisation refusée"},
      {"failed", [](T t) { return t.p2pCouldNotReachDevice(); }, "Could not reach device",
       "Impossible de joindre l'appareil"},
      {"expired", [](T t) { return t.p2pRequestTimedOut(); }, "Sync request timed out",
       "Demande de synchronisation expirée"},
      // The link.
      {"relay credentials", [](T t) { return t.p2pRelayCredentialsFailed(); },
       "Could not get relay credentials from the server. Check your connection and server settings.",
       "Impossible d’obtenir les identifiants de relais auprès du serveur. Vérifiez la connexion et la "
       "configuration du serveur."},
      {"disconnected", [](T t) { return t.p2pDisconnectedStatus(); }, "Disconnected", "Déconnecté"},
      {"connection error", [](T t) { return t.p2pConnectionError(); }, "Connection error", "Erreur de connexion"},
  };
  return cases;
}

// Asks both catalogues for each row. The checks are EXPECT and not ASSERT, so one wrong text does
// not hide those after it, and the trace tells which row failed.
TEST(P2pSyncTextsTest, TheSessionScreenSaysWhatItShouldInEnglishAndFrench) {
  const AppLocalizations& en = AppLocalizations::lookup("en");
  const AppLocalizations& fr = AppLocalizations::lookup("fr");
  for (const TextCase& c : sessionScreenTexts()) {
    SCOPED_TRACE(c.name);
    // The expected texts hold characters beyond ASCII, such as … and →, so they are read as UTF-8.
    // Read as Latin-1, each of their bytes would become a character of its own and the comparison
    // would fail.
    EXPECT_EQ(c.text(en), QString::fromUtf8(c.english));
    // A null French text does not skip the check, it demands the English form: "chooser" must read
    // "Select a server" from the French catalogue too. Translating such a text makes this line
    // fail until its row is given the French form.
    EXPECT_EQ(c.text(fr), QString::fromUtf8(c.french ? c.french : c.english));
  }
}

// A failed connection to the server reads in the window's language, with
// French punctuation; English keeps the socket's words, as the server sent them.
TEST(P2pSyncTextsTest, AConnectionFailureSaysItsCauseInTheWindowsLanguage) {
  // One raw socket error and the whole line it becomes in each language.
  struct Case {
    const char* detail;
    const char* english;
    // Unlike in TextCase, nothing falls back to the English text here, so each row has to spell
    // out its French, even where the cause itself stays the same in both languages.
    const char* french;
  };
  // The rows pin how the cause is picked out. In the SocketException row the class name in front
  // and the bracketed OS error behind are gone, and "Connection refused" is left. "transport
  // close" and "The remote host closed the connection" share one French cause, while English keeps
  // them apart. The certificate failure is recognised inside a longer text, and its advice
  // replaces the whole sentence instead of following "Connection error".
  const Case cases[] = {
      {"transport close", "Connection error: transport close",
       "Erreur de connexion\u00a0: le serveur a fermé la connexion"},
      {"ping timeout", "Connection error: ping timeout", "Erreur de connexion\u00a0: le serveur ne répond plus"},
      {"SocketException: Connection refused (OS Error: Connection refused, errno = 61)",
       "Connection error: Connection refused", "Erreur de connexion\u00a0: connexion refusée"},
      {"Host not found", "Connection error: Host not found", "Erreur de connexion\u00a0: serveur introuvable"},
      {"The remote host closed the connection", "Connection error: The remote host closed the connection",
       "Erreur de connexion\u00a0: le serveur a fermé la connexion"},
      // A cause nobody named comes as it is, after the sentence.
      {"room is full", "Connection error: room is full", "Erreur de connexion\u00a0: room is full"},
      // Only a code, or nothing: the sentence alone.
      {"ECONNREFUSED", "Connection error", "Erreur de connexion"},
      {"", "Connection error", "Erreur de connexion"},
      {"handshake: certificate_verify_failed (self signed)",
       "Server certificate not trusted. Edit server and enable \"Allow untrusted certificate\" if you trust this "
       "server.",
       "Certificat du serveur non fiable. Modifiez le serveur et activez «\u00a0Accepter le certificat non "
       "fiable\u00a0» si "
       "vous faites confiance à ce serveur."},
  };
  // No window is built: signalingConnectionErrorText takes the catalogue itself, so these two
  // references stand for a window in each language.
  const AppLocalizations& en = AppLocalizations::lookup("en");
  const AppLocalizations& fr = AppLocalizations::lookup("fr");
  for (const Case& c : cases) {
    // These cases have no name of their own, so the raw detail tells them apart in a failure.
    SCOPED_TRACE(c.detail);
    EXPECT_EQ(signalingConnectionErrorText(en, QString::fromUtf8(c.detail)), QString::fromUtf8(c.english));
    // This check shows whether a cause was recognised. English would read "Connection error: ping
    // timeout" either way, but in French an unrecognised cause stays in its own words after the
    // sentence, as "room is full" does.
    EXPECT_EQ(signalingConnectionErrorText(fr, QString::fromUtf8(c.detail)), QString::fromUtf8(c.french));
  }
}

// A failed vault exchange says why in the window's language when the reason
// is one of ours; a raw text (a path, the peer's own words) is not shown.
TEST(P2pSyncTextsTest, AFailedVaultSyncSaysItsReasonInTheWindowsLanguage) {
  struct Case {
    // Optional because an exchange can fail without giving a reason. That case reads as the bare
    // sentence, the same as a reason that is not recognised.
    std::optional<std::string> reason;
    const char* english;
    // Needed in each row here as well: a null would be compared as an empty text, not replaced by
    // the English.
    const char* french;
  };
  // Some reasons are a constant alone, one is a constant followed by a detail, and others are
  // sentences that carry numbers. The numbers must survive in both languages: chunks 1 and 4 of
  // the incomplete transfer, chunk 7 of the lost connection, chunk 3 of the refused send. The
  // detail must not: the path after kMergeFailed and the words after "to peer:" are dropped. Using
  // the constants lets their wording change without touching these rows, while the sentences the
  // user reads stay fixed as literals.
  const Case cases[] = {
      {"Transfer incomplete: missing chunk(s) 1, 4 while receiving the vault from the peer",
       "Vault sync failed: missing chunk(s) 1, 4 while receiving the vault from the peer",
       "Échec de la synchronisation du coffre\u00a0: fragment(s) 1, 4 manquant(s) à la réception du coffre depuis "
       "l'autre appareil"},
      {std::string(kLocalAuthenticationMissing),
       "Vault sync failed: this vault was not unlocked, so the received data could not be merged",
       "Échec de la synchronisation du coffre\u00a0: ce coffre n'a pas été déverrouillé, les données reçues n'ont "
       "donc pas pu être fusionnées"},
      {std::string(kMergeFailed) + "cannot write /home/bob/.local/share/Vaults/Work.ostrel/vault",
       "Vault sync failed: merging the received data into this vault failed",
       "Échec de la synchronisation du coffre\u00a0: la fusion des données reçues dans ce coffre a échoué"},
      {std::string(kTransferVaultIdDiffers), "Vault sync failed: the received vault is not the one that was announced",
       "Échec de la synchronisation du coffre\u00a0: le coffre reçu n'est pas celui qui a été annoncé"},
      {std::string(kTransferKeyExchangeFailed),
       "Vault sync failed: the transfer key from the other device could not be decrypted",
       "Échec de la synchronisation du coffre\u00a0: la clé de transfert de l'autre appareil n'a pas pu être "
       "déchiffrée"},
      {"Connection to peer was lost while sending the vault (chunk 7)",
       "Vault sync failed: the connection was lost while sending the vault (chunk 7)",
       "Échec de la synchronisation du coffre\u00a0: la connexion a été perdue pendant l'envoi du coffre (fragment 7)"},
      {"Failed to send chunk 3 to peer: the channel refused it",
       "Vault sync failed: chunk 3 could not be sent to the other device",
       "Échec de la synchronisation du coffre\u00a0: le fragment 3 n'a pas pu être envoyé à l'autre appareil"},
      // Not ours, or none: the sentence alone.
      {"Le coffre est verrouillé", "Vault sync failed", "Échec de la synchronisation du coffre"},
      {std::nullopt, "Vault sync failed", "Échec de la synchronisation du coffre"},
  };
  const AppLocalizations& en = AppLocalizations::lookup("en");
  const AppLocalizations& fr = AppLocalizations::lookup("fr");
  for (const Case& c : cases) {
    // The replacement text serves the trace only. The checks below pass the optional itself, so
    // the last row really tests a missing reason and not the text "(none)".
    SCOPED_TRACE(c.reason.value_or("(none)"));
    // Comparing the whole text is what shows that nothing leaks: a path or a peer's words after
    // the expected sentence would break the equality. "Le coffre est verrouillé" is dropped for
    // the same reason, and in the French check too, although it is already in the right language.
    EXPECT_EQ(vaultSyncFailedText(en, c.reason), QString::fromUtf8(c.english));
    EXPECT_EQ(vaultSyncFailedText(fr, c.reason), QString::fromUtf8(c.french));
  }
}

}  // namespace
}  // namespace ostrel
