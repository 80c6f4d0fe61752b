/*
 * Checks how a signalling server entry moves to and from JSON and how lists of entries are kept
 * free of repeated URLs. Round trips go through toJson and fromJson and must give an equal value,
 * pin included. In the list tests the URL is the identity of an entry: others with the same URL
 * are dropped and the newest flags win. Lists are compared whole, so order matters too.
 */
#include "core/settings/signaling_server.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace ostrel {
namespace {

using Servers = std::vector<SignalingServer>;

TEST(SignalingServerTest, ReadsFlagsAsFalseWhenAbsentOrNullAndRequiresATextUrl) {
  auto server = SignalingServer::fromJson({{"url", "wss://s"}, {"connectAtStart", nullptr}});
  EXPECT_EQ(server, (SignalingServer{"wss://s", false, false}));
  EXPECT_THROW(SignalingServer::fromJson({{"connectAtStart", true}}), FormatError);
  EXPECT_THROW(SignalingServer::fromJson({{"url", 3}}), FormatError);
  EXPECT_EQ(SignalingServer::fromJson(SignalingServer{"u", true, false}.toJson()), (SignalingServer{"u", true, false}));
  EXPECT_EQ((SignalingServer{"wss://s", true, false}.toString()),
            "SignalingServer(wss://s, connectAtStart: true, allowUntrustedCertificate: false)");
}

TEST(SignalingServerTest, KeepsAWellFormedCertificatePinAndDropsAnyOther) {
  const std::string pin(64, 'a');
  SignalingServer pinned{"wss://s", true, true, pin};
  EXPECT_EQ(SignalingServer::fromJson(pinned.toJson()), pinned);
  EXPECT_FALSE((SignalingServer{"wss://s", true, true}.toJson().contains("pinnedCertificateSha256")));
  // Each value breaks one rule: 63 digits where 64 are needed, upper-case hex, a letter beyond f,
  // a number in place of text. The pin comes back empty but the entry itself is still read.
  for (const boost::json::value& bad :
       {boost::json::value(std::string(63, 'a')), boost::json::value(std::string(64, 'A')),
        boost::json::value(std::string(64, 'g')), boost::json::value(7)}) {
    boost::json::object json = pinned.toJson();
    json["pinnedCertificateSha256"] = bad;
    EXPECT_EQ(SignalingServer::fromJson(json).pinnedCertificateSha256, "") << bad;
  }
}

TEST(SignalingServerTest, UpsertWithoutIndexLeavesOneEntryAtTheEnd) {
  Servers list{{"x", false, false}, {"a", false, false}, {"y", false, false}, {"a", true, false}};
  SignalingServer::upsertInList(list, {"a", false, true});
  EXPECT_EQ(list, (Servers{{"x", false, false}, {"y", false, false}, {"a", false, true}}));
}

TEST(SignalingServerTest, UpsertAtIndexRemovesTheOtherDuplicateAndKeepsTheShiftedPosition) {
  Servers list{{"a", false, false}, {"x", false, false}, {"a", true, true}, {"y", false, false}};
  // The index refers to the list as passed in. Removing the other "a" at 0 moves slot 2 down to 1,
  // so the new entry lands between "x" and "y".
  SignalingServer::upsertInList(list, {"a", true, false}, 2);
  EXPECT_EQ(list, (Servers{{"x", false, false}, {"a", true, false}, {"y", false, false}}));

  Servers edited{{"x", false, false}, {"old", false, false}, {"new", false, false}};
  // Slot 1 changes its URL from "old" to "new", so the entry that already had "new" must go.
  SignalingServer::upsertInList(edited, {"new", true, false}, 1);
  EXPECT_EQ(edited, (Servers{{"x", false, false}, {"new", true, false}}));
}

TEST(SignalingServerTest, UpsertWithIndexOutOfRangeChangesNothing) {
  const Servers original{{"a", false, false}, {"b", false, false}};
  // Index 2 equals the size and is refused too; it does not mean append.
  for (std::ptrdiff_t index : {-1, 2, 5}) {
    Servers list = original;
    SignalingServer::upsertInList(list, {"c", false, false}, index);
    EXPECT_EQ(list, original) << index;
  }
}

TEST(SignalingServerTest, UniqueUrlsKeepOrderOfFirstOccurrence) {
  Servers list{{"b", false, false}, {"a", false, false}, {"b", true, false}, {"c", false, false}, {"a", false, true}};
  // The first occurrence fixes the place and the last one supplies the flags, so "b" stays in
  // front but takes true from its second entry.
  EXPECT_EQ(SignalingServer::withUniqueUrls(list),
            (Servers{{"b", true, false}, {"a", false, true}, {"c", false, false}}));
}

}  // namespace
}  // namespace ostrel
