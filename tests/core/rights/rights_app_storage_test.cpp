/*
 * Checks how users and the device-to-user map are kept as two JSON records in the secure key
 * store. The service and the storage object work on one shared fake store, so a test can seed raw
 * JSON, act through the service and then read the raw record back. Two kinds of damage are told
 * apart: a single bad entry is skipped on reading but kept on writing, while a record that cannot
 * be read as a whole is refused and left as it was. Failures of the key store itself surface as a
 * different error type.
 */
#include "core/rights/rights_app_storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "core/rights/rights_errors.h"
#include "core/rights/rights_service.h"
#include "platform/fake/fake_secure_key_store.h"

namespace ostrel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RightsAppStorageTest : public ::testing::Test {
 protected:
  // The looked-up value is dereferenced without a check, so call this and storedMap only once the
  // record has been seeded or written.
  json::value storedUsers() const { return parseJson(*fake->valueOf(std::string(kRightsUsersKey))); }
  json::value storedMap() const { return parseJson(*fake->valueOf(std::string(kRightsDeviceUserMapKey))); }
  void seedUsers(std::string_view json) { fake->seed(std::string(kRightsUsersKey), std::string(json)); }
  void seedMap(std::string_view json) { fake->seed(std::string(kRightsDeviceUserMapKey), std::string(json)); }
  static std::vector<std::string> uids(const std::vector<RightsUser>& users) {
    std::vector<std::string> out;
    for (const auto& u : users) out.push_back(u.uid);
    return out;
  }

  // Must stay declared before service and storage: members are initialised in declaration order,
  // and both of them take this pointer.
  std::shared_ptr<platform::FakeSecureKeyStore> fake = std::make_shared<platform::FakeSecureKeyStore>();
  // The clock is fixed, so a test can compare a user's lastUpdate with an exact number.
  RightsService service{SecureKeyStore(fake), [] { return std::int64_t{1'700'000'000'123}; }};
  RightsAppStorage storage{SecureKeyStore(fake)};
};

struct UserEntryCase {
  const char* json;
  bool readable;
};

class RightsUserFromJsonTest : public ::testing::TestWithParam<UserEntryCase> {};

TEST_P(RightsUserFromJsonTest, ReadsOnlyWellTypedEntries) {
  EXPECT_EQ(RightsUser::fromJson(parseJson(GetParam().json)).has_value(), GetParam().readable) << GetParam().json;
}

// Null counts as absent for the optional fields but not for uid, which is required. A wrong type
// in name, last_update or known_uids rejects the entry, and 1.5 fails because last_update must be
// a whole number. Only custom_fields is lenient: a list there does not cost the user.
INSTANTIATE_TEST_SUITE_P(Entries, RightsUserFromJsonTest,
                         ::testing::Values(UserEntryCase{R"({"uid":"a"})", true},
                                           UserEntryCase{R"({"uid":"a","last_update":null})", true},
                                           UserEntryCase{R"({"uid":"a","last_update":1.5})", false},
                                           UserEntryCase{R"({"uid":"a","last_update":"5"})", false},
                                           UserEntryCase{R"({"uid":"a","name":3})", false},
                                           UserEntryCase{R"({"uid":"a","name":null})", true},
                                           UserEntryCase{R"({"uid":"a","known_uids":"x"})", false},
                                           UserEntryCase{R"({"uid":"a","custom_fields":[1]})", true},
                                           UserEntryCase{R"({"name":"a"})", false},
                                           UserEntryCase{R"({"uid":null})", false},
                                           UserEntryCase{R"(["uid"])", false}));

TEST(RightsUserTest, ReadsTextFormsAndWritesCustomFieldsOnlyWhenThere) {
  // Numbers inside known_uids and custom_fields turn into text, so 7 is read as "7" and 1 as "1".
  // They are also written back as text.
  auto user = RightsUser::fromJson(
      parseJson(R"({"uid":"u","name":"N","last_update":null,"known_uids":["k",7],"custom_fields":{"a":1,"b":"x"}})"));
  ASSERT_TRUE(user);
  EXPECT_EQ(user->lastUpdate, 0);
  EXPECT_THAT(user->knownUids, ElementsAre("k", "7"));
  EXPECT_EQ(user->customFields, (std::map<std::string, std::string>{{"a", "1"}, {"b", "x"}}));
  EXPECT_EQ(toJsonText(user->toJson()),
            R"({"uid":"u","name":"N","description":"","last_update":0,"updated_on_device":"","known_uids":["k","7"],)"
            R"("custom_fields":{"a":"1","b":"x"}})");
  // An empty custom_fields map leaves its key out, whereas an empty description is written as "".
  user->customFields.clear();
  EXPECT_FALSE(user->toJson().contains("custom_fields"));
}

