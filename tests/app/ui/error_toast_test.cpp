/*
 * Runs failing actions through the error toast helpers and checks what the user reads. The first
 * tests follow the control flow: a core error becomes one toast and a failure value, other
 * exceptions pass through, and an awaited action stays silent once its screen is deleted. The
 * later ones check the words in English and French, first through a window and then on the text
 * function itself. The last test also scans the project's headers, so that the list of error types
 * it raises must match the types declared there.
 */
#include "app/ui/error_toast.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QRegularExpression>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "app/l10n/app_localizations.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/backups/backup_errors.h"
#include "core/rights/rights_errors.h"
#include "core/settings/secure_key_store.h"
#include "core/sync/received_vault_install.h"
#include "core/sync/rights_sync_context.h"
#include "core/sync/vault_chunk_reassembler.h"
#include "core/utils/totp.h"
#include "core/vault/vault.h"
#include "core/vault/vault_refusal.h"
#include "plus/backups/s3_client.h"
#include "tests/support/qt_wait.h"
#include "tests/support/task_capture.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::UiTestWindow;
using testing::waitUntil;
using namespace std::chrono_literals;

// Fails (or gives 7) only after the event loop has run, as a worker would.
QCoro::Task<int> later(bool fail) {
  // The sleep suspends the coroutine, so both outcomes come after the caller has returned to the
  // event loop. A throw before this point would not exercise that path.
  co_await QCoro::sleepFor(10ms);
  if (fail) throw IoError("Could not read the file.");
  co_return 7;
}

// The current toast is looked up without naming a window, so one left over from a test could be
// read by the next; hiding it after each test prevents that.
struct ErrorToastTest : ::testing::Test {
  void TearDown() override { hideOstrelToast(); }
  // Two marker texts stand for no toast and for a toast of another kind, so one string comparison
  // checks presence, kind and message together.
  static QString shownError() {
    const OstrelToastCard* card = currentOstrelToast();
    if (card == nullptr) return QStringLiteral("<none>");
    return card->kind() == ToastKind::error ? card->message() : QStringLiteral("<not an error toast>");
  }
};

