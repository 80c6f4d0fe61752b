#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/import_export/import_steps.h"
#include "core/crypto/encryption.h"
#include "core/utils/files.h"
#include "core/vault/vault.h"
#include "core/vault/vault_refusal.h"
#include "tests/support/qt_wait.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::waitUntil;

struct StepsOutcome {
  bool done = false;
  std::optional<WriteResult> written;
  std::optional<VaultRefusedError::Reason> refused;
  std::string failure;
};

QCoro::Task<> writeInSteps(ImportTarget target, std::shared_ptr<const std::vector<ImportedItem>> items,
                           std::shared_ptr<StepsOutcome> out) {
  try {
    auto writing = writeImportInSteps(std::move(target), std::move(items), Settings{});
    out->written = co_await std::move(writing);
  } catch (const VaultRefusedError& error) {
    out->refused = error.reason();
    out->failure = error.what();
  } catch (const std::exception& error) {
    out->failure = error.what();
  }
  out->done = true;
}

// Logins spread over two folders, enough for several steps.
std::shared_ptr<const std::vector<ImportedItem>> logins(std::size_t count) {
  auto items = std::make_shared<std::vector<ImportedItem>>();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    ImportedItem item;
    item.title = "Site " + n;
    item.path = {i % 2 == 0 ? "Home" : "Work"};
    item.blocks.push_back(webSiteBlock({.urls = {"https://site" + n + ".example"}, .login = "user" + n}));
    items->push_back(std::move(item));
  }
  return items;
}

class ImportStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedParams = vaultArgon2idWriteParams();
    setVaultArgon2idWriteParams({8, 1, 1});
    vault->create(fs::path(dir.path().toStdString()) / "Steps.ostrel", "pw");
  }
  void TearDown() override { setVaultArgon2idWriteParams(savedParams); }

  std::shared_ptr<StepsOutcome> run(ImportTarget target, std::shared_ptr<const std::vector<ImportedItem>> items) {
    auto out = std::make_shared<StepsOutcome>();
    writeInSteps(std::move(target), std::move(items), out);
    EXPECT_TRUE(waitUntil([&] { return out->done; }));
    return out;
  }

  QTemporaryDir dir;
  std::unique_ptr<Vault> vault = std::make_unique<Vault>();
  Argon2idParams savedParams;
};

constexpr std::size_t kSteps = 4;
const std::size_t kManyItems = kSteps * kImportItemsPerStep - 1;

TEST_F(ImportStepsTest, OtherEventsAreServedBetweenTheStepsAndEveryItemIsPlaced) {
  // Each look-up of the vault posts an event; by the next one it must have been served.
  int posted = 0;
  int served = 0;
  int lookups = 0;
  int unservedAtALookup = 0;
  Vault* target = vault.get();
  QObject receiver;
  ImportTarget find = [&] {
    if (served != posted) ++unservedAtALookup;
    ++lookups;
    ++posted;
    QMetaObject::invokeMethod(
        &receiver, [&] { ++served; }, Qt::QueuedConnection);
    return target;
  };
  const auto out = run(find, logins(kManyItems));
  ASSERT_TRUE(out->written) << out->failure;
  EXPECT_EQ(out->written->written, static_cast<int>(kManyItems));
  EXPECT_TRUE(out->written->errors.empty());
  // The first look-up, one a step, one before placing.
  EXPECT_GE(lookups, static_cast<int>(kSteps) + 2);
  EXPECT_EQ(unservedAtALookup, 0);
  EXPECT_EQ(vault->itemsCount(), kManyItems + 2);  // and two folders

  // What was saved is what memory holds.
  const std::string inMemory = Vault::serializeForSave(vault->data);
  vault->reload();
  EXPECT_EQ(Vault::serializeForSave(vault->data), inMemory);
}

TEST_F(ImportStepsTest, AVaultThatClosesBetweenStepsEndsTheImportWithNothingWritten) {
  const std::string before = Vault::serializeForSave(vault->data);
  const Bytes fileBefore = utils::readFile(vault->blobPath());
  // Closed before the maps are made, in the middle of the steps, and just before placing.
  for (const int openLookups : {1, 3, static_cast<int>(kSteps) + 1}) {
    SCOPED_TRACE(openLookups);
    int lookups = 0;
    Vault* target = vault.get();
    ImportTarget find = [&]() -> Vault* { return ++lookups <= openLookups ? target : nullptr; };
    const auto out = run(find, logins(kManyItems));
    EXPECT_FALSE(out->written);
    EXPECT_EQ(out->refused, VaultRefusedError::Reason::notOpen) << out->failure;
    EXPECT_EQ(lookups, openLookups + 1);
    EXPECT_EQ(Vault::serializeForSave(vault->data), before);
    EXPECT_EQ(utils::readFile(vault->blobPath()), fileBefore);
  }
}

TEST_F(ImportStepsTest, ARefusedSaveAfterTheStepsLeavesMemoryAsTheFile) {
  const std::string before = Vault::serializeForSave(vault->data);
  vault->setBusy(true);
  Vault* target = vault.get();
  const auto out = run([target] { return target; }, logins(kImportItemsPerStep + 1));
  vault->setBusy(false);
  EXPECT_FALSE(out->written);
  EXPECT_EQ(out->refused, VaultRefusedError::Reason::busy) << out->failure;
  EXPECT_EQ(Vault::serializeForSave(vault->data), before);
  EXPECT_EQ(vault->itemsCount(), 0u);
}

}  // namespace
}  // namespace ostrel