TEST_F(RightsAppStorageTest, CreatesUsersWithRandomUuidsInCreationOrder) {
  EXPECT_THAT(service.listUsers(), IsEmpty());
  const RightsUser first = service.createUser("Ann", "laptop");
  const RightsUser second = service.createUser("Ben", "laptop", "brother");
  // The pattern is that of a random UUID: the third group starts with the version digit 4, and the
  // fourth with 8, 9, a or b for the variant.
  EXPECT_TRUE(
      std::regex_match(first.uid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << first.uid;
  EXPECT_NE(first.uid, second.uid);
  EXPECT_EQ(first.lastUpdate, 1'700'000'000'123);
  EXPECT_EQ(second.description, "brother");
  const auto users = service.listUsers();
  EXPECT_EQ(users, (std::vector<RightsUser>{first, second}));
}

TEST_F(RightsAppStorageTest, UnreadableEntryIsSkippedButWrittenBackUntouched) {
  // The second entry has no uid and the third has a fractional last_update, so only a and d are
  // listed. Creating a user rewrites the whole record, and that is the moment when the two
  // unreadable entries could get lost.
  seedUsers(R"([{"uid":"a","name":"A"},{"name":"no uid"},{"uid":"c","last_update":1.5},{"uid":"d"}])");
  EXPECT_THAT(uids(service.listUsers()), ElementsAre("a", "d"));
  const RightsUser created = service.createUser("E", "pc");
  const json::value storedValue = storedUsers();
  const json::array& stored = storedValue.as_array();
  ASSERT_EQ(stored.size(), 5u);
  EXPECT_EQ(toJsonText(stored[1]), R"({"name":"no uid"})");
  // Compared as parsed values and not as text, because a number may be spelt differently once
  // written, such as 1.5E0 for 1.5.
  EXPECT_EQ(stored[2], parseJson(R"({"uid":"c","last_update":1.5})"));
  EXPECT_EQ(stored[4].at("uid").as_string(), created.uid);
}

TEST_F(RightsAppStorageTest, UpdateAndDeleteActOnUidsAsStored) {
  // The uid a occurs three times, the last time in an entry that does not read. Lookup and update
  // act on the first readable copy, while delete takes all three.
  seedUsers(R"([{"uid":"a","name":"first"},{"uid":"b"},{"uid":"a","name":"second"},{"uid":"a","last_update":"x"}])");
  EXPECT_EQ(service.userById("a")->name, "first");

  const int callsBefore = fake->callCount();
  RightsUser ghost;
  ghost.uid = "ghost";
  EXPECT_FALSE(service.updateUser(ghost));
  // An unknown uid must end after one read. A second call to the store would mean the list was
  // written back for nothing.
  EXPECT_EQ(fake->callCount(), callsBefore + 1) << "only the read";

  RightsUser edited = service.userById("a")->copyWith("renamed", "d", 5, "pc");
  edited.customFields["k"] = "v";
  EXPECT_TRUE(service.updateUser(edited));
  auto users = service.listUsers();
  // Four entries are stored, but the last does not read. Index 2 is the second copy of a, which
  // the update must leave alone.
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[0], edited);
  EXPECT_EQ(users[2].name, "second");

  seedMap(R"({"dev1":"a","dev2":"b","dev3":"a","dev4":null})");
  service.deleteUser("a");
  // The entry for b still has no name or last_update key, which shows that entries not being
  // changed go back as stored and are not filled up with defaults.
  EXPECT_EQ(toJsonText(storedUsers()), R"([{"uid":"b"}])") << "every entry with that uid, unreadable ones too";
  // Deleting a user also drops the devices mapped to it, here dev1 and dev3. A device stored with
  // null belongs to nobody and stays.
  EXPECT_EQ(toJsonText(storedMap()), R"({"dev2":"b","dev4":null})");
}

TEST_F(RightsAppStorageTest, DeviceMapAssignsReplacesAndRemoves) {
  EXPECT_THAT(service.loadDeviceUserMap().users, IsEmpty());
  service.assignDeviceToUser("dev1", "a");
  service.assignDeviceToUser("dev2", "b");
  service.assignDeviceToUser("dev1", "c");
  EXPECT_EQ(service.userIdForDevice("dev1"), "c");
  // An empty user id removes the assignment just as nullopt does. For dev3, which was never
  // assigned, removal leaves no trace in the record.
  service.assignDeviceToUser("dev2", "");
  service.assignDeviceToUser("dev3", std::nullopt);
  EXPECT_EQ(toJsonText(storedMap()), R"({"dev1":"c"})");
  EXPECT_EQ(service.userIdForDevice("dev2"), std::nullopt);

  // A stored null answers like an absent device when asked for its user, yet the device remains a
  // key of the loaded map.
  seedMap(R"({"dev1":"a","dev9":null})");
  EXPECT_EQ(service.userIdForDevice("dev9"), std::nullopt);
  EXPECT_TRUE(service.loadDeviceUserMap().users.contains("dev9"));
}

TEST_F(RightsAppStorageTest, BadDeviceEntryHasNoAnswerAndNeverEmptiesTheOthers) {
  seedMap(R"({"dev1":"a","bad":5,"dev2":"b"})");
  const DeviceUserMap map = service.loadDeviceUserMap();
  EXPECT_EQ(map.users.size(), 2u);
  EXPECT_THAT(map.unreadableDevices, ElementsAre("bad"));
  EXPECT_EQ(service.userIdForDevice("dev1"), "a");
  // Asking for this device throws, because nullopt would pass an unreadable entry off as an
  // unassigned device.
  EXPECT_THROW(service.userIdForDevice("bad"), RightsUnreadableError);

  service.assignDeviceToUser("dev3", "c");
  service.deleteUser("b");
  // Saving replaces all readable entries, so dev2 and dev3 are gone afterwards. The unreadable one
  // is carried over although the given map does not mention it.
  storage.saveDeviceUserMap({{"dev1", "z"}});
  EXPECT_EQ(toJsonText(storedMap()), R"({"dev1":"z","bad":5})");
  service.assignDeviceToUser("bad", "d");  // the owner settles it
  EXPECT_EQ(service.userIdForDevice("bad"), "d");
}

struct BrokenRecordCase {
  const char* name;
  std::string_view key;
  const char* value;
};

class RightsBrokenRecordTest : public RightsAppStorageTest, public ::testing::WithParamInterface<BrokenRecordCase> {};

TEST_P(RightsBrokenRecordTest, RecordThatDoesNotReadIsRefusedAndNeverOverwritten) {
  fake->seed(std::string(GetParam().key), GetParam().value);
  // Snapshot of the whole store, compared at the end to show that none of the refused calls wrote
  // anything.
  const auto before = fake->entries();
  if (GetParam().key == kRightsUsersKey) {
    EXPECT_THROW(service.listUsers(), RightsUnreadableError);
    EXPECT_THROW(service.createUser("x", "pc"), RightsUnreadableError);
    // Even saving a complete new list is refused, since it would overwrite a record whose contents
    // are unknown.
    EXPECT_THROW(storage.saveUsers({}), RightsUnreadableError);
  } else {
    EXPECT_THROW(service.loadDeviceUserMap(), RightsUnreadableError);
    EXPECT_THROW(service.userIdForDevice("dev"), RightsUnreadableError);
    EXPECT_THROW(service.assignDeviceToUser("dev", "a"), RightsUnreadableError);
  }
  // Stands outside the branch because deleting a user involves both records, so damage to either
  // one has to stop it.
  EXPECT_THROW(service.deleteUser("a"), RightsUnreadableError);
  EXPECT_EQ(fake->entries(), before);
}

INSTANTIATE_TEST_SUITE_P(Records, RightsBrokenRecordTest,
                         ::testing::Values(BrokenRecordCase{"UsersNotJson", kRightsUsersKey, "[{"},
                                           BrokenRecordCase{"UsersNotAList", kRightsUsersKey, R"({"uid":"a"})"},
                                           BrokenRecordCase{"MapNotJson", kRightsDeviceUserMapKey, "nope"},
                                           BrokenRecordCase{"MapNotAnObject", kRightsDeviceUserMapKey, R"(["a"])"}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(RightsAppStorageTest, KeyStoreFailuresReachTheCallerAndChangeNothing) {
  seedUsers(R"([{"uid":"a"}])");
  // Reads still work in this mode, so each call gets as far as its write and the error comes from
  // there.
  fake->setFailWrites(true);
  EXPECT_THROW(service.createUser("x", "pc"), KeyStoreError);
  EXPECT_THROW(service.assignDeviceToUser("dev", "a"), KeyStoreError);
  EXPECT_EQ(toJsonText(storedUsers()), R"([{"uid":"a"}])");

  fake->setFailWrites(false);
  fake->setUnavailable(true);
  EXPECT_THROW(service.listUsers(), KeyStoreError) << "unavailable is not an empty list";
  EXPECT_THROW(service.userIdForDevice("dev"), KeyStoreError);
}

}  // namespace
}  // namespace ostrel
