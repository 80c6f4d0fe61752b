#include "core/vault/vault_file_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/encryption.h"
#include "core/crypto/vault_format_crypto.h"
#include "core/errors.h"
#include "core/utils/files.h"
#include "core/vault/vault_document.h"
#include "tests/core/vault/vault_test_support.h"

namespace ostrel {
namespace {

constexpr std::size_t kHead = kEnvelopeV3HeaderSize + kEnvelopeNonceSize;
// Small pieces, so a small document is cut into many (and inside characters).
constexpr std::size_t kStep = 64 * 1024;

// About `bytes` of text: items whose titles mix characters of one to four bytes.
json::object documentOf(std::size_t bytes, std::string_view lastTitle = "last") {
  json::array items;
  const std::string title = "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x94\x91 ";
  for (std::size_t i = 0; i * 120 < bytes; ++i) {
    std::string repeated;
    for (std::size_t k = 0; k <= i % 7; ++k) repeated += title;
    items.push_back(json::object{{"id", static_cast<std::int64_t>(i + 1)}, {"title", repeated + std::to_string(i)}});
  }
  items.push_back(json::object{{"id", 0}, {"title", lastTitle}});
  return json::object{{"metadata", json::object{{"version", "1"}}}, {"items", std::move(items)}};
}

class VaultFileWriterTest : public testing::TempDirTest {
 protected:
  // What the writer leaves in the file, opened again.
  std::string readBack() const {
    const Bytes sealed = utils::readFile(path());
    const SecureBytes text = decryptVaultMainBlobBytes(sealed, key_.view());
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
  }
  std::filesystem::path path() const { return dir() / "vault"; }
  bool write(const json::object& document, std::size_t sizeHint) {
    std::optional<SaveText> text;
    VaultFileWriter writer(path(), key_.view(), kHead);
    text = vaultDocumentTextOnSecretPages(document, sizeHint, kHead, kAesGcmTagSize, &writer, kStep);
    return writer.finish(*text);
  }

  SecureBytes key_ = generateRandomSecureBytes(32);
};

TEST_F(VaultFileWriterTest, TheFileOpensToTheSavedTextHoweverTheTextArrives) {
  struct Case {
    const char* name;
    std::size_t bytes;
    bool sizeKnown;  // else the text outgrows its pages many times while pieces are sealed
  };
  const Case cases[] = {{"many pieces", 1 << 20, true}, {"growing", 1 << 20, false}, {"within a piece", 1000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::object document = documentOf(c.bytes);
    const std::string expected = vaultDocumentTextForSave(document);
    ASSERT_TRUE(write(document, c.sizeKnown ? expected.size() : 0));
    EXPECT_EQ(readBack(), expected);
    EXPECT_EQ(testing::sortedEntryNames(dir()), std::vector<std::string>{"vault"});
  }
}

TEST_F(VaultFileWriterTest, TextThatIsNotUtf8LeavesTheOldFileAsItWas) {
  utils::writeFile(path(), asBytes("old"));
  struct Case {
    const char* name;
    json::object document;
  };
  json::object middle = documentOf(1 << 20);
  middle["items"].as_array()[2000].as_object()["title"] = "caf\xE9";
  const Case cases[] = {
      {"a Latin-1 byte half-way", std::move(middle)},
      {"a character cut at the very end", documentOf(1 << 20, "ends cut \xE2\x9C")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(write(c.document, 1 << 20));
    const Bytes bytes = utils::readFile(path());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old");
    EXPECT_EQ(testing::sortedEntryNames(dir()), std::vector<std::string>{"vault"});
  }
}

TEST_F(VaultFileWriterTest, AFailedWriteIsThrownAndLeavesTheOldFile) {
  utils::writeFile(path(), asBytes("old"));
  {
    // The write fails part-way.
    const testing::FileSizeLimit diskFull(3 * kStep);
    EXPECT_THROW(write(documentOf(1 << 20), 1 << 20), IoError);
  }
  const Bytes bytes = utils::readFile(path());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old");
  EXPECT_EQ(testing::sortedEntryNames(dir()), std::vector<std::string>{"vault"});
}

TEST_F(VaultFileWriterTest, AWriterGivenUpHalfWayLeavesTheOldFileAndNoTemporary) {
  utils::writeFile(path(), asBytes("old"));
  {
    std::optional<SaveText> text;
    VaultFileWriter writer(path(), key_.view(), kHead);
    text = vaultDocumentTextOnSecretPages(documentOf(1 << 20), 1 << 20, kHead, kAesGcmTagSize, &writer, kStep);
    // No finish: an exception between serialising and finishing.
  }
  const Bytes bytes = utils::readFile(path());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old");
  EXPECT_EQ(testing::sortedEntryNames(dir()), std::vector<std::string>{"vault"});
}

// The save in steps hands its text over and comes back for the outcome: the
// helpers seal, write and then wipe the text, and only then is it written out.
TEST_F(VaultFileWriterTest, ATextHandedOverIsWrittenOutByTheHelpersAndCommittedLater) {
  const json::object document = documentOf(1 << 20);
  const std::string expected = vaultDocumentTextForSave(document);
  utils::writeFile(path(), asBytes("old"));
  {
    VaultFileWriter writer(path(), key_.view(), kHead);
    SaveText text = vaultDocumentTextOnSecretPages(document, 1 << 20, kHead, kAesGcmTagSize, &writer, kStep);
    writer.handOver(std::move(text));
    while (!writer.writtenOut()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Written out is not yet in place.
    const Bytes before = utils::readFile(path());
    EXPECT_EQ(std::string(before.begin(), before.end()), "old");
    ASSERT_TRUE(writer.commit());
  }
  EXPECT_EQ(readBack(), expected);
  EXPECT_EQ(testing::sortedEntryNames(dir()), std::vector<std::string>{"vault"});

  // Given up right after the hand-over: the old file stays, the text goes
  // with the writer once its helpers stopped.
  utils::writeFile(path(), asBytes("old"));
  {
    VaultFileWriter writer(path(), key_.view(), kHead);
    writer.handOver(vaultDocumentTextOnSecretPages(document, 1 << 20, kHead, kAesGcmTagSize, &writer, kStep));
  }
  const Bytes bytes = utils::readFile(path());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old");
  EXPECT_EQ(testing::sortedEntryNames(dir()), std::vector<std::string>{"vault"});
}

}  // namespace
}  // namespace ostrel
