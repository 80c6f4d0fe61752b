/*
 * Checks the wire format of Wi-Fi vault sync: the hello, the commands, the vault payload, the
 * vault list and the size caps of the routes. Acceptance tests build a message from its fields,
 * usually carry it through JSON text with `parsed`, and parse it back. Refusal tests start from a
 * message the parser accepts and spoil one thing, so the refusal can only come from that change.
 * Payload tests go through `payloadBody`, which lays out length, envelope, encrypted folder and
 * tag; the split finds where the envelope ends, and opening needs the key, nonce and size the
 * envelope carries as well as the body.
 */
#include "core/sync/wifi_sync_protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/crypto/base64.h"
#include "core/sync/peer_envelope.h"

namespace ostrel {
namespace {

// Sixteen bytes is the nonce length a hello must carry; the fault table below shows that fifteen
// are refused.
const std::string kNonce = base64Encode(Bytes(16, 7));

// Every field has to stay acceptable to `parseWifiHello`: the fault table changes one field at a
// time and would prove nothing if the untouched hello were refused. The "ü" makes the round trip
// cover text outside ASCII.
WifiHello sampleHello() { return {"device-a", "Alice's laptop ü", "Y2VydA==", "AB:CD", kNonce}; }

// Goes through text, so the parser under test sees values as they come off the wire, after
// escaping and number parsing, and not the in-memory object the sender built.
json::object parsed(const json::object& object) { return parseJson(toJsonText(object)).as_object(); }

TEST(WifiSyncProtocolTest, ModesHaveTheirNames) {
  // Each name must lead back to its own mode, so a new mode needs an entry in both directions.
  for (const auto mode : {WifiVaultSyncMode::merge, WifiVaultSyncMode::push, WifiVaultSyncMode::pull})
    EXPECT_EQ(wifiVaultSyncModeFromName(toString(mode)), mode);
  EXPECT_EQ(toString(WifiVaultSyncMode::pull), "pull");
  // Names match exactly: another letter case or an empty text gives no mode.
  EXPECT_FALSE(wifiVaultSyncModeFromName("Merge"));
  EXPECT_FALSE(wifiVaultSyncModeFromName(""));
}

TEST(WifiSyncProtocolTest, EveryRouteHasACapAndOthersNone) {
  // The small routes share one cap of 64 * 1024 = 65536 bytes. The payload route is left out here
  // because its cap has to hold a whole folder.
  for (const auto route : {wifi_route::hello, wifi_route::listVaults, wifi_route::vaultSyncStart,
                           wifi_route::vaultSyncResult, wifi_route::vaultSyncCancel, wifi_route::stopSync})
    EXPECT_EQ(wifiRequestBodyCap(route), 64u * 1024) << route;
  // The largest folder text, escaped, sealed and in base64, still fits.
  EXPECT_GT(wifiRequestBodyCap(wifi_route::vaultSyncPayload), kWifiMaxSerVaultBytes + kWifiSmallBodyCap);
  // A cap of 0 marks an unknown route. The lookup takes the bare name only: a query, a leading
  // slash or capitals are not normalised away.
  for (const std::string_view route : {"", "getVault", "listVaults?x=1", "/hello", "HELLO"})
    EXPECT_EQ(wifiRequestBodyCap(route), 0u) << route;
}

TEST(WifiSyncProtocolTest, HelloTravelsAndIsChecked) {
  EXPECT_EQ(parseWifiHello(parsed(toJson(sampleHello()))).value().deviceName, "Alice's laptop ü");
  // Each entry breaks one rule: a field missing, empty, of the wrong type, one byte over its
  // limit, or a nonce that does not decode to 16 bytes.
  const std::function<void(json::object&)> faults[] = {
      [](json::object& o) { o.erase("deviceId"); },
      [](json::object& o) { o["deviceId"] = ""; },
      [](json::object& o) { o["deviceId"] = 5; },
      [](json::object& o) { o["deviceId"] = std::string(kWifiMaxIdBytes + 1, 'd'); },
      [](json::object& o) { o["deviceName"] = std::string(kWifiMaxNameBytes + 1, 'n'); },
      [](json::object& o) { o["certificate"] = ""; },
      [](json::object& o) { o["certificate"] = std::string(20'000, 'c'); },
      [](json::object& o) { o.erase("fingerprint"); },
      [](json::object& o) { o["nonce"] = base64Encode(Bytes(15, 1)); },
      [](json::object& o) { o["nonce"] = "not base64!"; },
      [](json::object& o) { o["nonce"] = nullptr; },
  };
  // The hello is built anew on each turn so faults do not add up. The index is printed because the
  // entries have no names.
  for (std::size_t i = 0; i < std::size(faults); ++i) {
    json::object body = toJson(sampleHello());
    faults[i](body);
    EXPECT_FALSE(parseWifiHello(body)) << i;
  }
}

// The name a hello carries is the peer's claim: it reaches the trust dialog
// and the trusted devices as one clean line.
TEST(WifiSyncProtocolTest, AHellosNameArrivesAsOneCleanLine) {
  // In the first row the direction marks and the bell vanish and the line break becomes a space,
  // while the angle brackets stay as plain text. The second row has nothing visible left and gets
  // the fallback name. The third is within the byte limit, so it is accepted, but it is cut to 80
  // characters and an ellipsis.
  const struct {
    std::string claimed;
    std::string arrives;
  } cases[] = {
      {"\u202Eexe.anna\u202C\n<b>laptop</b>\x07", "exe.anna <b>laptop</b>"},
      {"\u2067\u200F", "Unknown Device"},
      {std::string(kWifiMaxNameBytes, 'W'), std::string(80, 'W') + "\u2026"},
  };
  for (const auto& c : cases) {
    WifiHello hello = sampleHello();
    hello.deviceName = c.claimed;
    EXPECT_EQ(parseWifiHello(parsed(toJson(hello))).value().deviceName, c.arrives);
  }
}

TEST(WifiSyncProtocolTest, SessionIdIsTheSameOnBothSides) {
  // The two sides hold the nonces in opposite order, so the id must not depend on the order. It
  // must still depend on both values, which the unequal pair checks.
  const std::string other = base64Encode(Bytes(16, 9));
  EXPECT_EQ(wifiSessionId(kNonce, other), wifiSessionId(other, kNonce));
  EXPECT_NE(wifiSessionId(kNonce, other), wifiSessionId(kNonce, kNonce));
}

TEST(WifiSyncProtocolTest, CommandsTravelWithTheirRoute) {
  const WifiSyncStartFields start{"r1", "v1", WifiVaultSyncMode::push};
  const json::object startJson = parsed(toJson(start));
  EXPECT_EQ(wifiCommandRoute(startJson), "vaultSyncStart");
  // The mode travels as its name, not as a number, so the order of the enum's values does not
  // matter to the peer.
  EXPECT_EQ(startJson.at("mode"), "push");
  const auto startBack = parseWifiSyncStart(startJson).value();
  EXPECT_EQ(startBack.requestId, "r1");
  EXPECT_EQ(startBack.mode, WifiVaultSyncMode::push);

  const auto resultBack =
      parseWifiSyncResult(parsed(toJson(WifiSyncResultFields{"r3", "v3", false, "Declined by peer"}))).value();
  EXPECT_FALSE(resultBack.success);
  EXPECT_EQ(resultBack.error, "Declined by peer");
  // An unset error must come back unset and not as an empty text, so that a success carries no
  // error at all.
  EXPECT_FALSE(parseWifiSyncResult(parsed(toJson(WifiSyncResultFields{"r", "v", true, {}}))).value().error);

  const auto cancelBack = parseWifiSyncCancel(parsed(toJson(WifiSyncCancelFields{"r4", "v4"}))).value();
  EXPECT_EQ(cancelBack.vaultId, "v4");
  EXPECT_EQ(wifiCommandRoute(wifiCommand(wifi_route::stopSync)), "stopSync");
}

// A mode that is unknown or absent does not refuse the command: the other fields still parse and
// `mode` is empty. Code that reads a start command has to check `mode` before using it.
TEST(WifiSyncProtocolTest, AnUnknownModeLeavesTheModeEmpty) {
  json::object start = toJson(WifiSyncStartFields{"r", "v", WifiVaultSyncMode::merge});
  start["mode"] = "sideways";
  EXPECT_FALSE(parseWifiSyncStart(start).value().mode);
  start.erase("mode");
  EXPECT_FALSE(parseWifiSyncStart(start).value().mode);
}

TEST(WifiSyncProtocolTest, RefusesCommandsOfTheWrongShape) {
  const json::object start = toJson(WifiSyncStartFields{"r", "v", WifiVaultSyncMode::merge});
  const json::object result = toJson(WifiSyncResultFields{"r", "v", true, {}});
  // Each row pairs a parser with a message it accepts and one change that must make it refuse.
  // `base` is a copy, so the rows do not affect each other.
  const struct {
    const char* what;
    std::function<bool(json::object)> parses;
    json::object base;
    std::function<void(json::object&)> change;
  } cases[] = {
      {"another route", [](json::object o) { return parseWifiSyncStart(o).has_value(); }, start,
       [](json::object& o) { o["route"] = "vaultSyncCancel"; }},
      {"no route", [](json::object o) { return parseWifiSyncStart(o).has_value(); }, start,
       [](json::object& o) { o.erase("route"); }},
      {"long request id", [](json::object o) { return parseWifiSyncStart(o).has_value(); }, start,
       [](json::object& o) { o["requestId"] = std::string(kWifiMaxIdBytes + 1, 'r'); }},
      {"numeric vault id", [](json::object o) { return parseWifiSyncStart(o).has_value(); }, start,
       [](json::object& o) { o["vaultId"] = 12; }},
      {"success as text", [](json::object o) { return parseWifiSyncResult(o).has_value(); }, result,
       [](json::object& o) { o["success"] = "true"; }},
      {"no success", [](json::object o) { return parseWifiSyncResult(o).has_value(); }, result,
       [](json::object& o) { o.erase("success"); }},
      {"error not a text", [](json::object o) { return parseWifiSyncResult(o).has_value(); }, result,
       [](json::object& o) { o["error"] = 3; }},
  };
  for (const auto& c : cases) {
    // Without this check a base that had become invalid would let every refusal below pass for the
    // wrong reason.
    EXPECT_TRUE(c.parses(c.base)) << c.what;
    json::object changed = c.base;
    c.change(changed);
    EXPECT_FALSE(c.parses(changed)) << c.what;
  }
}

// A payload as the sender builds its body, the envelope left unsealed: the
// sealing is the channel's business.
struct PayloadBody {
  // The envelope's content, including the `bodyKey`, `bodyNonce` and `bodySize` that opening the
  // folder depends on.
  json::object inner;
  std::string body;
  // Index in `body` of the first encrypted folder byte, which is also where the length and the
  // envelope end.
  std::size_t folderOffset = 0;
};

// The order of the steps matters. The head is the 4-byte length and the envelope text, so the
// body's size at that moment is the folder's offset; only then are the encrypted folder and its
// tag appended. Taking the offset later would point past the folder.
PayloadBody payloadBody(WifiSyncPayloadFields fields) {
  WifiPayloadToSend sent = prepareWifiPayload(std::move(fields));
  PayloadBody out{sent.inner, wifiPayloadBodyHead(toJsonText(sent.inner)), 0};
  out.folderOffset = out.body.size();
  out.body += sent.folder;
  out.body.append(reinterpret_cast<const char*>(sent.tag.data()), sent.tag.size());
  return out;
}

TEST(WifiSyncProtocolTest, APayloadsFolderTravelsEncryptedBesideItsEnvelope) {
  const std::string folder = R"({"id":[49,50],"id.sha256":"x"})";
  const PayloadBody sent = payloadBody({"r2", "v2", WifiVaultSyncMode::merge, folder, "wrapped"});
  // Neither the envelope's inner object nor the body holds the folder text.
  EXPECT_FALSE(sent.inner.contains("serVault"));
  EXPECT_EQ(sent.body.find(folder), std::string::npos);
  // The cipher text is as long as the folder text, so the body grows by the folder's size and the
  // tag and nothing else.
  EXPECT_EQ(sent.body.size(), sent.folderOffset + folder.size() + kAesGcmTagSize);

  // Splitting only finds the envelope's text and its end. Decrypting comes after it, since the key
  // is inside the envelope.
  const WifiPayloadBodyParts parts = splitWifiPayloadBody(sent.body).value();
  EXPECT_EQ(parts.folderOffset, sent.folderOffset);
  const json::object inner = parseJson(parts.envelopeText).as_object();
  EXPECT_EQ(wifiCommandRoute(inner), "vaultSyncPayload");
  const WifiSyncPayloadFields back = openWifiPayload(inner, sent.body, parts.folderOffset).value();
  EXPECT_EQ(back.serVault, folder);
  EXPECT_EQ(back.requestId, "r2");
  EXPECT_EQ(back.vaultId, "v2");
  EXPECT_EQ(back.mode, WifiVaultSyncMode::merge);
  EXPECT_EQ(back.wrappedTransferKey, "wrapped");
  // An empty wrapped key is left out of the envelope instead of being sent as an empty text.
  EXPECT_FALSE(payloadBody({"r", "v", WifiVaultSyncMode::push, "{}", ""}).inner.contains("wrappedTransferKey"));
  // An empty folder text still opens.
  const PayloadBody empty = payloadBody({"r", "v", WifiVaultSyncMode::push, "", ""});
  // With no folder bytes only the tag follows the envelope, and it still has to verify.
  EXPECT_EQ(openWifiPayload(empty.inner, empty.body, empty.folderOffset).value().serVault, "");
}

TEST(WifiSyncProtocolTest, APayloadThatDoesNotFitItsEnvelopeOpensNothing) {
  // Both folders have the same length, so swapping in the other payload's key fails because of the
  // key and not because of a size.
  const PayloadBody sent = payloadBody({"r", "v", WifiVaultSyncMode::push, R"({"id":[1]})", ""});
  const auto other = payloadBody({"r", "v", WifiVaultSyncMode::push, R"({"id":[2]})", ""});
  // Rows change either the envelope or the body, never both. The folder is 10 bytes and the tag
  // 16, so `size() - 20` is index 6 of the folder, clear of the tag. The body must also have
  // exactly the length the envelope implies: one byte less or more is refused.
  const struct {
    const char* what;
    std::function<void(json::object&, std::string&)> change;
  } cases[] = {
      {"a folder byte changed", [](json::object&, std::string& b) { b[b.size() - 20] ^= 1; }},
      {"the tag changed", [](json::object&, std::string& b) { b.back() ^= 1; }},
      {"the folder cut short", [](json::object&, std::string& b) { b.pop_back(); }},
      {"a byte more", [](json::object&, std::string& b) { b += 'x'; }},
      {"another payload's key", [&](json::object& o, std::string&) { o["bodyKey"] = other.inner.at("bodyKey"); }},
      {"a short key", [](json::object& o, std::string&) { o["bodyKey"] = base64Encode(Bytes(16, 1)); }},
      {"a key not in base64", [](json::object& o, std::string&) { o["bodyKey"] = "%%"; }},
      {"no nonce", [](json::object& o, std::string&) { o.erase("bodyNonce"); }},
      {"a size that lies", [](json::object& o, std::string&) { o["bodySize"] = 3; }},
      {"a negative size", [](json::object& o, std::string&) { o["bodySize"] = -1; }},
      {"a size as text", [](json::object& o, std::string&) { o["bodySize"] = "11"; }},
      {"another route", [](json::object& o, std::string&) { o["route"] = "vaultSyncStart"; }},
      {"no request id", [](json::object& o, std::string&) { o.erase("requestId"); }},
      {"a wrapped key not a text", [](json::object& o, std::string&) { o["wrappedTransferKey"] = 1; }},
  };
  for (const auto& c : cases) {
    json::object inner = sent.inner;
    std::string body = sent.body;
    c.change(inner, body);
    EXPECT_FALSE(openWifiPayload(inner, body, sent.folderOffset)) << c.what;
  }
  // An offset past the body's end must be refused before anything is subtracted from it or read
  // there.
  EXPECT_FALSE(openWifiPayload(sent.inner, sent.body, sent.body.size() + 1));
}

TEST(WifiSyncProtocolTest, ThePayloadBodysEnvelopeLengthIsBounded) {
  // The envelope text stops at its stated length; the bytes after it belong to the folder.
  EXPECT_EQ(splitWifiPayloadBody(wifiPayloadBodyHead("{}") + "rest").value().envelopeText, "{}");
  // An empty envelope shows the size of the length field itself: 4 bytes.
  EXPECT_EQ(splitWifiPayloadBody(wifiPayloadBodyHead("")).value().folderOffset, 4u);
  // The first body gives its size explicitly because a NUL would end a plain literal. The second
  // announces 2 bytes and holds 1. The third is complete, so only the cap can refuse it. The
  // fourth announces 4294967295 bytes; adding the 4 of the length field in 32 bits would wrap to 3
  // and look small.
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"shorter than the length", std::string("\0\0", 2)},
      {"a length past the end", wifiPayloadBodyHead("{}").substr(0, 5)},
      {"a length over the cap", wifiPayloadBodyHead(std::string(kWifiSmallBodyCap + 1, ' '))},
      {"a length of 4 GiB", std::string("\xff\xff\xff\xff{}")},
  };
  for (const auto& c : cases) EXPECT_FALSE(splitWifiPayloadBody(c.body)) << c.what;
}

// How much of a body's start the server takes before it opens the envelope:
// the length, then up to the envelope's end, never past it; and whether the
// opened envelope's folder fills the announced body.
TEST(WifiSyncProtocolTest, APayloadsEnvelopeEndIsKnownBeforeItsFolder) {
  const std::string head = wifiPayloadBodyHead(R"({"a":1})");
  // With fewer than 4 bytes at hand the answer is 4: take the length first. Once it is there the
  // answer is the envelope's end, here 4 + 7 = 11, and further bytes do not change it. A length
  // over the cap gives no answer.
  EXPECT_EQ(wifiPayloadEnvelopeEnd(""), 4u);
  EXPECT_EQ(wifiPayloadEnvelopeEnd(head.substr(0, 3)), 4u);
  EXPECT_EQ(wifiPayloadEnvelopeEnd(head.substr(0, 4)), head.size());
  EXPECT_EQ(wifiPayloadEnvelopeEnd(head + "folder"), head.size());
  EXPECT_FALSE(wifiPayloadEnvelopeEnd(std::string("\xff\xff\xff\xff")));

  const PayloadBody sent = payloadBody({"r", "v", WifiVaultSyncMode::push, R"({"id":[1]})", ""});
  // The announced size must match exactly. The size below the offset guards the subtraction: in
  // unsigned arithmetic it would wrap to a huge folder size.
  EXPECT_TRUE(wifiPayloadFitsBody(sent.inner, sent.body.size(), sent.folderOffset));
  EXPECT_FALSE(wifiPayloadFitsBody(sent.inner, sent.body.size() + 1, sent.folderOffset));
  EXPECT_FALSE(wifiPayloadFitsBody(sent.inner, sent.folderOffset - 1, sent.folderOffset));
  json::object other = sent.inner;
  other["route"] = "vaultSyncStart";
  EXPECT_FALSE(wifiPayloadFitsBody(other, sent.body.size(), sent.folderOffset));
}

TEST(WifiSyncProtocolTest, ALongErrorIsCutAtACharacterBoundary) {
  // The text is one byte short of the limit before the first "é", which takes two bytes. A cut at
  // the limit would leave half a character, so the whole "é" goes and limit - 1 bytes remain.
  std::string error(kWifiMaxNameBytes - 1, 'e');
  error += "éé";
  const auto result = parseWifiSyncResult(toJson(WifiSyncResultFields{"r", "v", false, error})).value();
  EXPECT_EQ(result.error->size(), kWifiMaxNameBytes - 1);
}

TEST(WifiSyncProtocolTest, VaultListKeepsNamesAndRefusesOddEntries) {
  const std::map<std::string, std::string> vaults{{"v1", "Família"}, {"v2", "Work"}};
  EXPECT_EQ(parseWifiVaultList(parsed(wifiVaultListToJson(vaults))), vaults);
  // A peer without vaults is a valid answer: an empty map, not a refusal.
  EXPECT_EQ(parseWifiVaultList(json::object()), (std::map<std::string, std::string>{}));
  // One bad entry refuses the whole list, whether the name is not a text, the id is empty or the
  // name is a byte too long.
  EXPECT_FALSE(parseWifiVaultList(json::object{{"v1", 1}}));
  EXPECT_FALSE(parseWifiVaultList(json::object{{"", "x"}}));
  EXPECT_FALSE(parseWifiVaultList(json::object{{"v1", std::string(kWifiMaxNameBytes + 1, 'n')}}));
}

}  // namespace
}  // namespace ostrel
