#include "core/sync/user_sync_protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/errors.h"
#include "platform/fake/fake_secure_key_store.h"

namespace ostrel {
namespace {

using D = UserSyncDirection;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::int64_t kUserSyncNow = 1'700'000'000'000;

RightsUser user(std::string uid, std::string name, std::int64_t lastUpdate = 5, std::vector<std::string> known = {}) {
  std::string description = name + " desc";
  return {std::move(uid), std::move(name), std::move(description), lastUpdate, "their-device", std::move(known), {}};
}

TEST(UserSyncMappingTest, PairsEachLocalUserWithItsFirstMatchThenListsTheUnmatchedRemoteUsers) {
  using Users = std::vector<RightsUser>;
  const auto u = [](const char* uid, std::vector<std::string> known = {}) { return user(uid, "", 5, known); };
  const auto row = [](std::optional<std::string> l, std::optional<std::string> r) {
    return UserMappingDecision{std::move(l), std::move(r), D::unchanged};
  };
  const struct {
    const char* name;
    Users local;
    Users remote;
    std::vector<UserMappingDecision> rows;
  } cases[] = {
      {"both empty", {}, {}, {}},
      {"same uid", {u("u1")}, {u("u1")}, {row("u1", "u1")}},
      {"local knows the remote uid", {u("l1", {"r1"})}, {u("r0"), u("r1")}, {row("l1", "r1"), row(std::nullopt, "r0")}},
      {"remote knows the local uid", {u("l1")}, {u("r1", {"x", "l1"})}, {row("l1", "r1")}},
      {"the first match in remote order wins",
       {u("l1", {"r2"})},
       {u("r1", {"l1"}), u("r2")},
       {row("l1", "r1"), row(std::nullopt, "r2")}},
      {"two local users on one remote user", {u("a", {"r"}), u("b", {"r"})}, {u("r")}, {row("a", "r"), row("b", "r")}},
      {"nobody matches", {u("l1")}, {u("r1")}, {row("l1", std::nullopt), row(std::nullopt, "r1")}},
  };
  for (const auto& c : cases) EXPECT_EQ(initialUserMapping(c.local, c.remote), c.rows) << c.name;
}

class UserSyncTest : public ::testing::Test {
 protected:
  std::vector<RightsUser> users() const { return storage.loadUsers(); }