TEST_F(ErrorToastTest, AFailedActionShowsItsMessageOnceAndTheCallerGoesOn) {
  UiTestWindow w;
  struct Case {
    const char* name;
    std::function<void()> action;
    QString toast;
  };
  const std::vector<Case> cases = {
      {"success", [] {}, "<none>"},
      {"core error", [] { throw FormatError("invalid v3 envelope"); }, "The data is not in the expected format."},
      {"argument error", [] { throw ArgumentError("magic8", "must be 8 bytes"); }, "A value is not valid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hideOstrelToast();
    EXPECT_EQ(runWithErrorToast(w.rootPage, c.action), c.toast == "<none>");
    EXPECT_EQ(shownError(), c.toast);
  }

  // An action with a result gives it, or none after the toast.
  EXPECT_EQ(runWithErrorToast(w.rootPage, [] { return 7; }), std::optional<int>(7));
  hideOstrelToast();
  // The return type is spelled out because a lambda that does nothing but throw would be deduced
  // as void, and the helper would then answer with a bool instead of an optional.
  EXPECT_EQ(runWithErrorToast(w.rootPage, []() -> int { throw IoError("Could not read the file."); }), std::nullopt);
  EXPECT_EQ(shownError(), "A file could not be read or written.");

  // Reported where it happened, the error reaches no outer report.
  hideOstrelToast();
  // The inner call handles its own error and returns normally, so the outer action counts as a
  // success. Hiding the inner toast before the outer call ends makes a second report visible to
  // the last check.
  const bool outer = runWithErrorToast(w.rootPage, [&] {
    runWithErrorToast(w.rootPage, [] { throw Error("inner"); });
    hideOstrelToast();  // an outer toast would show up again after this
  });
  EXPECT_TRUE(outer);
  EXPECT_EQ(shownError(), "<none>");
}

// A std::logic_error does not derive from the core's Error. It stands for a programming fault,
// which must reach the caller rather than be turned into a message.
TEST_F(ErrorToastTest, FaultsThatAreNotCoreErrorsPassThroughWithoutAToast) {
  UiTestWindow w;
  EXPECT_THROW(runWithErrorToast(w.rootPage, [] { throw std::logic_error("bug"); }), std::logic_error);
  EXPECT_EQ(shownError(), "<none>");
}

TEST_F(ErrorToastTest, AnAwaitedActionReportsTheSameWayAndNotAfterItsScreenIsGone) {
  UiTestWindow w;
  // The result is an optional inside the task: 7 on success, and nothing once the error has been
  // reported.
  auto ok = capture(awaitWithErrorToast(w.rootPage, later(false)));
  ASSERT_TRUE(waitUntil([&] { return ok->done; }));
  EXPECT_EQ(ok->value, std::optional<int>(7));
  EXPECT_EQ(shownError(), "<none>");

  auto failed = capture(awaitWithErrorToast(w.rootPage, later(true)));
  ASSERT_TRUE(waitUntil([&] { return failed->done; }));
  EXPECT_EQ(failed->value, std::nullopt);
  EXPECT_EQ(shownError(), "A file could not be read or written.");
  hideOstrelToast();

  // This toast serves as a marker: if the late error were reported, its message would take this
  // one's place and the final check would fail.
  showInfoSnackBar(w.rootPage, "Another screen's toast");
  auto* screen = new QWidget(w.rootPage);
  // The coroutine lambda is called on the spot and its closure dies at the end of this statement.
  // That is fine here because it captures nothing that it would need after the sleep.
  auto gone = capture(awaitWithErrorToast(screen, []() -> QCoro::Task<> {
    co_await QCoro::sleepFor(10ms);
    throw Error("too late");
  }()));
  // The event loop has not run since the action started, so the screen is gone before the 10 ms
  // sleep can end and the error be thrown.
  delete screen;
  ASSERT_TRUE(waitUntil([&] { return gone->done; }));
  EXPECT_FALSE(gone->value);
  ASSERT_NE(currentOstrelToast(), nullptr);
  EXPECT_EQ(currentOstrelToast()->message(), "Another screen's toast");
}

// What a vault core operation raises, as the window's language says it.
TEST_F(ErrorToastTest, TheCoreRefusalsAndWrongPasswordsSpeakTheWindowsLanguage) {
  // Each row raises one error and gives the sentence expected in either language. The exception's
  // own text is often different from both, as with "updateItem: item not found".
  struct Case {
    const char* name;
    std::function<void()> action;
    QString english;
    QString french;
  };
  const std::vector<Case> cases = {
      {"busy vault", [] { throw VaultRefusedError(VaultRefusedError::Reason::busy, std::string(kVaultBusyMessage)); },
       "The vault is being synchronised. Try again in a moment.",
       "Le coffre est en cours de synchronisation. Réessayez dans un instant."},
      {"read-only vault",
       [] { throw VaultRefusedError(VaultRefusedError::Reason::readOnly, std::string(kVaultReadOnlyMessage)); },
       "The vault is read-only: its folder cannot be written.",
       "Le coffre est en lecture seule\u00a0: son dossier ne peut pas être modifié."},
      {"gone item",
       [] { throw VaultRefusedError(VaultRefusedError::Reason::itemNotFound, "updateItem: item not found"); },
       "The item no longer exists.", "L'élément n'existe plus."},
      {"taken name", [] { throw VaultNameError(VaultNameError::Reason::taken, "Vault with this name already exists"); },
       "Vault with this name already exists", "Un coffre avec ce nom existe déjà"},
      {"wrong password", [] { throw WrongPasswordError(); }, "Wrong password", "Mot de passe erroné"},
      {"failed tag", [] { throw AuthenticationError(); }, "The data could not be decrypted.",
       "Les données n'ont pas pu être déchiffrées."},
      // The path goes to the log; the system's reason the user can act on is said.
      {"disk full", [] { throw IoError(std::string("rename /v/Home.ostrel: ") + std::strerror(ENOSPC)); },
       "A file could not be written: the disk is full.",
       "Un fichier n'a pas pu être écrit\u00a0: le disque est plein."},
      {"disk", [] { throw IoError(std::string("rename /v/Home.ostrel: ") + std::strerror(EIO)); },
       "A file could not be read or written.", "Un fichier n'a pas pu être lu ou écrit."},
      {"secure storage", [] { throw KeyStoreError("Secure storage is unavailable"); }, "Secure storage is unavailable",
       "Le stockage sécurisé n'est pas disponible"},
      {"vault not open", [] { throw VaultRefusedError(VaultRefusedError::Reason::notOpen, "the vault is not open"); },
       "The vault is not open.", "Le coffre n'est pas ouvert."},
      {"unreadable rights", [] { throw RightsUnreadableError(kRightsFileUnreadableMessage); },
       "The access rights of this vault cannot be read", "Les droits d'accès de ce coffre ne peuvent pas être lus"},
      {"unreadable policy", [] { throw RightsUnreadableError(kPolicyFileUnreadableMessage); },
       "The sync policy of this vault cannot be read",
       "La politique de synchronisation de ce coffre ne peut pas être lue"},
      {"other", [] { throw Error("invalid v3 envelope"); }, "Something went wrong. The details are in the log.",
       "Une erreur s'est produite. Les détails sont dans le journal."},
  };
  // A new window is built for each language, since the helper takes the language from the widget
  // it is given rather than from a parameter.
  for (const char* language : {"en", "fr"}) {
    UiTestWindow w({800, 600}, language);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " in " + language);
      hideOstrelToast();
      EXPECT_FALSE(runWithErrorToast(w.rootPage, c.action));
      EXPECT_EQ(shownError(), QString(language) == "fr" ? c.french : c.english);
    }
  }
}

