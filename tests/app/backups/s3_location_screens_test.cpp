// The screens of an S3 location where the store is what goes wrong: keys the
// store refuses, bucket names it would refuse. Each screen is saved under
// build/screenshots/.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <future>

#include "app/backups/backup_location_detail_screen.h"
#include "app/backups/backup_service.h"
#include "app/backups/s3_location_setup_dialog.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/utils/worker_pool.h"
#include "core/backups/backup_errors.h"
#include "core/backups/backup_storage_backend.h"
#include "tests/support/data_home_sandbox.h"
#include "tests/support/looks_scan.h"
#include "tests/support/markup_scan.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::waitUntil;

// A store that answers every request with 403, as one does for a revoked key.
class RefusingBackend final : public BackupStorageBackend {
 public:
  // Says yes while the calls below throw: the store can be reached, and it is the keys it turns
  // down.
  bool isReachable() noexcept override { return true; }
  void verifyConnection(bool) override { refuse(); }
  std::vector<std::string> listChildren(std::string_view) override { refuse(); }
  bool exists(std::string_view) override { refuse(); }
  Bytes read(std::string_view) override { refuse(); }
  void write(std::string_view, ByteView) override { refuse(); }
  void deletePrefix(std::string_view) override { refuse(); }

 private:
  // [[noreturn]] lets the overrides that must give a list, a bool or bytes end in this call
  // without a return statement of their own.
  [[noreturn]] static void refuse() {
    // The code is what tells this refusal from other failures. The first test expects the screen's
    // own sentence in the user's language, with none of this English text in it.
    throw BackupError(BackupError::Code::credentialsRefused,
                      "could not ask the S3 location for flag: HTTP 403 Forbidden — code=InvalidAccessKeyId");
  }
};

// Runs a test body once per language: the parameter picks the window's language in the constructor
// and the expected texts in the tests. The store behind the S3 opener is a RefusingBackend until a
// test sets another opener, which it must do before it presses the connection test.
class S3LocationScreensTest : public ::testing::TestWithParam<const char*> {
 protected:
  // The services are made in the body, once the window exists, because they are attached to it on
  // the next line.
  S3LocationScreensTest() : w(QSize(1100, 760), GetParam()) {
    services = std::make_unique<testing::TestServices>(AppServices::Options{});
    (*services)->attachTo(w.window.get());
    backups().setS3Opener(
        [](const BackupLocation&, const S3BackupCredentials&) -> std::shared_ptr<BackupStorageBackend> {
          return std::make_shared<RefusingBackend>();
        });
  }

  BackupService& backups() { return BackupService::of(**services); }
  QString language() const { return QString::fromLatin1(GetParam()); }

  // A registered-looking S3 location with its password and keys stored.
  BackupLocation s3Location() {
    // Both secrets are saved under the id the returned location carries, so a screen opened on
    // that location can find them. The id is new at each call, so two locations do not share
    // secrets.
    const BackupLocation location =
        BackupLocation::s3(newBackupLocationId(), "https://s3.example.com", "team-backups", "laptop", "eu-west-2");
    backups().secrets().saveLocationPassword(location.id, "loc pw");
    backups().secrets().saveS3Credentials(location.id, S3BackupCredentials{"AKIAREVOKED", SecureBytes::fromText("x")});
    return location;
  }

  // The order of these members matters: the sandbox is built before the window and the services,
  // and destroyed after them, so the data home outlives what may still use it.
  testing::DataHomeSandbox sandbox{"s3-location-screens"};
  testing::UiTestWindow w;
  std::unique_ptr<testing::TestServices> services;
};

