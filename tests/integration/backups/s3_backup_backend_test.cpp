// The S3 backend against s3rver behind a front that checks each request's
// signature independently, so a signing mistake fails here.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/backups/backup_errors.h"
#include "core/backups/backup_operations.h"
#include "core/crypto/digest.h"
#include "core/utils/files.h"
#include "plus/backups/s3_backup_storage_backend.h"
#include "tests/core/backups/backup_test_vault.h"
#include "tests/core/vault/vault_test_support.h"
#include "tests/support/s3_test_server.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

class S3BackupBackendTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (const std::string why = testing::S3TestServer::skipReason(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(server_.start());
  }
  std::unique_ptr<S3BackupStorageBackend> backend(std::string bucket = "vault-bucket", std::string prefix = "team/",
                                                  std::string secret = "S3RVER",
                                                  std::optional<std::string> region = std::nullopt,
                                                  S3BackendLimits limits = {}, std::string endpoint = {}) {
    return std::make_unique<S3BackupStorageBackend>(
        BackupLocation::s3("loc", endpoint.empty() ? server_.endpoint() : endpoint, std::move(bucket),
                           std::move(prefix), std::move(region)),
        S3BackupCredentials{"S3RVER", SecureBytes::fromText(secret)}, limits);
  }
  testing::S3TestServer server_;
};

TEST_F(S3BackupBackendTest, StoresListsReadsAndDeletesSignedObjects) {
  auto s3 = backend();
  s3->verifyConnection(true);
  EXPECT_TRUE(s3->isReachable());
  s3->write("v/20240101T000000Z/vault", asBytes("data"));
  s3->write("v/name", asBytes("Tax 2024"));
  s3->write("v/with space/é", asBytes("x"));
  // Past 1 MiB libcurl adds "Expect: 100-continue" on its own, unsigned.
  const Bytes big(3 << 20, 0x5a);
  s3->write("v/big", big);
  EXPECT_EQ(s3->read("v/big"), big);
  s3->remove("v/big");
  EXPECT_EQ(s3->listChildren(""), std::vector<std::string>{"v"});
  EXPECT_EQ(s3->listChildren("v"), (std::vector<std::string>{"20240101T000000Z", "name", "with space"}));
  EXPECT_TRUE(s3->exists("v/name"));
  EXPECT_FALSE(s3->exists("v/none"));
  EXPECT_FALSE(s3->exists(""));
  EXPECT_EQ(s3->read("v/name"), Bytes(asBytes("Tax 2024").begin(), asBytes("Tax 2024").end()));
  EXPECT_THROW(s3->read(""), ArgumentError);
  try {
    s3->read("v/none");
    FAIL();
  } catch (const BackupError& e) {
    EXPECT_EQ(e.code(), BackupError::Code::missingKey);
  }
  s3->deletePrefix("v/name");  // a single object: nothing below it
  EXPECT_TRUE(s3->exists("v/name"));
  s3->deletePrefix("v");
  EXPECT_TRUE(s3->listChildren("").empty());
}

// s3rver answers 500 to listings of more than 1000 keys, so the batch
// boundary itself is not crossed here.
TEST_F(S3BackupBackendTest, DeletesEveryObjectBelowAPrefix) {
  auto s3 = backend();
  for (int i = 0; i < 300; ++i) s3->write("many/" + std::to_string(i), asBytes("x"));
  s3->write("keep/a", asBytes("x"));
  s3->deletePrefix("many");
  EXPECT_EQ(s3->listChildren(""), std::vector<std::string>{"keep"});
}

TEST_F(S3BackupBackendTest, AWrongSecretFailsTheCredentialStepWithTheRefusal) {
  auto s3 = backend("vault-bucket", "", "not the secret");
  EXPECT_FALSE(s3->isReachable());
  try {
    s3->verifyConnection(true);
    FAIL();
  } catch (const BackupError& e) {
    const std::string text = e.what();
    EXPECT_TRUE(text.starts_with("S3 connection failed during: listBuckets (credential check)")) << text;
    EXPECT_NE(text.find("error: HTTP 403 Forbidden — code=SignatureDoesNotMatch"), std::string::npos) << text;
    EXPECT_EQ(text.find("not the secret"), std::string::npos);
    EXPECT_NE(text.find("access key: S3RV…(6 chars)"), std::string::npos) << text;
  }
}

TEST_F(S3BackupBackendTest, AMissingBucketIsMadeOnlyWithARegion) {
  try {
    backend("fresh-bucket")->verifyConnection(true);
    FAIL();
  } catch (const BackupError& e) {
    EXPECT_STREQ(e.what(), "bucket \"fresh-bucket\" not found; region is required to create it");
  }
  auto made = backend("fresh-bucket", "", "S3RVER", "us-east-1");
  made->verifyConnection(true);
  EXPECT_TRUE(made->isReachable());
}