// The error types the core and the second package declare: every class
// that derives, directly or not, from ostrel::Error.
std::set<std::string> declaredErrorTypes() {
  namespace fs = std::filesystem;
  // The sources are found from the test data folder: its parent holds the core and plus folders
  // scanned below, so moving the data folder breaks the scan.
  const fs::path root = fs::path(OSTREL_TEST_DATA_DIR).parent_path();
  std::map<std::string, std::string> baseOf;
  // Matches a class with a public base and captures both names. For example, "class Late final :
  // public Base" gives Late and Base. A declaration without a public base right after the colon is
  // not matched.
  const QRegularExpression declaration(QStringLiteral(R"(class\s+(\w+)\s*(?:final\s*)?:\s*public\s+([\w:]+))"));
  for (const char* folder : {"core", "plus"}) {
    for (const auto& file : fs::recursive_directory_iterator(root / folder)) {
      // Headers alone are read, so an error type declared inside a source file is not asked for.
      if (file.path().extension() != ".h") continue;
      std::ifstream in(file.path());
      std::stringstream text;
      text << in.rdbuf();
      auto matches = declaration.globalMatch(QString::fromStdString(text.str()));
      while (matches.hasNext()) {
        const auto match = matches.next();
        baseOf[match.captured(1).toStdString()] = match.captured(2).toStdString();
      }
    }
  }
  // Grows the set from Error until a pass adds nothing. One pass is not enough because the map is
  // sorted by name: a type that sorts before its base is skipped in the first pass, added in the
  // second once the base is in, and a third pass ends the loop.
  std::set<std::string> errors{"Error"};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [type, base] : baseOf)
      if (!errors.contains(type) && errors.contains(base)) grew = errors.insert(type).second;
  }
  return errors;
}