TEST_P(S3LocationScreensTest, ALocationWhoseKeysAreRefusedSaysSoInsteadOfListingNothing) {
  // The screen is a child of the root page, and the captured push stays unfinished for as long as
  // the screen is up.
  auto* screen = new BackupLocationDetailScreen(s3Location(), {}, w.rootPage);
  auto pushed = testing::capture(w.navigator->push(screen));
  QLabel* error = nullptr;
  // The label is looked for again at each turn of the wait, since it appears once the store's
  // refusal has come back. The assignment inside the condition keeps the pointer for the checks
  // below.
  ASSERT_TRUE(waitUntil([&] { return (error = screen->findChild<QLabel*>("backupDetailError")) != nullptr; }));
  EXPECT_EQ(error->text(), language() == "fr" ? QStringLiteral("L'emplacement a refusé ses clés d'accès. Vérifiez "
                                                               "qu'elles sont justes et non révoquées.")
                                              : QStringLiteral("The location refused its access keys. Check that "
                                                               "they are right and not revoked."));
  // The fixture's own width, then a narrow one where the long sentence has to wrap. Pending events
  // are processed after the resize so that the layout has settled before labels are scanned and
  // the picture is taken.
  for (const int width : {1100, 560}) {
    w.window->resize(width, 760);
    processPendingEvents();
    // The cut words are joined and compared with an empty string, so a failure prints the words
    // themselves.
    EXPECT_EQ(testing::wordsCutInWrappedLabels(w.window.get()).join(" | ").toStdString(), "");
    testing::saveScreenshot(w.window.get(), QString("s3_location_keys_refused_%1_%2").arg(language()).arg(width));
  }
  w.navigator->pop();
  // Lets the captured push finish before the fixture takes the window and the services down.
  waitUntil([&] { return pushed->done; });
}

// Every name the store refuses is refused in the form, with the rule it
// breaks, and the form cannot be sent.
TEST_P(S3LocationScreensTest, TheBucketFieldSaysWhyTheStoreWouldRefuseAName) {
  const bool fr = language() == "fr";
  auto shown = testing::capture(showS3LocationSetupDialog(w.rootPage));
  OstrelTextField* bucket = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (bucket = w.window->findChild<OstrelTextField*>("s3Bucket")) != nullptr; }));
  // Replaces the field's text through key events, as a user would. Without the select-all and
  // Backspace, "xn--team" typed after "team-backups" would give "team-backupsxn--team" and test
  // another name.
  auto type = [&](const char* field, const QString& text) {
    QLineEdit* edit = w.window->findChild<OstrelTextField*>(field)->edit();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
  };
  // The other fields get acceptable values first, so that the bucket name alone decides whether OK
  // is enabled.
  type("s3Endpoint", "https://s3.example.com");
  type("s3Region", "eu-west-2");
  type("s3AccessKey", "AKIAEXAMPLE");
  type("s3SecretKey", "secret");
  auto* error = w.window->findChild<QLabel*>("s3BucketError");
  auto* ok = w.window->findChild<QPushButton*>("ostrelDialogConfirm");
  // Empty texts mark a name the form accepts; otherwise they are the exact message in each
  // language.
  struct Case {
    const char* name;
    QString en;
    QString fr;
  };
  const std::vector<Case> cases{
      {"team-backups", {}, {}},
      {"xn--team", "Bucket names cannot begin with \"xn--\": the store keeps it for itself.",
       "Le nom du bucket ne peut pas commencer par «\u00a0xn--\u00a0»\u00a0: le stockage le réserve."},
      {"team-s3alias", "Bucket names cannot end with \"-s3alias\": the store keeps it for itself.",
       "Le nom du bucket ne peut pas finir par «\u00a0-s3alias\u00a0»\u00a0: le stockage le réserve."},
      {"sthree-team", "Bucket names cannot begin with \"sthree-\": the store keeps it for itself.",
       "Le nom du bucket ne peut pas commencer par «\u00a0sthree-\u00a0»\u00a0: le stockage le réserve."},
      {"a.-b", "A dot in a bucket name sits between letters or digits: no \"..\", \".-\" or \"-.\".",
       "Dans le nom du bucket, un point se place entre lettres ou chiffres\u00a0: pas de «\u00a0..\u00a0», "
       "«\u00a0.-\u00a0» ni «\u00a0-.\u00a0»."},
      {"10.0.0.1", "Bucket names cannot look like an IP address (such as 192.168.5.4).",
       "Le nom du bucket ne peut pas ressembler à une adresse IP (comme 192.168.5.4)."},
      {"team-", "Bucket names begin and end with a lowercase letter or a digit.",
       "Le nom du bucket commence et finit par une minuscule ou un chiffre."},
      {"Team", "Invalid bucket name. Use 3–63 lowercase letters, digits, dots, or hyphens.",
       "Nom de bucket invalide. Utilisez 3 à 63 caractères\u00a0: minuscules, chiffres, points ou tirets."},
  };
  for (const Case& c : cases) {
    type("s3Bucket", QString::fromUtf8(c.name));
    // One string drives the three checks. For "team-backups" it is empty: no message is visible
    // and OK is enabled. For "xn--team" it is the prefix message: the label is visible and OK is
    // disabled.
    const QString expected = fr ? c.fr : c.en;
    EXPECT_EQ(error->text(), expected) << c.name;
    EXPECT_EQ(error->isVisible(), !expected.isEmpty()) << c.name;
    EXPECT_EQ(ok->isEnabled(), expected.isEmpty()) << c.name;
  }
  // The loop leaves "Team" in the field; this puts a reserved prefix back, so the layout check and
  // the pictures show that message.
  type("s3Bucket", "xn--team");
  for (const int width : {1100, 560}) {
    w.window->resize(width, 760);
    processPendingEvents();
    EXPECT_EQ(testing::wordsCutInWrappedLabels(w.window.get()).join(" | ").toStdString(), "");
    testing::saveScreenshot(w.window.get(), QString("s3_bucket_name_refused_%1_%2").arg(language()).arg(width));
  }
  QTest::mouseClick(w.window->findChild<QPushButton*>("ostrelDialogCancel"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return shown->done; }));
  // Cancelling gives no location, even with the form filled in.
  EXPECT_FALSE(shown->value.has_value());
}

