#include "core/sync/vault_folder_serialization.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/crypto/digest.h"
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
  static std::string hashOf(std::string_view text) { return toHexLower(sha256(asBytes(text))); }
  // Reads the text into a fresh folder; the answer and the log lines.
  std::pair<bool, std::string> restore(const std::string& text, const fs::path& out) {
    ::testing::internal::CaptureStderr();
    const bool restored = deserializeVaultFolder(text, out);
    return {restored, ::testing::internal::GetCapturedStderr()};
  }
};

// The text as the writer made it one number and one growing string at a time.
std::string serializeTheEarlierWay(const fs::path& folder, bool leaveOutDeviceKeys) {
  std::string out = "{";
  bool first = true;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (leaveOutDeviceKeys && name.starts_with("key_la_")) continue;
    const Bytes bytes = utils::readFile(entry.path());
    if (!first) out += ',';
    first = false;
    out += json::serialize(json::string(name)) + ":[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i) out += ',';
      out += std::to_string(bytes[i]);
    }
    out += "]," + json::serialize(json::string(name + "_crc")) + ":" +
           json::serialize(json::string(toHexLower(sha256(bytes))));
  }
  return out + "}";
}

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

TEST_F(VaultFolderSerializationTest, FilteredCopyLeavesOutOnlyTheDeviceUnlockKeyFiles) {
  const fs::path src = dir() / "src";
  fs::create_directories(src);
  put(src / "vault", "abc");
  put(src / "key_0", "abc");
  put(src / "key_la_0", "abc");

  const json::value parsed = parseJson(serializeVaultFolderFiltered(src));
  std::vector<std::string> keys;
  for (const auto& m : parsed.as_object()) keys.emplace_back(m.key());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"key_0", "key_0_crc", "vault", "vault_crc"}));
  EXPECT_EQ(parsed.as_object().at("key_0_crc"), kAbcHash);
  // The full form keeps it: only the filtered one is for another device.
  EXPECT_TRUE(parseJson(serializeVaultFolder(src)).as_object().contains("key_la_0"));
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

TEST_F(VaultFolderSerializationTest, TextIsByteForByteWhatTheEarlierWriterMade) {
  const fs::path src = dir() / "src";
  fs::create_directories(src);
  Bytes every;
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 256; ++i) every.push_back(static_cast<std::uint8_t>(i));
  std::mt19937 random(7);
  for (int i = 0; i < 200'000; ++i) every.push_back(static_cast<std::uint8_t>(random()));
  utils::writeFile(src / "vault", every);
  put(src / "id", "the-id");
  put(src / "key_1", "");
  put(src / "key_la_1", "device key");
  put(src / "we\"ird name\ttab", "x");  // escaped in the text
  put(src / "\xc3\xa9t\xc3\xa9", "y");

  EXPECT_EQ(serializeVaultFolder(src), serializeTheEarlierWay(src, false));
  const std::string filtered = serializeVaultFolderFiltered(src);
  EXPECT_EQ(filtered, serializeTheEarlierWay(src, true));
  ASSERT_TRUE(restore(filtered, dir() / "out").first);
  EXPECT_EQ(utils::readFile(dir() / "out" / "vault"), every);
}