// Every error a user can meet is said by the catalogue in the window's
// language: each type the core declares and each reason or code it tells
// apart, with a French text of its own. The core's words never show; a type
// added later fails here until it has its text.
TEST(ErrorTextsTest, EveryTypedCoreErrorHasAFrenchTextAndNeverShowsTheCoresWords) {
  // Several cases may share a type, one for each reason or code. The type is kept as text so that
  // it can be compared with the names found in the headers.
  struct Case {
    std::string type;
    std::function<void()> raise;
  };
  std::vector<Case> cases = {
      {"Error", [] { throw Error("opaque failure"); }},
      {"ArgumentError", [] { throw ArgumentError("magic8", "must be 8 bytes"); }},
      {"FormatError", [] { throw FormatError("invalid v3 envelope"); }},
      {"AuthenticationError", [] { throw AuthenticationError(); }},
      {"IoError", [] { throw IoError("read /v/Home.ostrel/vault: Input/output error"); }},
      {"WrongPasswordError", [] { throw WrongPasswordError(); }},
      {"CancelledError", [] { throw CancelledError(); }},
      {"BackupListingCancelled", [] { throw BackupListingCancelled(); }},
      {"VaultNameError", [] { throw VaultNameError(VaultNameError::Reason::invalid, "Invalid vault name"); }},
      {"VaultNameError", [] { throw VaultNameError(VaultNameError::Reason::taken, "name taken"); }},
      {"KeyStoreError", [] { throw KeyStoreError("Secure storage is unavailable"); }},
      {"UnverifiedPeerError", [] { throw UnverifiedPeerError(kUnverifiedPeerMessage); }},
      {"VaultNameTakenError", [] { throw VaultNameTakenError("vault folder exists"); }},
      {"ChunkRefusedError", [] { throw ChunkRefusedError("chunk index out of range"); }},
      {"TransferIncompleteError", [] { throw TransferIncompleteError("missing chunks"); }},
      {"S3ResponseError", [] { throw S3ResponseError(403, "Forbidden", "AccessDenied", "Access Denied"); }},
      {"S3TimeoutError", [] { throw S3TimeoutError("the S3 server did not answer within 30 s during: PUT a"); }},
      {"TotpParseError", [] { throw TotpParseError(TotpParseReason::invalidSecret, "Secret is not valid base32"); }},
  };
  // Codes are raised by number from 0 up to credentialsRefused, so that has to be the last
  // enumerator, with no gaps before it. A code added after it needs the bound moved. The number is
  // captured by value because the action runs after the loop has ended.
  for (int code = 0; code <= static_cast<int>(BackupError::Code::credentialsRefused); ++code)
    cases.push_back(
        {"BackupError", [code] { throw BackupError(static_cast<BackupError::Code>(code), "backup code"); }});
  // The same walk over the refusal reasons, with notOpen as the last one.
  for (int reason = 0; reason <= static_cast<int>(VaultRefusedError::Reason::notOpen); ++reason)
    cases.push_back({"VaultRefusedError",
                     [reason] { throw VaultRefusedError(static_cast<VaultRefusedError::Reason>(reason), "refused"); }});
  // This type carries no code: its message constants are what tells one failure from another, so
  // each constant is raised once.
  for (const char* message : {kUsersRecordUnreadableMessage, kDeviceMapUnreadableMessage,
                              kDeviceMappingUnreadableMessage, kRightsKeyUnreadableMessage,
                              kRightsFileUnreadableMessage, kPolicyFileUnreadableMessage, kAuditFileUnreadableMessage})
    cases.push_back({"RightsUnreadableError", [message] { throw RightsUnreadableError(message); }});

  // The catalogues are looked up directly, so this test needs neither a window nor a toast.
  const AppLocalizations& en = AppLocalizations::lookup("en");
  const AppLocalizations& fr = AppLocalizations::lookup("fr");
  std::set<std::string> covered;
  for (const Case& c : cases) {
    covered.insert(c.type);
    // Reaching the line after the raise means that nothing was thrown. An exception that does not
    // derive from Error is not caught here and fails the test.
    try {
      c.raise();
      ADD_FAILURE() << c.type << " raised nothing";
    } catch (const Error& error) {
      SCOPED_TRACE(c.type + ": " + error.what());
      const QString english = errorToastText(error, en);
      const QString french = errorToastText(error, fr);
      EXPECT_FALSE(english.isEmpty());
      EXPECT_NE(french, english) << "no French text";
      // The core's message is meant for the log. If it turned up inside the French sentence,
      // untranslated text would be reaching the user.
      EXPECT_FALSE(french.contains(QString::fromUtf8(error.what()))) << french.toStdString();
      // Only an error the core does not tell apart reads as the general text.
      if (c.type != "Error") {
        // A type without a text of its own falls back to the general sentence. Plain Error is the
        // one type allowed to read that way.
        EXPECT_NE(french, fr.coreErrorOther()) << "no text of its own";
      }
    }
  }
  // The listed kinds name every type the core declares, and only those.
  for (const std::string& type : declaredErrorTypes())
    EXPECT_TRUE(covered.contains(type)) << type << " has no case here, nor perhaps a text";
  // The opposite direction catches a case whose type was renamed or removed in the headers, or
  // misspelt here.
  for (const std::string& type : covered)
    EXPECT_TRUE(declaredErrorTypes().contains(type)) << type << " is not declared by the core";
}

}  // namespace
}  // namespace ostrel
