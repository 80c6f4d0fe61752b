#include "core/sync/wifi_sync_protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/crypto/base64.h"
#include "core/sync/peer_envelope.h"

namespace ostrel {
namespace {

const std::string kNonce = base64Encode(Bytes(16, 7));

WifiHello sampleHello() { return {"device-a", "Alice's laptop ü", "Y2VydA==", "AB:CD", kNonce}; }

json::object parsed(const json::object& object) { return parseJson(toJsonText(object)).as_object(); }

TEST(WifiSyncProtocolTest, ModesHaveTheirNames) {
  for (const auto mode : {WifiVaultSyncMode::merge, WifiVaultSyncMode::push, WifiVaultSyncMode::pull})
    EXPECT_EQ(wifiVaultSyncModeFromName(toString(mode)), mode);
  EXPECT_EQ(toString(WifiVaultSyncMode::pull), "pull");
  EXPECT_FALSE(wifiVaultSyncModeFromName("Merge"));
  EXPECT_FALSE(wifiVaultSyncModeFromName(""));
}

TEST(WifiSyncProtocolTest, EveryRouteHasACapAndOthersNone) {
  for (const auto route : {wifi_route::hello, wifi_route::listVaults, wifi_route::vaultSyncStart,
                           wifi_route::vaultSyncResult, wifi_route::vaultSyncCancel, wifi_route::stopSync})
    EXPECT_EQ(wifiRequestBodyCap(route), 64u * 1024) << route;
  // The largest folder text, escaped, sealed and in base64, still fits.
  EXPECT_GT(wifiRequestBodyCap(wifi_route::vaultSyncPayload), kWifiMaxSerVaultBytes / 3 * 4);
  for (const std::string_view route : {"", "getVault", "listVaults?x=1", "/hello", "HELLO"})
    EXPECT_EQ(wifiRequestBodyCap(route), 0u) << route;
}

TEST(WifiSyncProtocolTest, HelloTravelsAndIsChecked) {
  EXPECT_EQ(parseWifiHello(parsed(toJson(sampleHello()))).value().deviceName, "Alice's laptop ü");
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
  for (std::size_t i = 0; i < std::size(faults); ++i) {
    json::object body = toJson(sampleHello());
    faults[i](body);
    EXPECT_FALSE(parseWifiHello(body)) << i;
  }
}

TEST(WifiSyncProtocolTest, SessionIdIsTheSameOnBothSides) {
  const std::string other = base64Encode(Bytes(16, 9));
  EXPECT_EQ(wifiSessionId(kNonce, other), wifiSessionId(other, kNonce));
  EXPECT_NE(wifiSessionId(kNonce, other), wifiSessionId(kNonce, kNonce));
}

TEST(WifiSyncProtocolTest, CommandsTravelWithTheirRoute) {
  const WifiSyncStartFields start{"r1", "v1", WifiVaultSyncMode::push};
  const json::object startJson = parsed(toJson(start));
  EXPECT_EQ(wifiCommandRoute(startJson), "vaultSyncStart");
  EXPECT_EQ(startJson.at("mode"), "push");
  const auto startBack = parseWifiSyncStart(startJson).value();
  EXPECT_EQ(startBack.requestId, "r1");
  EXPECT_EQ(startBack.mode, WifiVaultSyncMode::push);

  const WifiSyncPayloadFields payload{"r2", "v2", WifiVaultSyncMode::merge, R"({"id":[1]})", "wrapped"};
  const auto payloadBack = parseWifiSyncPayload(parsed(toJson(payload))).value();
  EXPECT_EQ(payloadBack.serVault, payload.serVault);
  EXPECT_EQ(payloadBack.wrappedTransferKey, "wrapped");
  EXPECT_FALSE(parsed(toJson(WifiSyncPayloadFields{"r", "v", WifiVaultSyncMode::push, "{}", ""}))
                   .contains("wrappedTransferKey"));

  const auto resultBack =
      parseWifiSyncResult(parsed(toJson(WifiSyncResultFields{"r3", "v3", false, "Declined by peer"}))).value();
  EXPECT_FALSE(resultBack.success);
  EXPECT_EQ(resultBack.error, "Declined by peer");
  EXPECT_FALSE(parseWifiSyncResult(parsed(toJson(WifiSyncResultFields{"r", "v", true, {}}))).value().error);

  const auto cancelBack = parseWifiSyncCancel(parsed(toJson(WifiSyncCancelFields{"r4", "v4"}))).value();
  EXPECT_EQ(cancelBack.vaultId, "v4");
  EXPECT_EQ(wifiCommandRoute(wifiCommand(wifi_route::stopSync)), "stopSync");
}

TEST(WifiSyncProtocolTest, AnUnknownModeLeavesTheModeEmpty) {
  json::object start = toJson(WifiSyncStartFields{"r", "v", WifiVaultSyncMode::merge});
  start["mode"] = "sideways";
  EXPECT_FALSE(parseWifiSyncStart(start).value().mode);
  start.erase("mode");
  EXPECT_FALSE(parseWifiSyncStart(start).value().mode);
}

TEST(WifiSyncProtocolTest, RefusesCommandsOfTheWrongShape) {
  const json::object start = toJson(WifiSyncStartFields{"r", "v", WifiVaultSyncMode::merge});
  const json::object payload = toJson(WifiSyncPayloadFields{"r", "v", WifiVaultSyncMode::merge, "{}", ""});
  const json::object result = toJson(WifiSyncResultFields{"r", "v", true, {}});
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
      {"no folder", [](json::object o) { return parseWifiSyncPayload(o).has_value(); }, payload,
       [](json::object& o) { o.erase("serVault"); }},
      {"folder not a text", [](json::object o) { return parseWifiSyncPayload(o).has_value(); }, payload,
       [](json::object& o) { o["serVault"] = json::object(); }},
      {"key not a text", [](json::object o) { return parseWifiSyncPayload(o).has_value(); }, payload,
       [](json::object& o) { o["wrappedTransferKey"] = 1; }},
      {"success as text", [](json::object o) { return parseWifiSyncResult(o).has_value(); }, result,
       [](json::object& o) { o["success"] = "true"; }},
      {"no success", [](json::object o) { return parseWifiSyncResult(o).has_value(); }, result,
       [](json::object& o) { o.erase("success"); }},
      {"error not a text", [](json::object o) { return parseWifiSyncResult(o).has_value(); }, result,
       [](json::object& o) { o["error"] = 3; }},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.parses(c.base)) << c.what;
    json::object changed = c.base;
    c.change(changed);
    EXPECT_FALSE(c.parses(changed)) << c.what;
  }
}

TEST(WifiSyncProtocolTest, ALongErrorIsCutAtACharacterBoundary) {
  std::string error(kWifiMaxNameBytes - 1, 'e');
  error += "éé";
  const auto result = parseWifiSyncResult(toJson(WifiSyncResultFields{"r", "v", false, error})).value();
  EXPECT_EQ(result.error->size(), kWifiMaxNameBytes - 1);
}

TEST(WifiSyncProtocolTest, VaultListKeepsNamesAndRefusesOddEntries) {
  const std::map<std::string, std::string> vaults{{"v1", "Família"}, {"v2", "Work"}};
  EXPECT_EQ(parseWifiVaultList(parsed(wifiVaultListToJson(vaults))), vaults);
  EXPECT_EQ(parseWifiVaultList(json::object()), (std::map<std::string, std::string>{}));
  EXPECT_FALSE(parseWifiVaultList(json::object{{"v1", 1}}));
  EXPECT_FALSE(parseWifiVaultList(json::object{{"", "x"}}));
  EXPECT_FALSE(parseWifiVaultList(json::object{{"v1", std::string(kWifiMaxNameBytes + 1, 'n')}}));
}

}  // namespace
}  // namespace ostrel