TEST_F(VaultFolderSerializationTest, HashMayComeBeforeOrAfterItsFile) {
  const std::string abc = kAbcHash;
  const std::string empty = kEmptyHash;
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::pair<std::string, std::string>> written;
  };
  const std::vector<Case> cases = {
      {"hash first", R"({"id_crc":")" + abc + R"(","id":[97,98,99]})", {{"id", "abc"}}},
      {"hashes after other members",
       R"({"id":[97,98,99],"vault":[],"vault_crc":")" + empty + R"(","id_crc":")" + abc + R"("})",
       {{"id", "abc"}, {"vault", ""}}},
      {"hash, a skipped member, then the file",
       R"({"vault_crc":")" + abc + R"(","notes.txt_crc":"x","vault":[97,98,99]})",
       {{"vault", "abc"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir() / "out";
    fs::remove_all(out);
    EXPECT_TRUE(restore(c.text, out).first);
    std::vector<std::string> expectedNames;
    for (const auto& [name, contents] : c.written) {
      expectedNames.push_back(name);
      EXPECT_EQ(read(out / name), contents);
    }
    EXPECT_EQ(names(out), expectedNames);
  }
}

TEST_F(VaultFolderSerializationTest, AHashThatIsNoMatchingTextStopsAtItsFile) {
  const std::vector<std::string> hashes = {"",
                                           "null",
                                           "[]",
                                           "1",
                                           R"({"a":"b"})",
                                           "\"" + std::string(kAbcHash) + "0\"",
                                           "\"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\"",
                                           "\"" + std::string(kAbcHash).substr(1) + "\""};
  for (const std::string& hash : hashes) {
    SCOPED_TRACE(hash);
    const fs::path out = dir() / "out";
    fs::remove_all(out);
    const std::string hashMember = hash.empty() ? "" : R"(,"vault_crc":)" + hash;
    const auto [restored, log] = restore("{" + abcEntry("id") + R"(,"vault":[97,98,99])" + hashMember + "}", out);
    EXPECT_FALSE(restored);
    EXPECT_NE(log.find("Error: hash of vault is not correct"), std::string::npos);
    EXPECT_EQ(names(out), std::vector<std::string>{"id"});
  }
}

TEST_F(VaultFolderSerializationTest, RefusesARepeatedMemberBeforeWritingAnything) {
  for (const std::string& repeated :
       {abcEntry("id") + "," + abcEntry("id"), abcEntry("id") + R"(,"id_crc":")" + std::string(kAbcHash) + "\"",
        abcEntry("id") + R"(,"v\u0061ult":[],"vault":[])"}) {
    SCOPED_TRACE(repeated);
    const auto [restored, log] = restore("{" + repeated + "}", dir() / "out");
    EXPECT_FALSE(restored);
    EXPECT_NE(log.find("Error in deserializeVaultFolder: duplicate entry name: "), std::string::npos);
    EXPECT_FALSE(fs::exists(dir() / "out"));
  }
}

TEST_F(VaultFolderSerializationTest, ValuesOfAnotherShapeStopAtTheirEntry) {
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  struct Case {
    std::string value;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"id":[97,98,99]})", R"("vault" must be an array, found object)"},
      {R"("abc")", R"("vault" must be an array, found string)"},
      {"97", R"("vault" must be an array, found integer)"},
      {"18446744073709551615", R"("vault" must be an array, found integer)"},
      {"9.5", R"("vault" must be an array, found real)"},
      {"true", R"("vault" must be an array, found bool)"},
      {"null", R"("vault" must be an array, found null)"},
      {"[[97]]", "vault must be a list of integers"},
      {"[97,{}]", "vault must be a list of integers"},
      {R"([97,"b"])", "vault must be a list of integers"},
      {"[false]", "vault must be a list of integers"},
      {"[null]", "vault must be a list of integers"},
      {deep, "invalid JSON: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const fs::path out = dir() / "out";
    fs::remove_all(out);
    const auto [restored, log] =
        restore("{" + abcEntry("id") + R"(,"vault":)" + c.value + R"(,"vault_crc":")" + kAbcHash + "\"}", out);
    EXPECT_FALSE(restored);
    EXPECT_NE(log.find("Error in deserializeVaultFolder: " + c.message), std::string::npos) << log;
    // A text too deep to read writes nothing; any other stops at "vault".
    if (c.value == deep)
      EXPECT_FALSE(fs::exists(out));
    else
      EXPECT_EQ(names(out), std::vector<std::string>{"id"});
  }
}

TEST_F(VaultFolderSerializationTest, NestedValuesOfHashKeysAreSkippedWhole) {
  // The inner "vault" is no member of the folder: only the outer one is read.
  const std::string text = R"({"x_crc":{"vault":[1],"a":[[[{"b":null}]]]},)" + abcEntry("vault") + "}";
  ASSERT_TRUE(restore(text, dir() / "out").first);
  EXPECT_EQ(read(dir() / "out" / "vault"), "abc");
  EXPECT_EQ(names(dir() / "out"), std::vector<std::string>{"vault"});
}