  std::shared_ptr<platform::FakeSecureKeyStore> keys = std::make_shared<platform::FakeSecureKeyStore>();
  RightsAppStorage storage{SecureKeyStore(keys)};
};

TEST_F(UserSyncTest, MessagesHaveTheirTypeFirstAndReadBack) {
  EXPECT_EQ(toJsonText(buildUserSyncRequest()), R"({"type":"user_sync_request"})");
  EXPECT_EQ(toJsonText(buildUserSyncResponse()), R"({"type":"user_sync_response","accepted":true})");
  EXPECT_TRUE(isUserSyncAccepted(buildUserSyncResponse()));
  EXPECT_EQ(toJsonText(buildUserSyncResponse(false)), R"({"type":"user_sync_response","accepted":false})");
  EXPECT_FALSE(isUserSyncAccepted(buildUserSyncResponse(false)));
  EXPECT_FALSE(isUserSyncAccepted({{"type", "user_sync_response"}}));
  EXPECT_FALSE(isUserSyncAccepted({{"type", "user_sync_response"}, {"accepted", "true"}}));

  const std::vector<RightsUser> list = {user("u-1", "Ann"), user("u-2", "Bo", 9, {"x-1"})};
  const json::object payload = buildUserListPayload(list);
  EXPECT_EQ(payload.begin()->key(), "type");
  EXPECT_EQ(parseUserListPayload(payload), list);
  EXPECT_THAT(parseUserListPayload({{"type", "user_list_payload"}}), IsEmpty());
  EXPECT_THAT(parseUserListPayload({{"type", "user_list_payload"}, {"users", nullptr}}), IsEmpty());

  const std::vector<UserMappingDecision> rows = {
      {"u-1", std::nullopt, D::localToRemote}, {std::nullopt, "r-2", D::remoteToLocal}, {"u-2", "r-3", D::unchanged}};
  const json::object apply = buildUserSyncApply(rows, list);
  EXPECT_EQ(toJsonText(apply.at("decisions").at(0)),
            R"({"localUid":"u-1","remoteUid":null,"direction":"localToRemote"})");
  EXPECT_EQ(parseUserSyncApply(apply), rows);
  // Only the users of localToRemote rows travel.
  EXPECT_THAT(parseUserSyncApplyUsers(apply), ElementsAre(list[0]));
}

TEST_F(UserSyncTest, MessagesThatDoNotReadFailAsAWhole) {
  const json::object noUid{{"name", "x"}};
  const std::vector<std::pair<const char*, json::object>> badLists = {
      {"second user without uid",
       {{"type", "user_list_payload"}, {"users", json::array{user("u-1", "A").toJson(), noUid}}}},
      {"user not an object", {{"type", "user_list_payload"}, {"users", json::array{"u-1"}}}},
      {"users not a list", {{"type", "user_list_payload"}, {"users", "u-1"}}},
      {"uid with a slash", {{"type", "user_list_payload"}, {"users", json::array{user("../etc", "A").toJson()}}}},
      {"uid too long",
       {{"type", "user_list_payload"}, {"users", json::array{user(std::string(65, 'a'), "A").toJson()}}}},
      {"known uid not a uid",
       {{"type", "user_list_payload"}, {"users", json::array{user("u-1", "A", 1, {"a b"}).toJson()}}}},
  };
  for (const auto& [name, message] : badLists) EXPECT_THROW(parseUserListPayload(message), FormatError) << name;

  const std::vector<std::pair<const char*, json::value>> badRows = {
      {"row not an object", "row"},
      {"uid a number", json::object{{"localUid", 5}}},
      {"direction a number", json::object{{"direction", 1}}},
      {"uid of another shape", json::object{{"remoteUid", "a\nb"}}},
  };
  for (const auto& [name, row] : badRows)
    EXPECT_THROW(parseUserSyncApply({{"type", "user_sync_apply"}, {"decisions", json::array{row}}}), FormatError)
        << name;
  // Another direction text reads as unchanged.
  EXPECT_EQ(parseUserSyncApply({{"decisions", json::array{json::object{{"direction", "sideways"}}}}}).at(0).direction,
            D::unchanged);
  EXPECT_THAT(parseUserSyncApply({{"type", "user_sync_apply"}}), IsEmpty());
}

TEST_F(UserSyncTest, DecisionsChangeTheLocalUsers) {
  storage.saveUsers({user("l-1", "Local one", 1), user("l-2", "Local two", 2)});
  const std::vector<RightsUser> remote = {user("r-1", "Remote one", 77), user("r-2", "Remote two", 88)};

  applyUserSyncDecisions(storage,
                         {{"l-1", "r-1", D::localToRemote},
                          {"l-1", "r-1", D::localToRemote},  // again: no second entry
                          {"l-2", "r-2", D::remoteToLocal},
                          {std::nullopt, "r-1", D::remoteToLocal},
                          {std::nullopt, "r-1", D::remoteToLocal},
                          {std::nullopt, "r-9", D::remoteToLocal},  // not in the remote list
                          {"l-9", "r-1", D::localToRemote},         // no such local user
                          {"l-1", "r-2", D::unchanged}},
                         remote, "My laptop", kUserSyncNow);

  const std::vector<RightsUser> after = users();
  ASSERT_EQ(after.size(), 4u);
  EXPECT_THAT(after[0].knownUids, ElementsAre("r-1"));
  EXPECT_EQ(after[0].name, "Local one");
  // Taken over from the remote user, its own time and device included.
  EXPECT_EQ(after[1].uid, "l-2");
  EXPECT_EQ(after[1].name, "Remote two");
  EXPECT_EQ(after[1].description, "Remote two desc");
  EXPECT_EQ(after[1].lastUpdate, 88);
  EXPECT_EQ(after[1].updatedOnDevice, "their-device");
  EXPECT_THAT(after[1].knownUids, ElementsAre("r-2"));
  // Two rows for the same remote user make two new users.
  for (const RightsUser& created : {after[2], after[3]}) {
    EXPECT_EQ(created.name, "Remote one");
    EXPECT_EQ(created.lastUpdate, kUserSyncNow);
    EXPECT_EQ(created.updatedOnDevice, "My laptop");
    EXPECT_THAT(created.knownUids, ElementsAre("r-1"));
    EXPECT_TRUE(created.customFields.empty());
    EXPECT_EQ(created.uid.size(), 36u);
  }
  EXPECT_NE(after[2].uid, after[3].uid);
}

TEST_F(UserSyncTest, TheResponderAppliesTheRowsTurnedToItsSide) {
  // Responder's own users; the initiator's are I-1 (sent along) and I-2.
  storage.saveUsers({user("r-1", "Resp one", 1), user("r-2", "Resp two", 2)});
  const std::vector<RightsUser> initiators = {user("i-1", "Init one", 40), user("i-2", "Init two", 50)};
  const json::object message = buildUserSyncApply(
      {{"i-2", "r-1", D::remoteToLocal}, {"i-1", "r-2", D::localToRemote}, {"i-2", std::nullopt, D::unchanged}},
      initiators);

  applyReceivedUserSyncApply(storage, message, "Responder", kUserSyncNow);
  const std::vector<RightsUser> after = users();
  ASSERT_EQ(after.size(), 2u);
  // The initiator took r-1 into its list: r-1 learns the initiator's uid.
  EXPECT_THAT(after[0].knownUids, ElementsAre("i-2"));
  EXPECT_EQ(after[0].name, "Resp one");
  // The initiator sent its user i-1 towards r-2.
  EXPECT_EQ(after[1].name, "Init one");
  EXPECT_THAT(after[1].knownUids, ElementsAre("i-1"));

  // An apply without users (an older peer): its localToRemote rows change nothing here.
  storage.saveUsers({user("r-3", "Resp three", 3)});
  applyReceivedUserSyncApply(storage,
                             {{"type", "user_sync_apply"},
                              {"decisions", json::array{UserMappingDecision{"i-1", "r-3", D::localToRemote}.toJson()}}},
                             "Responder", kUserSyncNow);
  EXPECT_EQ(users().at(0), user("r-3", "Resp three", 3));

  // A bad message applies nothing, even its good rows.
  json::object bad = message;
  bad["decisions"].as_array().emplace_back(json::object{{"localUid", 5}});
  EXPECT_THROW(applyReceivedUserSyncApply(storage, bad, "Responder", kUserSyncNow), FormatError);
  EXPECT_EQ(users().at(0), user("r-3", "Resp three", 3));
}

TEST_F(UserSyncTest, AStoreFailureStopsWithTheEarlierRowsApplied) {
  storage.saveUsers({user("l-1", "One"), user("l-2", "Two")});
  keys->failWriteAfter(1);
  EXPECT_THROW(applyUserSyncDecisions(storage, {{"l-1", "r-1", D::localToRemote}, {"l-2", "r-2", D::localToRemote}}, {},
                                      "Me", kUserSyncNow),
               Error);
  EXPECT_THAT(users()[0].knownUids, ElementsAre("r-1"));
  EXPECT_THAT(users()[1].knownUids, IsEmpty());
}

}  // namespace
}  // namespace ostrel
