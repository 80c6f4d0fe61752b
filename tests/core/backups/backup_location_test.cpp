/*
 * Checks how backup locations are labelled, stored and given their secrets. The list of locations
 * lives as JSON under one preference key, while passwords and S3 credentials go to a separate key
 * store, filed by location id. The fixture puts both on fakes, and tests write to these directly
 * to plant entries the normal calls would not produce.
 */
#include "core/backups/backup_location.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_preference_store.h"
#include "platform/fake/fake_secure_key_store.h"

namespace ostrel {
namespace {

class BackupLocationStoreTest : public ::testing::Test {
 protected:
  // Declaration order matters: each wrapper is built from the member declared before it.
  std::shared_ptr<platform::FakePreferenceStore> store_ = std::make_shared<platform::FakePreferenceStore>();
  Preferences preferences_{store_};
  BackupLocationPrefs prefs_{preferences_};
  std::shared_ptr<platform::FakeSecureKeyStore> keys_ = std::make_shared<platform::FakeSecureKeyStore>();
  BackupLocationSecrets secrets_{SecureKeyStore(keys_)};
};

TEST(BackupLocationTest, LabelsAndStoredForms) {
  EXPECT_EQ(BackupLocation::local("a", "/m/ostrel_backup").displayLabel(), "/m/ostrel_backup");
  EXPECT_EQ(BackupLocation::s3("b", "h", "bk", "  ", std::nullopt).displayLabel(), "s3://bk/ostrel_backup");
  EXPECT_EQ(BackupLocation::s3("b", "h", "bk", "a/b", std::nullopt).displayLabel(), "s3://bk/a/b/ostrel_backup");
  // An empty region is omitted, but an empty prefix is written out.
  EXPECT_EQ(toJsonText(BackupLocation::s3("b", "h:9000", "bk", "", std::string()).toJson()),
            R"({"type":"s3","id":"b","endpoint":"h:9000","bucket":"bk","prefix":""})");
  // A numeric id is read as its text, a missing prefix as empty, and a missing region stays unset.
  const BackupLocation back =
      BackupLocation::fromJson(parseJson(R"({"type":"s3","id":42,"endpoint":"e","bucket":"b"})").as_object());
  EXPECT_EQ(back.id, "42");
  EXPECT_EQ(back.prefix, "");
  EXPECT_FALSE(back.region.has_value());
  try {
    BackupLocation::fromJson(parseJson(R"({"id":"x"})").as_object());
    FAIL();
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "unknown backup location type: null");
  }
  // A location stored without an id is given one, 36 characters long like a UUID in text form.
  const BackupLocation noId = BackupLocation::fromJson(parseJson(R"({"type":"local"})").as_object());
  EXPECT_EQ(noId.id.size(), 36u);
}

TEST_F(BackupLocationStoreTest, AddReplacesByIdAndLastRemovalDropsTheEntry) {
  prefs_.addLocation(BackupLocation::local("a", "/one"));
  prefs_.addLocation(BackupLocation::local("b", "/two"));
  // Adding "a" again drops the old entry and appends the new one, so "b" moves to the front.
  prefs_.addLocation(BackupLocation::local("a", "/three"));
  std::vector<BackupLocation> list = prefs_.getLocations();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "b");
  EXPECT_EQ(list[1].rootPath, "/three");
  prefs_.removeLocation("a");
  prefs_.removeLocation("b");
  EXPECT_FALSE(preferences_.contains(kBackupLocationsPrefKey));
}

TEST_F(BackupLocationStoreTest, UnknownAndMalformedEntriesAreSkippedButKept) {
  // One unknown type, one element that is no object, and one usable location.
  preferences_.setString(kBackupLocationsPrefKey, R"([{"type":"ftp","id":"f"},5,{"type":"local","id":"a"}])");
  ASSERT_EQ(prefs_.getLocations().size(), 1u);
  prefs_.addLocation(BackupLocation::local("b", "/b"));
  // The later version's entry survives a write by this one.
  EXPECT_NE(preferences_.getString(kBackupLocationsPrefKey)->find("ftp"), std::string::npos);
  preferences_.setString(kBackupLocationsPrefKey, "not json");
  EXPECT_TRUE(prefs_.getLocations().empty());
}

TEST_F(BackupLocationStoreTest, SecretsAreKeyedByIdAndHalfPairsReadAsNone) {
  secrets_.saveLocationPassword("a", "pw");
  EXPECT_EQ(secretText(*secrets_.readLocationPassword("a")), "pw");
  // Only the access key is stored, without its secret.
  keys_->write(BackupLocationSecrets::s3AccessKey("a"), "AK");
  EXPECT_FALSE(secrets_.readS3Credentials("a").has_value());
  secrets_.saveS3Credentials("a", {"AK", SecureBytes::fromText("SK")});
  EXPECT_EQ(secrets_.readS3Credentials("a")->accessKey, "AK");
  secrets_.clearAllForLocation("a");
  EXPECT_FALSE(secrets_.readLocationPassword("a").has_value());
  EXPECT_FALSE(secrets_.readS3Credentials("a").has_value());
  // Clearing an id that never had secrets must not throw.
  secrets_.clearAllForLocation("never");
}

}  // namespace
}  // namespace ostrel
