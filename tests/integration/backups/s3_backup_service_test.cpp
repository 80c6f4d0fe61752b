// The backup service over a real S3 location (s3rver behind the verifying
// front): adding a location that is already there while the store has a
// passing fault.

#include <gtest/gtest.h>

#include "app/backups/backup_service.h"
#include "core/backups/backup_errors.h"
#include "core/backups/backup_layout.h"
#include "core/backups/backup_operations.h"
#include "plus/backups/s3_backup_storage_backend.h"
#include "tests/support/run_task.h"
#include "tests/support/s3_test_server.h"
#include "tests/support/test_services.h"

namespace ostrel {
namespace {

// A flag that cannot be asked for is no missing flag: the add stops, and the
// location keeps the password its backups are sealed with.
TEST(S3BackupServiceTest, AddingAnExistingLocationDuringAServerFaultNeverSealsItAnew) {
  if (const std::string why = testing::S3TestServer::skipReason(); !why.empty()) GTEST_SKIP() << why;
  testing::S3TestServer server;
  ASSERT_TRUE(server.start());
  struct FastSeals {
    FastSeals() { setBackupSealWriteIterations(1000); }
    ~FastSeals() { setBackupSealWriteIterations(kBackupSealIterations); }
  } fastSeals;
  const BackupLocation location = BackupLocation::s3("", server.endpoint(), "vault-bucket", "team", std::nullopt);
  const S3BackupCredentials credentials{"S3RVER", SecureBytes::fromText("S3RVER")};
  S3BackupStorageBackend direct(location, credentials);
  initBackupLocation(direct, "first pw");
  const Bytes flag = direct.read(backupFlagKey());

  testing::TestServices services;
  BackupService& backups = BackupService::of(*services);
  ASSERT_EQ(server.control("fail 503 1000 ^HEAD\\s.*/flag$"), "ok");
  try {
    (void)testing::runTask(backups.addS3Location(location, credentials.clone(), "second pw"));
    FAIL() << "added";
  } catch (const BackupError& e) {
    EXPECT_EQ(e.code(), BackupError::Code::connection) << e.what();
  }
  ASSERT_EQ(server.control("fail 503 0"), "ok");
  EXPECT_EQ(direct.read(backupFlagKey()), flag);
  EXPECT_TRUE(verifyLocationPassword(direct, "first pw"));
  EXPECT_TRUE(backups.locations().empty());

  // Once the store answers, the location is adopted with its own password.
  const BackupLocationAddResult added =
      testing::runTask(backups.addS3Location(location, credentials.clone(), "first pw"));
  EXPECT_FALSE(added.createdNew);
}

}  // namespace
}  // namespace ostrel
