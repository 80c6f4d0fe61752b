#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/import_export/import_steps.h"
#include "core/crypto/encryption.h"
#include "core/import_export/import_writer.h"
#include "core/import_export/vault_export.h"
#include "core/utils/files.h"
#include "core/vault/attachment_leaf_name.h"
#include "core/vault/vault.h"
#include "core/vault/vault_list.h"
#include "core/vault/vault_refusal.h"
#include "tests/core/vault/vault_test_support.h"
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
                           std::shared_ptr<StepsOutcome> out, Settings settings) {
  try {
    auto writing = writeImportInSteps(std::move(target), std::move(items), std::move(settings));
    out->written = co_await std::move(writing);
  } catch (const VaultRefusedError& error) {
    out->refused = error.reason();
    out->failure = error.what();
  } catch (const std::exception& error) {
    out->failure = error.what();
  }
  out->done = true;
}

struct ReadOutcome {
  bool done = false;
  std::optional<ImportRead> read;
  std::string failure;
};

// Detects and reads a file against a vault's items, as the import flows do.
QCoro::Task<> readForImport(fs::path file, DedupeBaseline baseline, std::shared_ptr<ReadOutcome> out) {
  try {
    auto detecting = detectImportOnWorker(file);
    DetectResult detected = co_await std::move(detecting);
    auto reading = readImportOnWorker(std::move(file), std::move(detected), std::move(baseline));
    out->read = co_await std::move(reading);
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

// The same, the first `withFiles` of them carrying a small attachment each.
std::shared_ptr<const std::vector<ImportedItem>> loginsWithFiles(std::size_t count, std::size_t withFiles) {
  auto items = std::make_shared<std::vector<ImportedItem>>(*logins(count));
  for (std::size_t i = 0; i < withFiles; ++i) {
    const std::string text = "receipt " + std::to_string(i);
    (*items)[i].files.push_back(
        ImportedFileRef{.name = "receipt.txt", .bytes = std::vector<std::uint8_t>(text.begin(), text.end())});
  }
  return items;
}

// The attachment files in a vault's folder (their generated names).
std::set<std::string> attachmentFilesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file() && isGeneratedAttachmentLeafName(entry.path().filename().string()))
      names.insert(entry.path().filename().string());
  return names;
}

class ImportStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedParams = vaultArgon2idWriteParams();
    setVaultArgon2idWriteParams({8, 1, 1});
    vault->create(fs::path(dir.path().toStdString()) / "Steps.ostrel", "pw");
  }
  void TearDown() override { setVaultArgon2idWriteParams(savedParams); }

  std::shared_ptr<StepsOutcome> run(ImportTarget target, std::shared_ptr<const std::vector<ImportedItem>> items,
                                    Settings settings = {}) {
    auto out = std::make_shared<StepsOutcome>();
    writeInSteps(std::move(target), std::move(items), out, std::move(settings));
    EXPECT_TRUE(waitUntil([&] { return out->done; }));
    return out;
  }

  std::shared_ptr<ReadOutcome> read(const fs::path& file, const Vault& against) {
    auto out = std::make_shared<ReadOutcome>();
    readForImport(file, DedupeBaseline(against), out);
    EXPECT_TRUE(waitUntil([&] { return out->done; }));
    return out;
  }

  fs::path root() const { return fs::path(dir.path().toStdString()); }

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
  // The items in the tree at each look-up, and whether the file was written by then.
  std::vector<std::size_t> placedAtALookup;
  bool savedAtTheLastLookup = false;
  const auto fileBefore = utils::fileStamp(vault->blobPath());
  Vault* target = vault.get();
  QObject receiver;
  ImportTarget find = [&] {
    if (served != posted) ++unservedAtALookup;
    ++lookups;
    ++posted;
    QMetaObject::invokeMethod(
        &receiver, [&] { ++served; }, Qt::QueuedConnection);
    placedAtALookup.push_back(target->itemsCount());
    savedAtTheLastLookup = utils::fileStamp(target->blobPath()) != fileBefore;
    return target;
  };
  const auto out = run(find, logins(kManyItems));
  ASSERT_TRUE(out->written) << out->failure;
  EXPECT_EQ(out->written->written, static_cast<int>(kManyItems));
  EXPECT_TRUE(out->written->errors.empty());
  // The first look-up, one a step of moving, one before placing, one a step of placing.
  EXPECT_GE(lookups, 2 * static_cast<int>(kSteps) + 2);
  EXPECT_EQ(unservedAtALookup, 0);
  // A step places a share (the two folders with the first), and the save
  // comes in a turn of its own after the last.
  for (std::size_t i = 1; i < placedAtALookup.size(); ++i)
    EXPECT_LE(placedAtALookup[i] - placedAtALookup[i - 1], kImportItemsPerStep + 2) << "look-up " << i;
  EXPECT_EQ(placedAtALookup.back(), kManyItems + 2);
  EXPECT_FALSE(savedAtTheLastLookup);
  EXPECT_EQ(vault->itemsCount(), kManyItems + 2);  // and two folders

  // What was saved is what memory holds.
  const std::string inMemory = Vault::serializeForSave(vault->data);
  vault->reload();
  EXPECT_EQ(Vault::serializeForSave(vault->data), inMemory);
}