TEST_F(S3BackupBackendTest, BacksUpListsAndRestoresAVault) {
  auto s3 = backend();
  initBackupLocation(*s3, "pw");
  testing::BackupTestVault vault(dir() / "Vaults" / "Main.ostrel", {"item"}, 2);
  const auto when = time_point_cast<microseconds>(sys_days(year(2024) / 5 / 1));
  const std::string entry = backupVaultFolder(*s3, "pw", vault.source(), std::string("s3 copy"),
                                              BackupDeviceContext{"d", "Laptop"}, [when] { return when; });
  const auto listing = listBackupLocation(*s3, "pw", BackupDeviceContext{"d", "Laptop"}, {});
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].entries.at(0).comment, "s3 copy");
  const Bytes before = utils::readFile(vault.folder() / "vault");
  vault.addItem("later");
  restoreBackupEntryToFolder(*s3, "pw", vault.vaultId(), entry, vault.folder());
  EXPECT_EQ(utils::readFile(vault.folder() / "vault"), before);
  rewrapBackupLocationPassword(*s3, "pw", "new");
  EXPECT_TRUE(verifyLocationPassword(*s3, "new"));
  EXPECT_EQ(listBackupLocation(*s3, "new", {}, {}).at(0).entries.size(), 1u);
}

BackupError::Code failureCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const BackupError& e) {
    return e.code();
  }
  ADD_FAILURE() << "no BackupError";
  return BackupError::Code::storage;
}

// A vault copy with the same id under another master key meets a burst of
// 503 answers (more than the client's attempts) on every check of the key
// file: the backup stops, and the stored key still opens the older versions.
TEST_F(S3BackupBackendTest, APassingServerFaultNeverReplacesTheStoredKey) {
  auto s3 = backend();
  initBackupLocation(*s3, "pw");
  testing::BackupTestVault vault(dir() / "Vaults" / "Main.ostrel", {"item"}, 1);
  const auto first = time_point_cast<microseconds>(sys_days(year(2024) / 5 / 1));
  backupVaultFolder(*s3, "pw", vault.source(), std::nullopt, {}, [first] { return first; });
  const std::string keyKey = vault.vaultId() + "/key";
  const Bytes storedKey = s3->read(keyKey);

  const SecureBytes otherKey(generateRandomBytes(32));
  BackupVaultSource copy = vault.source();
  copy.masterKey = &otherKey;
  const auto later = first + hours(1);
  ASSERT_EQ(server_.control("fail 503 1000 ^HEAD\\s.*/key$"), "ok");
  EXPECT_EQ(failureCode([&] { backupVaultFolder(*s3, "pw", copy, std::nullopt, {}, [later] { return later; }); }),
            BackupError::Code::connection);
  ASSERT_EQ(server_.control("fail 503 0"), "ok");
  EXPECT_EQ(s3->read(keyKey), storedKey);
  EXPECT_EQ(listBackupLocation(*s3, "pw", {}, {}).at(0).entries.size(), 1u);
  // Once the store answers, the other key is found out.
  EXPECT_EQ(failureCode([&] { backupVaultFolder(*s3, "pw", copy, std::nullopt, {}, [later] { return later; }); }),
            BackupError::Code::vaultKeyMismatch);
}

// A flag that cannot be read now is not a wrong stored password; a short
// burst is ridden out by the client's retries.
TEST_F(S3BackupBackendTest, AFlagThatCannotBeAskedForIsNotAWrongPassword) {
  auto s3 = backend();
  initBackupLocation(*s3, "pw");
  ASSERT_EQ(server_.control("fail 503 2 /flag$"), "ok");
  EXPECT_TRUE(verifyLocationPassword(*s3, "pw"));
  ASSERT_EQ(server_.control("fail 503 1000 /flag$"), "ok");
  EXPECT_EQ(failureCode([&] { (void)verifyLocationPassword(*s3, "pw"); }), BackupError::Code::connection);
  ASSERT_EQ(server_.control("fail 500 1000 ^GET\\s.*/flag$"), "ok");
  EXPECT_EQ(failureCode([&] { (void)verifyLocationPassword(*s3, "pw"); }), BackupError::Code::connection);
  ASSERT_EQ(server_.control("fail 503 0"), "ok");
  EXPECT_FALSE(verifyLocationPassword(*s3, "other"));
  EXPECT_FALSE(s3->exists("nothing/here"));
}

// Keys the store refuses are reported as refused, never as a location
// without backups.
TEST_F(S3BackupBackendTest, ALocationThatRefusesItsKeysIsNotListedAsEmpty) {
  initBackupLocation(*backend(), "pw");
  auto refused = backend("vault-bucket", "team/", "revoked secret");
  EXPECT_EQ(failureCode([&] { (void)listBackupLocation(*refused, "pw", {}, {}); }),
            BackupError::Code::credentialsRefused);
  EXPECT_EQ(failureCode([&] { (void)refused->exists("flag"); }), BackupError::Code::credentialsRefused);
}

