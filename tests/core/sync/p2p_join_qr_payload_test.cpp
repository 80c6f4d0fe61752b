/*
 * Exercises the session codes and the URI that carries a code together with a signaling server
 * address. Building trims both values, upper-cases the code and throws on bad input, whereas
 * parsing gives none. As a first level of reading, a recogniser looks at scheme, target, version
 * and escapes but not at whether server and code are usable.
 */
#include "core/sync/p2p_join_qr_payload.h"

#include <gtest/gtest.h>

#include <set>

#include "core/errors.h"

namespace ostrel {
namespace {

TEST(P2pSessionCodeTest, CodesUseOnlyTheUnambiguousAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    const std::string code = generateP2pSessionCode();
    ASSERT_TRUE(isP2pSessionCode(code)) << code;
    // Letters and digits that are easily mistaken for one another when read aloud or typed must
    // not occur.
    EXPECT_EQ(code.find_first_of("ILOU01"), std::string::npos);
    seen.insert(code);
  }
  // The set drops repeats, so at least 496 of the 500 codes must differ; up to four chance repeats
  // are tolerated.
  EXPECT_GT(seen.size(), 495u);  // drawn at random, not a counter
}

TEST(P2pJoinQrPayloadTest, BuildsTheQueryEncodedUriAndParsesItBack) {
  const std::string text = buildP2pSyncJoinQrPayload(" ab3def ", " wss://signal.example:8443/path ");
  // The colons and slashes of the server address are escaped, which keeps it one query value
  // inside the outer URI.
  EXPECT_EQ(text, "ostrel://p2p-join?v=1&server=wss%3A%2F%2Fsignal.example%3A8443%2Fpath&code=AB3DEF");
  const auto payload = parseP2pSyncJoinQrPayload(text);
  ASSERT_TRUE(payload);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(*payload, (P2pSyncJoinQrPayload{"wss://signal.example:8443/path", "AB3DEF"}));
  EXPECT_TRUE(isP2pSyncJoinQrPayload(text));
}

TEST(P2pJoinQrPayloadTest, BuildRefusesBadCodesAndServers) {
  // Length 5 and 7 stand on either side of the valid 6; "1" and "I" are outside the alphabet; the
  // last two have a good code and a bad server.
  for (const auto& [code, url] : std::vector<std::pair<std::string, std::string>>{
           {"ABCDE", "wss://a"},
           {"ABCDEFG", "wss://a"},
           {"ABCDE1", "wss://a"},
           {"ABCDEI", "wss://a"},
           {"ABCDEF", "https://a"},
           {"ABCDEF", ""},
       }) {
    EXPECT_THROW(buildP2pSyncJoinQrPayload(code, url), ArgumentError) << code << " " << url;
  }
}

// A row with recognised true and no parsed value is a join code of the right kind with unusable
// content.
struct ParseCase {
  std::string text;
  bool recognised;
  std::optional<P2pSyncJoinQrPayload> parsed;
};

TEST(P2pJoinQrPayloadTest, ParsesOnlyWellFormedPayloads) {
  // A bad server scheme or code leaves the text recognised, but a broken escape such as "%ZZ" or a
  // cut-off "%" does not, even though it sits in the code value. Surrounding blanks and the
  // newline are trimmed.
  const std::vector<ParseCase> cases{
      {"  ostrel://p2p-join?v=1&server=ws%3A%2F%2F127.0.0.1%3A3000&code=abcdef\n", true,
       P2pSyncJoinQrPayload{"ws://127.0.0.1:3000", "ABCDEF"}},
      {"OSTREL://P2P-JOIN?v=1&server=wss%3A%2F%2Fa&code=ABCDEF", true, P2pSyncJoinQrPayload{"wss://a", "ABCDEF"}},
      {"ostrel://p2p-join?v=1&server=https%3A%2F%2Fa&code=ABCDEF", true, std::nullopt},
      {"ostrel://p2p-join?v=2&server=wss%3A%2F%2Fa&code=ABCDEF", false, std::nullopt},
      {"ostrel://p2p-join?server=wss%3A%2F%2Fa&code=ABCDEF", false, std::nullopt},
      {"ostrel://p2p-join?v=1&server=wss%3A%2F%2Fa&code=ABCDE0", true, std::nullopt},
      {"ostrel://p2p-join?v=1&server=wss%3A%2F%2Fa&code=ABCDEFG", true, std::nullopt},
      {"ostrel://lan-join?v=1&host=10.0.0.2", false, std::nullopt},
      {"ostrel://p2p-join?v=1&server=wss%3A%2F%2Fa&code=AB%ZZEF", false, std::nullopt},
      {"ostrel://p2p-join?v=1&server=wss%3A%2F%2Fa&code=ABCDE%", false, std::nullopt},
      {"ostrel://p2p-join/other?v=1&server=wss%3A%2F%2Fa&code=ABCDEF", false, std::nullopt},
      {"http://p2p-join?v=1", false, std::nullopt},
      {"", false, std::nullopt},
      {"not a uri", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isP2pSyncJoinQrPayload(c.text), c.recognised) << c.text;
    EXPECT_EQ(parseP2pSyncJoinQrPayload(c.text), c.parsed) << c.text;
  }
}

TEST(P2pJoinQrPayloadTest, SignalingUrlsNeedAWebSocketScheme) {
  EXPECT_TRUE(isValidSignalingUrl("ws://127.0.0.1:3000"));
  EXPECT_TRUE(isValidSignalingUrl("WSS://host"));
  EXPECT_FALSE(isValidSignalingUrl("https://host"));
  // Without "//" the part before the colon reads as a scheme named "host", which is not a
  // WebSocket one.
  EXPECT_FALSE(isValidSignalingUrl("host:3000"));
  EXPECT_FALSE(isValidSignalingUrl("wss://host name"));
}

}  // namespace
}  // namespace ostrel
