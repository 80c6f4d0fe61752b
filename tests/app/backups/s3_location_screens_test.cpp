// The screens of an S3 location where the store is what goes wrong: keys the
// store refuses. Each screen is saved under build/screenshots/.

#include <gtest/gtest.h>

#include <QLabel>
#include <QTemporaryDir>

#include "app/backups/backup_location_detail_screen.h"
#include "app/backups/backup_service.h"
#include "core/backups/backup_errors.h"
#include "core/backups/backup_storage_backend.h"
#include "tests/support/data_home_sandbox.h"
#include "tests/support/looks_scan.h"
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
  bool isReachable() noexcept override { return true; }
  void verifyConnection(bool) override { refuse(); }
  std::vector<std::string> listChildren(std::string_view) override { refuse(); }
  bool exists(std::string_view) override { refuse(); }
  Bytes read(std::string_view) override { refuse(); }
  void write(std::string_view, ByteView) override { refuse(); }
  void deletePrefix(std::string_view) override { refuse(); }

 private:
  [[noreturn]] static void refuse() {
    throw BackupError(BackupError::Code::credentialsRefused,
                      "could not ask the S3 location for flag: HTTP 403 Forbidden — code=InvalidAccessKeyId");
  }
};

class S3LocationScreensTest : public ::testing::TestWithParam<const char*> {
 protected:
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
    const BackupLocation location =
        BackupLocation::s3(newBackupLocationId(), "https://s3.example.com", "team-backups", "laptop", "eu-west-2");
    backups().secrets().saveLocationPassword(location.id, "loc pw");
    backups().secrets().saveS3Credentials(location.id, S3BackupCredentials{"AKIAREVOKED", SecureBytes::fromText("x")});
    return location;
  }

  testing::DataHomeSandbox sandbox{"s3-location-screens"};
  testing::UiTestWindow w;
  std::unique_ptr<testing::TestServices> services;
};

TEST_P(S3LocationScreensTest, ALocationWhoseKeysAreRefusedSaysSoInsteadOfListingNothing) {
  auto* screen = new BackupLocationDetailScreen(s3Location(), {}, w.rootPage);
  auto pushed = testing::capture(w.navigator->push(screen));
  QLabel* error = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (error = screen->findChild<QLabel*>("backupDetailError")) != nullptr; }));
  EXPECT_EQ(error->text(), language() == "fr" ? QStringLiteral("L'emplacement a refusé ses clés d'accès. Vérifiez "
                                                               "qu'elles sont justes et non révoquées.")
                                              : QStringLiteral("The location refused its access keys. Check that "
                                                               "they are right and not revoked."));
  for (const int width : {1100, 560}) {
    w.window->resize(width, 760);
    processPendingEvents();
    EXPECT_EQ(testing::wordsCutInWrappedLabels(w.window.get()).join(" | ").toStdString(), "");
    testing::saveScreenshot(w.window.get(), QString("s3_location_keys_refused_%1_%2").arg(language()).arg(width));
  }
  w.navigator->pop();
  waitUntil([&] { return pushed->done; });
}

INSTANTIATE_TEST_SUITE_P(Languages, S3LocationScreensTest, ::testing::Values("en", "fr"));

}  // namespace
}  // namespace ostrel