TEST_F(ImportStepsTest, AVaultThatClosesBetweenStepsEndsTheImportWithNothingWritten) {
  const std::string before = Vault::serializeForSave(vault->data);
  const Bytes fileBefore = utils::readFile(vault->blobPath());
  // Closed once the maps are made and the attachments sealed, in the middle
  // of the steps, and just before placing.
  for (const int openLookups : {1, 3, static_cast<int>(kSteps) + 1}) {
    SCOPED_TRACE(openLookups);
    int lookups = 0;
    Vault* target = vault.get();
    ImportTarget find = [&]() -> Vault* { return ++lookups <= openLookups ? target : nullptr; };
    const auto out = run(find, loginsWithFiles(kManyItems, 5));
    EXPECT_FALSE(out->written);
    EXPECT_EQ(out->refused, VaultRefusedError::Reason::notOpen) << out->failure;
    EXPECT_EQ(lookups, openLookups + 1);
    EXPECT_EQ(Vault::serializeForSave(vault->data), before);
    EXPECT_EQ(utils::readFile(vault->blobPath()), fileBefore);
    EXPECT_EQ(attachmentFilesIn(vault->path()), std::set<std::string>{}) << "sealed files left behind";
  }
}

// The vault closed (a lock closes it too) between two steps of placing:
// its object is gone, the file keeps what it held, and the import's files
// are deleted. One opened again meanwhile holds none of what was placed.
TEST_F(ImportStepsTest, AVaultClosedWhilePlacingEndsTheImportAndLeavesNoFileBehind) {
  const fs::path folder = vault->path();
  const fs::path blob = vault->blobPath();
  const Bytes fileBefore = utils::readFile(blob);
  const std::int64_t idHash = vault->idHash();
  OpenVaultList openVaults;
  openVaults.openVault(std::move(vault));
  // The first look-up, one a step of moving, one before placing; then one a step of placing.
  const int placingLookup = static_cast<int>(kSteps) + 2;
  struct Case {
    const char* name;
    int closeAt;
    bool openAgain;
  };
  for (const Case& c : {Case{"after the first step of placing", placingLookup + 1, false},
                        Case{"after the last step of placing", placingLookup + static_cast<int>(kSteps), false},
                        Case{"and opened again", placingLookup + 2, true}}) {
    SCOPED_TRACE(c.name);
    int lookups = 0;
    ImportTarget find = [&]() -> Vault* {
      if (++lookups == c.closeAt) {
        // Made first, so that it cannot take the closed one's place in memory.
        auto again = std::make_unique<Vault>();
        if (c.openAgain) again->open(folder, std::nullopt, "pw");
        openVaults.closeVault(idHash);
        if (c.openAgain) openVaults.openVault(std::move(again));
      }
      return openVaults.byIdHash(idHash);
    };
    const auto out = run(find, loginsWithFiles(kManyItems, 5));
    EXPECT_FALSE(out->written);
    EXPECT_EQ(out->refused, VaultRefusedError::Reason::notOpen) << out->failure;
    EXPECT_EQ(lookups, c.closeAt);
    EXPECT_EQ(utils::readFile(blob), fileBefore);
    EXPECT_EQ(attachmentFilesIn(folder), std::set<std::string>{}) << "sealed files left behind";
    if (c.openAgain) {
      ASSERT_NE(openVaults.byIdHash(idHash), nullptr);
      EXPECT_EQ(openVaults.byIdHash(idHash)->itemsCount(), 0u);
    } else {
      auto reopened = std::make_unique<Vault>();
      reopened->open(folder, std::nullopt, "pw");
      EXPECT_EQ(reopened->itemsCount(), 0u);
      openVaults.openVault(std::move(reopened));
    }
  }
}

