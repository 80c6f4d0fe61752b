#include "core/sync/vault_folder_serialization.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/utils/files.h"
#include "core/utils/json_access.h"
#include "tests/core/vault/vault_test_support.h"

namespace ostrel {
namespace {
namespace fs = std::filesystem;

// SHA-256 of "abc" and of the empty input.
constexpr const char* kAbcHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAttachment = "AAAAAAAAAAAAAAAAAAAAAA";

class VaultFolderSerializationTest : public testing::TempDirTest {
 protected:
  void put(const fs::path& path, std::string_view text) { utils::writeFile(path, asBytes(text)); }
  std::string read(const fs::path& path) {
    const Bytes b = utils::readFile(path);
    return std::string(b.begin(), b.end());
  }
  // {"<name>": [97,98,99], "<name>_crc": <hash of "abc">}
  static std::string abcEntry(const std::string& name, const std::string& hash = kAbcHash) {
    return json::serialize(json::string(name)) + ":[97,98,99]," + json::serialize(json::string(name + "_crc")) + ":\"" +
           hash + "\"";
  }
  static std::vector<std::string> names(const fs::path& folder) { return testing::sortedEntryNames(folder); }
};

TEST_F(VaultFolderSerializationTest, EmptyFolderRoundTripsAsEmptyObject) {
  fs::create_directories(dir() / "src");
  EXPECT_EQ(serializeVaultFolder(dir() / "src"), "{}");
  EXPECT_TRUE(deserializeVaultFolder("{}", dir() / "a" / "b"));
  EXPECT_TRUE(fs::is_directory(dir() / "a" / "b"));
}

TEST_F(VaultFolderSerializationTest, EachFileGivesItsBytesThenItsHashInListingOrder) {
  const fs::path src = dir() / "src";
  fs::create_directories(src);
  put(src / "id", "abc");
  put(src / "vault", "");
  std::vector<std::string> listed;
  for (const auto& e : fs::directory_iterator(src)) listed.push_back(e.path().filename().string());

  const json::value parsed = parseJson(serializeVaultFolder(src));
  const json::object& object = parsed.as_object();
  std::vector<std::string> keys;
  for (const auto& m : object) keys.emplace_back(m.key());
  ASSERT_EQ(keys, (std::vector<std::string>{listed[0], listed[0] + "_crc", listed[1], listed[1] + "_crc"}));
  EXPECT_EQ(object.at("id"), (json::array{97, 98, 99}));
  EXPECT_EQ(object.at("id_crc"), kAbcHash);
  EXPECT_EQ(object.at("vault"), json::array{});
  EXPECT_EQ(object.at("vault_crc"), kEmptyHash);
}

TEST_F(VaultFolderSerializationTest, RestoresEveryByteValueOfAFolder) {
  const fs::path src = dir() / "src";
  fs::create_directories(src);
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  utils::writeFile(src / "vault", all);
  put(src / "id", "the-id");
  put(src / "key_123", "k");
  put(src / kAttachment, "file");
  ASSERT_TRUE(deserializeVaultFolder(serializeVaultFolder(src), dir() / "out"));
  EXPECT_EQ(utils::readFile(dir() / "out" / "vault"), all);
  EXPECT_EQ(names(dir() / "out"), names(src));
}

TEST_F(VaultFolderSerializationTest, FilteredFormLeavesOutOnlyDeviceUnlockKeys) {
  const fs::path src = dir() / "src";
  fs::create_directories(src);
  put(src / "id", "the-id");
  put(src / "vault", "abc");
  put(src / "key_1", "password key");
  put(src / "key_la_1", "device key");
  put(src / "key_la_2", "device key");
  put(src / "key_lax", "password key");  // only the full prefix marks a device key
  put(src / kAttachment, "file");
  // Left out before it is read: a device key that is a link does not fail the copy.
  fs::create_symlink(dir() / "elsewhere", src / "key_la_3");

  const fs::path out = dir() / "out";
  ASSERT_TRUE(deserializeVaultFolder(serializeVaultFolderFiltered(src), out));
  EXPECT_EQ(names(out), (std::vector<std::string>{kAttachment, "id", "key_1", "key_lax", "vault"}));
  EXPECT_EQ(read(out / "key_1"), "password key");
  EXPECT_THROW(serializeVaultFolder(src), IoError);  // the unfiltered form still sees the link
  EXPECT_THROW(serializeVaultFolderFiltered(dir() / "missing"), IoError);
}

TEST_F(VaultFolderSerializationTest, SerializingASubFolderOrLinkFails) {
  const fs::path src = dir() / "src";
  fs::create_directories(src / "sub");
  EXPECT_THROW(serializeVaultFolder(src), IoError);
  fs::remove(src / "sub");
  put(dir() / "outside", "secret");
  fs::create_symlink(dir() / "outside", src / "vault");
  EXPECT_THROW(serializeVaultFolder(src), IoError);
  EXPECT_THROW(serializeVaultFolder(dir() / "missing"), IoError);
}

TEST_F(VaultFolderSerializationTest, RefusesUnsafeNamesBeforeWritingThem) {
  const std::vector<std::string> unsafe = {
      "", ".", "..", "../x", "a/b", "a\\b", "a..b", std::string("va\0lt", 5), "/etc/passwd"};
  for (const std::string& name : unsafe) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(isSafeVaultTransferEntryName(name));
    const fs::path out = dir() / "out";
    fs::remove_all(out);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(deserializeVaultFolder("{" + abcEntry("id") + "," + abcEntry(name) + "}", out));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Error: unsafe vault transfer entry name: "),
              std::string::npos);
    EXPECT_EQ(names(out), std::vector<std::string>{"id"});  // written before the refusal, and nothing else
    EXPECT_FALSE(fs::exists(dir() / "x"));
  }
  for (const char* safe : {"vault", "id", "key_1", "a.b", ".hidden"}) EXPECT_TRUE(isSafeVaultTransferEntryName(safe));
}

