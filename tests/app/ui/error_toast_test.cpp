#include "app/ui/error_toast.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <chrono>
#include <stdexcept>

#include "app/ui/widgets/ostrel_toast.h"
#include "core/vault/vault.h"
#include "core/vault/vault_refusal.h"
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
  co_await QCoro::sleepFor(10ms);
  if (fail) throw IoError("Could not read the file.");
  co_return 7;
}

struct ErrorToastTest : ::testing::Test {
  void TearDown() override { hideOstrelToast(); }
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
      {"core error", [] { throw FormatError("invalid v3 envelope"); }, "invalid v3 envelope"},
      {"argument error", [] { throw ArgumentError("magic8", "must be 8 bytes"); },
       "Invalid argument(s) (magic8): must be 8 bytes"},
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
  EXPECT_EQ(runWithErrorToast(w.rootPage, []() -> int { throw IoError("Could not read the file."); }), std::nullopt);
  EXPECT_EQ(shownError(), "Could not read the file.");

  // Reported where it happened, the error reaches no outer report.
  hideOstrelToast();
  const bool outer = runWithErrorToast(w.rootPage, [&] {
    runWithErrorToast(w.rootPage, [] { throw Error("inner"); });
    hideOstrelToast();  // an outer toast would show up again after this
  });
  EXPECT_TRUE(outer);
  EXPECT_EQ(shownError(), "<none>");
}

TEST_F(ErrorToastTest, FaultsThatAreNotCoreErrorsPassThroughWithoutAToast) {
  UiTestWindow w;
  EXPECT_THROW(runWithErrorToast(w.rootPage, [] { throw std::logic_error("bug"); }), std::logic_error);
  EXPECT_EQ(shownError(), "<none>");
}

TEST_F(ErrorToastTest, AnAwaitedActionReportsTheSameWayAndNotAfterItsScreenIsGone) {
  UiTestWindow w;
  auto ok = capture(awaitWithErrorToast(w.rootPage, later(false)));
  ASSERT_TRUE(waitUntil([&] { return ok->done; }));
  EXPECT_EQ(ok->value, std::optional<int>(7));
  EXPECT_EQ(shownError(), "<none>");

  auto failed = capture(awaitWithErrorToast(w.rootPage, later(true)));
  ASSERT_TRUE(waitUntil([&] { return failed->done; }));
  EXPECT_EQ(failed->value, std::nullopt);
  EXPECT_EQ(shownError(), "Could not read the file.");
  hideOstrelToast();

  showInfoSnackBar(w.rootPage, "Another screen's toast");
  auto* screen = new QWidget(w.rootPage);
  auto gone = capture(awaitWithErrorToast(screen, []() -> QCoro::Task<> {
    co_await QCoro::sleepFor(10ms);
    throw Error("too late");
  }()));
  delete screen;
  ASSERT_TRUE(waitUntil([&] { return gone->done; }));
  EXPECT_FALSE(gone->value);
  ASSERT_NE(currentOstrelToast(), nullptr);
  EXPECT_EQ(currentOstrelToast()->message(), "Another screen's toast");
}

// What a vault core operation raises, as the window's language says it.
TEST_F(ErrorToastTest, TheCoreRefusalsAndWrongPasswordsSpeakTheWindowsLanguage) {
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
       "Le coffre est en lecture seule : son dossier ne peut pas être modifié."},
      {"gone item",
       [] { throw VaultRefusedError(VaultRefusedError::Reason::itemNotFound, "updateItem: item not found"); },
       "The item no longer exists.", "L'élément n'existe plus."},
      {"taken name", [] { throw VaultNameError(VaultNameError::Reason::taken, "Vault with this name already exists"); },
       "Vault with this name already exists", "Un portefeuille avec ce nom existe déjà"},
      {"wrong password", [] { throw WrongPasswordError(); }, "Wrong password", "Mot de passe erroné"},
      {"failed tag", [] { throw AuthenticationError(); }, "The data could not be decrypted.",
       "Les données n'ont pas pu être déchiffrées."},
      // The path and the system's reason are kept: they are what the user acts on.
      {"disk", [] { throw IoError("Cannot rename /v/Home.ostrel: No space left on device"); },
       "Cannot rename /v/Home.ostrel: No space left on device",
       "Erreur de fichier : Cannot rename /v/Home.ostrel: No space left on device"},
      {"other", [] { throw FormatError("invalid v3 envelope"); }, "invalid v3 envelope",
       "Erreur : invalid v3 envelope"},
  };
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

}  // namespace
}  // namespace ostrel