// A store that answers its connection check only when the test lets it.
class HeldBackend final : public BackupStorageBackend {
 public:
  // The gate and the stage are shared with the test: the backend waits on one and reports on the
  // other from a worker thread, and neither may depend on which side lets go first.
  HeldBackend(std::shared_future<void> gate, std::shared_ptr<std::atomic<int>> stage)
      : gate_(std::move(gate)), stage_(std::move(stage)) {}
  bool isReachable() noexcept override { return true; }
  // 1 while the check waits, 2 once it has passed.
  void verifyConnection(bool) override {
    *stage_ = 1;
    // Blocks the worker thread that runs the check, while the test's thread goes on clicking and
    // processing events.
    gate_.wait();
    *stage_ = 2;
  }
  std::vector<std::string> listChildren(std::string_view) override { return {}; }
  bool exists(std::string_view) override { return false; }
  Bytes read(std::string_view) override { return {}; }
  void write(std::string_view, ByteView) override {}
  void deletePrefix(std::string_view) override {}

 private:
  std::shared_future<void> gate_;
  std::shared_ptr<std::atomic<int>> stage_;
};

// OK and Cancel stay live while a connection test runs; a test that succeeds
// after the dialog went finds it gone and touches nothing of it.
TEST_P(S3LocationScreensTest, ATestThatSucceedsAfterTheDialogClosedTouchesNothing) {
  // If an assertion ends the test early, destroying the promise makes the shared state ready too,
  // so the waiting worker is not left blocked.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // Goes from 0 (not asked yet) to 1 (waiting at the gate) to 2 (passed). It is atomic because the
  // worker writes it while the test reads it.
  auto stage = std::make_shared<std::atomic<int>>(0);
  backups().setS3Opener([gate, stage](const BackupLocation&, const S3BackupCredentials&) {
    return std::make_shared<HeldBackend>(gate, stage);
  });
  auto shown = testing::capture(showS3LocationSetupDialog(w.rootPage));
  ASSERT_TRUE(waitUntil([&] { return w.window->findChild<OstrelTextField*>("s3Bucket") != nullptr; }));
  for (const auto& [field, text] :
       std::vector<std::pair<const char*, const char*>>{{"s3Endpoint", "https://s3.example.com"},
                                                        {"s3Bucket", "team-backups"},
                                                        {"s3Region", "eu-west-2"},
                                                        {"s3AccessKey", "AKIAEXAMPLE"},
                                                        {"s3SecretKey", "secret"}})
    QTest::keyClicks(w.window->findChild<OstrelTextField*>(field)->edit(), text);
  QTest::mouseClick(w.window->findChild<QPushButton*>("s3TestConnection"), Qt::LeftButton);
  // Cancelling before the check has started would not test a late success, so the test first waits
  // for stage 1.
  ASSERT_TRUE(waitUntil([&] { return *stage == 1; })) << "the check reaches the store";
  QTest::mouseClick(w.window->findChild<QPushButton*>("ostrelDialogCancel"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return shown->done; }));
  processPendingEvents();
  // The check is still held here. It may be released only once the dialog is really gone, or its
  // success would find a live dialog.
  ASSERT_EQ(w.window->findChild<QWidget*>("s3LocationSetupDialog"), nullptr) << "the dialog is deleted";
  release.set_value();
  // Stage 2 is set inside the check, before the worker has finished with it. Waiting for idle
  // workers as well, then processing events, gives the late result its chance to reach the test's
  // thread.
  ASSERT_TRUE(waitUntil([&] { return *stage == 2 && appWorkers().activeThreadCount() == 0; }));
  processPendingEvents();
  EXPECT_FALSE(shown->value.has_value());
}