// One backup is one connection: over https that is one TLS handshake, not
// one per file.
TEST_F(S3BackupBackendTest, TheRequestsOfABackupShareOneConnection) {
  testing::BackupTestVault vault(dir() / "Vaults" / "Main.ostrel", {"item"}, 3);
  const int before = server_.connections();
  auto s3 = backend();
  s3->verifyConnection(true);
  initBackupLocation(*s3, "pw");
  const auto when = time_point_cast<microseconds>(sys_days(year(2024) / 5 / 1));
  backupVaultFolder(*s3, "pw", vault.source(), std::nullopt, {}, [when] { return when; });
  ASSERT_EQ(listBackupLocation(*s3, "pw", {}, {}).at(0).entries.size(), 1u);
  EXPECT_EQ(server_.connections() - before, 1);
}

// A listening socket that never accepts: the kernel completes the handshake
// and nothing ever answers.
class SilentServer {
 public:
  SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 16) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

// A server that takes the request and never answers costs a bounded wait,
// over all attempts, and the error names the step that waited.
TEST_F(S3BackupBackendTest, ASilentServerCostsABoundedWaitAndTheStepIsNamed) {
  const S3BackendLimits limits{milliseconds(1000), milliseconds(2000)};
  SilentServer silent;
  auto mute = backend("vault-bucket", "team/", "S3RVER", std::nullopt, limits, silent.endpoint());
  auto started = steady_clock::now();
  EXPECT_FALSE(mute->isReachable());
  EXPECT_LT(steady_clock::now() - started, seconds(8));
  started = steady_clock::now();
  try {
    (void)mute->exists("flag");
    FAIL();
  } catch (const S3TimeoutError& e) {
    EXPECT_STREQ(e.what(), "the S3 server did not answer within 2 s during: HEAD team/ostrel_backup/flag");
    EXPECT_EQ(e.code(), BackupError::Code::notReachable);
  }
  EXPECT_LT(steady_clock::now() - started, seconds(10));

  // Mid-backup: the store stops answering the upload of the vault file.
  auto s3 = backend("vault-bucket", "team/", "S3RVER", std::nullopt, limits);
  initBackupLocation(*s3, "pw");
  testing::BackupTestVault vault(dir() / "Vaults" / "Main.ostrel", {"item"}, 0);
  ASSERT_EQ(server_.control("stall 1 ^PUT\\s.*/vault$"), "ok");
  const auto when = time_point_cast<microseconds>(sys_days(year(2024) / 5 / 1));
  started = steady_clock::now();
  try {
    backupVaultFolder(*s3, "pw", vault.source(), std::nullopt, {}, [when] { return when; });
    FAIL();
  } catch (const S3TimeoutError& e) {
    EXPECT_EQ(std::string(e.what()), "the S3 server did not answer within 2 s during: PUT team/ostrel_backup/" +
                                         vault.vaultId() + "/20240501T000000Z/vault");
  }
  EXPECT_LT(steady_clock::now() - started, seconds(10));
}

// Files pass through in pieces both ways (the peak memory is measured by
// bench/app/s3_transfer_bench); what arrives is what was sent.
TEST_F(S3BackupBackendTest, LargeFilesPassThroughInPieces) {
  auto s3 = backend();
  const fs::path file = dir() / "attachment";
  Bytes content;
  for (int i = 0; i < 12; ++i) {
    const Bytes mebibyte = generateRandomBytes(1 << 20);
    content.insert(content.end(), mebibyte.begin(), mebibyte.end());
  }
  utils::writeFile(file, content);
  s3->writeFromFile("v/attachment", file);
  std::size_t pieces = 0, largest = 0, total = 0;
  Sha256Stream hash;
  s3->readInto("v/attachment", [&](ByteView piece) {
    ++pieces;
    largest = std::max(largest, piece.size());
    total += piece.size();
    hash.update(piece);
  });
  EXPECT_EQ(total, content.size());
  EXPECT_EQ(hash.finish(), sha256(content));
  EXPECT_GT(pieces, 1u);
  EXPECT_LE(largest, std::size_t{1} << 20);
  // An empty file is an empty object; a file that cannot be read sends nothing.
  utils::writeFile(dir() / "empty", {});
  s3->writeFromFile("v/empty", dir() / "empty");
  EXPECT_TRUE(s3->read("v/empty").empty());
  EXPECT_THROW(s3->writeFromFile("v/none", dir() / "missing"), IoError);
  EXPECT_FALSE(s3->exists("v/none"));
}

}  // namespace
}  // namespace ostrel