// Between two steps of placing, a merge of a received copy may begin (the
// save is then refused) or end (the vault reads its file again): memory
// ends as the file is, the import's files deleted, and the import says so.
TEST_F(ImportStepsTest, AVaultBusyOrReadAgainWhilePlacingReadsItsFileBack) {
  // As read from the file (a new vault's memory orders its keys otherwise).
  vault->reload();
  const std::string before = Vault::serializeForSave(vault->data);
  const Bytes fileBefore = utils::readFile(vault->blobPath());
  const int placingLookup = static_cast<int>(kSteps) + 2;
  struct Case {
    const char* name;
    std::function<void(Vault&)> change;
  };
  const std::vector<Case> cases = {
      {"a merge begins", [](Vault& v) { v.setBusy(true); }},
      {"a merge ends", [](Vault& v) { v.reload(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int lookups = 0;
    Vault* target = vault.get();
    ImportTarget find = [&] {
      if (++lookups == placingLookup + 2) c.change(*target);
      return target;
    };
    const auto out = run(find, loginsWithFiles(kManyItems, 5));
    vault->setBusy(false);
    EXPECT_FALSE(out->written);
    EXPECT_EQ(out->refused, VaultRefusedError::Reason::busy) << out->failure;
    EXPECT_EQ(Vault::serializeForSave(vault->data), before);
    EXPECT_EQ(utils::readFile(vault->blobPath()), fileBefore);
    EXPECT_EQ(vault->itemsCount(), 0u);
    EXPECT_EQ(attachmentFilesIn(vault->path()), std::set<std::string>{}) << "sealed files left behind";
  }
}

// Reading and sealing an import's attachments (megabytes each) runs on a
// worker: while the import reads an attachment from a pipe that has not
// given its bytes yet, the UI thread serves its events. The sealed files
// are the placed items' and hold what was read.
TEST_F(ImportStepsTest, AttachmentsAreReadAndSealedOffTheUiThread) {
  const fs::path pipe = fs::path(dir.path().toStdString()) / "scan.pdf";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto items = std::make_shared<std::vector<ImportedItem>>(*loginsWithFiles(3, 1));
  (*items)[2].files.push_back(ImportedFileRef{.name = "scan.pdf", .path = pipe.string()});

  QObject receiver;
  std::atomic<bool> served = false;
  std::atomic<bool> servedWhileReading = false;
  std::atomic<bool> opened = false;
  std::thread feeder([&] {
    // Opens once the import has the pipe open for reading (a write end
    // alone cannot open without blocking): up to 30 s.
    int fd = -1;
    for (int i = 0; i < 3000 && fd < 0; ++i) {
      fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0) return;
    opened = true;
    QMetaObject::invokeMethod(
        &receiver, [&served] { served = true; }, Qt::QueuedConnection);
    // The reader waits on this pipe until it closes; up to 5 s for the event.
    for (int i = 0; i < 500 && !served; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    servedWhileReading = served.load();
    const std::string content = "%PDF-1.7 scanned page";
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
  });
  Vault* target = vault.get();
  const auto out = run([target] { return target; }, items);
  feeder.join();
  ASSERT_TRUE(opened) << "the import never read the attachment";
  EXPECT_TRUE(servedWhileReading) << "the UI thread read the attachment itself";
  ASSERT_TRUE(out->written) << out->failure;
  EXPECT_EQ(out->written->written, 3);

  std::multiset<std::string> contents;
  for (const std::string& name : attachmentFilesIn(vault->path())) {
    const SecureBytes plain = vault->readVaultFile(name);
    contents.insert(std::string(reinterpret_cast<const char*>(plain.data()), plain.size()));
  }
  EXPECT_EQ(contents, (std::multiset<std::string>{"receipt 0", "%PDF-1.7 scanned page"}));
  // The saved document names them: reloaded, they are still there and kept.
  vault->reload();
  EXPECT_EQ(attachmentFilesIn(vault->path()).size(), 2u);
  const std::string saved = Vault::serializeForSave(vault->data);
  for (const std::string& name : attachmentFilesIn(vault->path()))
    EXPECT_NE(saved.find(name), std::string::npos) << name;
}

// One of each kind of block whose template fields an import fills.
std::vector<ImportedItem> itemsOfEveryLanguageTable() {
  ImportedItem login{.title = "Mail", .path = {"Work"}};
  login.blocks.push_back(webSiteBlock({.notes = "Desk drawer",
                                       .urls = {"https://mail.example/"},
                                       .login = "ann@example.com",
                                       .password = "S3cret pass",
                                       .totp = "JBSWY3DPEHPK3PXP"}));
  ImportedItem note{.title = "Alarm code"};
  note.blocks.push_back(genericBlock("4711, then the star key"));
  ImportedItem card{.title = "Visa"};
  card.blocks.push_back(typedBlock("bank_card", {{.label = "Cardholder", .value = "Ann Smith"},
                                                 {.label = "Number", .value = "4111111111111111"},
                                                 {.label = "CVV", .value = "123", .hidden = true}}));
  return {login, note, card};
}

// A file written from a vault under one template language and imported
// under another is imported once: importing it again finds every item
// already there, in the vault as it was saved. The foreign formats write
// English names; the own formats keep the shown labels, so a French vault
// writes "Identifiant" and "Mot de passe".
TEST_F(ImportStepsTest, AFileImportedAgainIsFoundWhateverLanguageWroteOrReadsIt) {
  const std::vector<ImportedItem> items = itemsOfEveryLanguageTable();
  const std::vector<std::string> languages = {"en", "fr", "ru"};
  int made = 0;
  for (const std::string& writtenIn : languages) {
    Settings writing;
    writing.locale = writtenIn;
    Vault source;
    source.create(root() / ("source-" + writtenIn + ".ostrel"), "pw");
    ASSERT_EQ(writeImportedTree(source, items, writing).written, static_cast<int>(items.size()));
    for (int f = 0; f < kVaultExportFormatCount; ++f) {
      const auto format = static_cast<VaultExportFormat>(f);
      const std::string text = exportVault(source, format);
      const fs::path file =
          root() / (writtenIn + "-" + std::to_string(f) + "." + std::string(vaultExportFormatExtension(format)));
      utils::writeFile(file, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
      for (const std::string& readIn : languages) {
        SCOPED_TRACE(writtenIn + " file in " + std::string(vaultExportFormatLabel(format)) + " read under " + readIn);
        Settings reading;
        reading.locale = readIn;
        const fs::path folder = root() / ("target-" + std::to_string(++made) + ".ostrel");
        {
          Vault target;
          target.create(folder, "pw");
          const auto first = read(file, target);
          ASSERT_TRUE(first->read) << first->failure;
          const std::size_t written = first->read->kept->size();
          EXPECT_GT(written, 0u);
          EXPECT_EQ(first->read->duplicates, 0u);
          Vault* into = &target;
          const auto placed = run([into] { return into; }, first->read->kept, reading);
          ASSERT_TRUE(placed->written) << placed->failure;
          EXPECT_EQ(placed->written->written, static_cast<int>(written));
        }
        Vault saved;
        saved.open(folder, std::nullopt, "pw");
        ASSERT_GT(saved.itemsCount(), 0u);
        const auto again = read(file, saved);
        ASSERT_TRUE(again->read) << again->failure;
        EXPECT_EQ(again->read->kept->size(), 0u);
        EXPECT_EQ(again->read->duplicates, again->read->scanned);
      }
    }
  }
}

// An import that leaves the vault with thousands of items saves over the
// turns after its placing, as binning does; a save that fails there (a full
// disk) reads the file back and leaves none of the import's files behind.
TEST_F(ImportStepsTest, AnImportOfThousandsSavesOverTheNextTurnsAndAFailedSaveReadsTheFileBack) {
  // The full disk first: its import leaves the vault empty for the second.
  for (const bool diskFull : {true, false}) {
    SCOPED_TRACE(diskFull ? "the disk full" : "the disk free");
    vault->reload();
    const Bytes fileBefore = utils::readFile(vault->blobPath());
    Vault* target = vault.get();
    bool sawSaveInSteps = false;
    ImportTarget find = [&] {
      sawSaveInSteps = sawSaveInSteps || target->hasSaveInSteps();
      return target;
    };
    std::optional<testing::FileSizeLimit> full;
    if (diskFull) full.emplace(64 * 1024);
    const auto out = run(find, loginsWithFiles(5'000, 3));
    full.reset();
    EXPECT_TRUE(sawSaveInSteps);
    EXPECT_FALSE(vault->hasSaveInSteps());
    if (diskFull) {
      EXPECT_FALSE(out->written);
      EXPECT_FALSE(out->failure.empty());
      EXPECT_EQ(vault->itemsCount(), 0u) << "memory shows what the file holds";
      EXPECT_EQ(utils::readFile(vault->blobPath()), fileBefore);
      EXPECT_EQ(attachmentFilesIn(vault->path()), std::set<std::string>{}) << "sealed files left behind";
      continue;
    }
    ASSERT_TRUE(out->written) << out->failure;
    EXPECT_EQ(out->written->written, 5'000u);
    Vault stored;
    stored.open(vault->path(), vault->masterKey().view());
    EXPECT_EQ(stored.itemsCount(), vault->itemsCount());
    EXPECT_EQ(Vault::serializeForSave(stored.data), Vault::serializeForSave(vault->data));
    EXPECT_EQ(attachmentFilesIn(vault->path()).size(), 3u);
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