TEST_F(VaultFolderSerializationTest, RefusesAnEntryThatResolvesOutsideTheTarget) {
  const fs::path out = dir() / "out";
  fs::create_directories(out);
  fs::create_directories(dir() / "elsewhere");
  put(dir() / "elsewhere" / "vault", "untouched");
  fs::create_symlink(dir() / "elsewhere" / "vault", out / "vault");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(deserializeVaultFolder("{" + abcEntry("vault") + "}", out));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Error: path escapes output directory: vault"),
            std::string::npos);
  EXPECT_EQ(read(dir() / "elsewhere" / "vault"), "untouched");
}

TEST_F(VaultFolderSerializationTest, WrongOrMissingHashStopsAtThatEntry) {
  const fs::path out = dir() / "out";
  const std::string wrong(64, '0');
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(deserializeVaultFolder(
      "{" + abcEntry("id") + "," + abcEntry("vault", wrong) + "," + abcEntry(kAttachment) + "}", out));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Error: hash of vault is not correct"), std::string::npos);
  EXPECT_EQ(names(out), std::vector<std::string>{"id"});

  fs::remove_all(out);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(deserializeVaultFolder(R"({"vault":[97,98,99]})", out));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Error: hash of vault is not correct"), std::string::npos);
  EXPECT_FALSE(fs::exists(out / "vault"));
}

TEST_F(VaultFolderSerializationTest, MalformedTextGivesFalse) {
  const std::vector<std::string> bad = {"not json", "[]", R"({"vault":"abc","vault_crc":"x"})",
                                        R"({"vault":[97,1.5],"vault_crc":"x"})", R"({"vault":[97,"b"]})"};
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(deserializeVaultFolder(text, dir() / "out"));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Error in deserializeVaultFolder: "), std::string::npos);
  }
}

TEST_F(VaultFolderSerializationTest, ByteValuesAreTakenModulo256) {
  // 353 = 97 + 256, -158 = 98 - 256
  ASSERT_TRUE(
      deserializeVaultFolder(std::string(R"({"id":[353,-158,99],"id_crc":")") + kAbcHash + "\"}", dir() / "out"));
  EXPECT_EQ(read(dir() / "out" / "id"), "abc");
}

TEST_F(VaultFolderSerializationTest, HashKeysAreNeverRestoredAsFiles) {
  ASSERT_TRUE(deserializeVaultFolder("{" + abcEntry("id") + R"(,"x_crc":[1,2])" + "}", dir() / "out"));
  EXPECT_EQ(names(dir() / "out"), std::vector<std::string>{"id"});
}

TEST_F(VaultFolderSerializationTest, ReplacesSameNamesKeepsOthersAndSkipsNonVaultNames) {
  const fs::path out = dir() / "out";
  fs::create_directories(out);
  put(out / "id", "old");
  put(out / "vault", "keep");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(deserializeVaultFolder(
      "{" + abcEntry("id") + "," + abcEntry("user_rights.json") + "," + abcEntry("notes.txt") + "}", out));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read(out / "id"), "abc");
  EXPECT_EQ(read(out / "vault"), "keep");
  EXPECT_EQ(names(out), (std::vector<std::string>{"id", "vault"}));
}

}  // namespace
}  // namespace ostrel