// What the store or a proxy before it answers a failed test is shown as it
// came: a proxy's HTML error page is text, not a page drawn in the dialog.
TEST_P(S3LocationScreensTest, AFailedTestShowsTheStoresAnswerAsText) {
  const std::string answer = "<html><body><h1>502 Bad Gateway</h1><img src=x></body></html>";
  backups().setS3Opener(
      [answer](const BackupLocation&, const S3BackupCredentials&) -> std::shared_ptr<BackupStorageBackend> {
        // Throws from the opener itself, before there is a backend. The return type has to be
        // spelled out: a body that just throws would be deduced as void.
        throw std::runtime_error(answer);
      });
  auto shown = testing::capture(showS3LocationSetupDialog(w.rootPage));
  ASSERT_TRUE(waitUntil([&] { return w.window->findChild<OstrelTextField*>("s3Bucket") != nullptr; }));
  for (const auto& [field, text] :
       std::vector<std::pair<const char*, const char*>>{{"s3Endpoint", "https://s3.example.com"},
                                                        {"s3Bucket", "team-backups"},
                                                        {"s3Region", "eu-west-2"},
                                                        {"s3AccessKey", "AKIAEXAMPLE"},
                                                        {"s3SecretKey", "secret"}})
    QTest::keyClicks(w.window->findChild<OstrelTextField*>(field)->edit(), text);
  QTest::mouseClick(w.window->findChild<QPushButton*>("s3TestConnection"), Qt::LeftButton);
  QLabel* message = nullptr;
  // Finding the label is not enough, as it can exist while hidden; the wait ends when it is
  // visible too.
  ASSERT_TRUE(waitUntil(
      [&] { return (message = w.window->findChild<QLabel*>("s3TestMessage")) != nullptr && message->isVisible(); }));
  // The format is passed along with the text because text() gives back the markup as it was set,
  // whichever way the label draws it.
  EXPECT_EQ(testing::shownAsQtDrawsIt(message->text(), message->textFormat()).toStdString(), answer);
  QTest::mouseClick(w.window->findChild<QPushButton*>("ostrelDialogCancel"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return shown->done; }));
}

// Any value other than "fr" is checked against the English texts, so a third language needs its
// own expected strings in the tests.
INSTANTIATE_TEST_SUITE_P(Languages, S3LocationScreensTest, ::testing::Values("en", "fr"));

}  // namespace
}  // namespace ostrel