TEST_F(VaultFolderSerializationTest, NumbersCountAsTheIntegersTheyStandFor) {
  struct Case {
    std::string elements;
    std::optional<std::string> bytes;  // none: refused
  };
  const std::vector<Case> cases = {
      {"353,-158,99", "abc"},
      {"97.0,9.8e1,-1.57e2", "abc"},
      {"-0,256,-256", std::string(3, '\0')},
      {"9223372036854775807,-9223372036854775808", std::string("\xff\x00", 2)},
      {"9223372036854775808", std::nullopt},  // above int64
      {"18446744073709551615", std::nullopt},
      {"9.2233720368547758e18", std::nullopt},  // 2^63
      {"1.5", std::nullopt},
      {"1e300", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elements);
    const fs::path out = dir() / "out";
    fs::remove_all(out);
    const std::string hash = hashOf(c.bytes.value_or(""));
    const auto [restored, log] = restore(R"({"id":[)" + c.elements + R"(],"id_crc":")" + hash + "\"}", out);
    EXPECT_EQ(restored, c.bytes.has_value());
    if (c.bytes)
      EXPECT_EQ(read(out / "id"), *c.bytes);
    else
      EXPECT_NE(log.find("Error in deserializeVaultFolder: id must be a list of integers"), std::string::npos);
  }
}

TEST_F(VaultFolderSerializationTest, ATextCutShortOrFollowedByMoreWritesNothing) {
  const fs::path src = dir() / "src";
  fs::create_directories(src);
  put(src / "id", "the-id");
  put(src / "vault", std::string(500, 'v'));
  put(src / "key_1", "k");
  const std::string text = serializeVaultFolder(src);
  std::vector<std::string> broken = {text + "x", text + "{}", text + ",", "{} {}"};
  for (std::size_t cut = 1; cut < text.size(); cut += 37) broken.push_back(text.substr(0, cut));
  broken.push_back(text.substr(0, text.size() - 1));
  for (const std::string& bad : broken) {
    SCOPED_TRACE(bad.size());
    const auto [restored, log] = restore(bad, dir() / "out");
    EXPECT_FALSE(restored);
    EXPECT_NE(log.find("Error in deserializeVaultFolder: invalid JSON: "), std::string::npos);
    EXPECT_FALSE(fs::exists(dir() / "out"));
  }
  EXPECT_TRUE(restore(" \n" + text + "\t ", dir() / "out").first);
  EXPECT_EQ(names(dir() / "out"), names(src));
}

TEST_F(VaultFolderSerializationTest, NamesReadAsAnyJsonStringSpellsThem) {
  const std::string text =
      "{ \"v\\u0061ult\" :\n [ 97 , 98 ,\t99 ] ,\r\n \"vault\\u005fcrc\" : \"" + std::string(kAbcHash) + "\" }";
  ASSERT_TRUE(restore(text, dir() / "out").first);
  EXPECT_EQ(read(dir() / "out" / "vault"), "abc");

  // An escaped separator is a separator all the same.
  const auto [restored, log] =
      restore(R"({"..\/x":[97,98,99],"..\/x_crc":")" + std::string(kAbcHash) + "\"}", dir() / "out");
  EXPECT_FALSE(restored);
  EXPECT_NE(log.find("Error: unsafe vault transfer entry name: ../x"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir() / "x"));
}

TEST_F(VaultFolderSerializationTest, RefusesMoreMembersThanAFolderHoldsBeforeWritingAnything) {
  auto hashKeys = [](std::size_t count) {
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) text += (i ? ",\"" : "\"") + std::to_string(i) + "_crc\":0";
    return text + "}";
  };
  const auto [restored, log] = restore(hashKeys(2 * kMaxVaultTransferEntries + 1), dir() / "out");
  EXPECT_FALSE(restored);
  EXPECT_NE(log.find("Error in deserializeVaultFolder: too many entries"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir() / "out"));
  EXPECT_TRUE(restore(hashKeys(2 * kMaxVaultTransferEntries), dir() / "out").first);
}

}  // namespace
}  // namespace ostrel
