/*
 * Verifies the text that a Wi-Fi QR code holds, from block to finished string. Helpers build wifi
 * blocks in JSON, and the payload builder either returns a string of the form
 * WIFI:T:...;S:...;P:...;H:true;; or leaves the payload empty when the data cannot make a usable
 * code. The table covers values under the standard labels; the single tests cover label lookup,
 * the positional fallback, damaged blocks and escaping.
 */
#include "core/vault/blocks/wifi_mecard.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {
namespace {

namespace json = boost::json;

// An empty value leaves the "value" key out of the field altogether, which is a different case
// from an empty string.
struct FieldSpec {
  std::string label;
  std::optional<std::string> value;
};

json::object makeBlock(std::string type, const std::vector<FieldSpec>& fields) {
  json::array list;
  std::int64_t id = 1;
  for (const auto& f : fields) {
    json::object field{{"id", id++}, {"label", f.label}, {"type", "text"}};
    if (f.value) field["value"] = *f.value;
    list.push_back(std::move(field));
  }
  return json::object{{"id", 7}, {"type", std::move(type)}, {"fields", std::move(list)}};
}

// Lays the four slots out under their English labels. The fifth field is a decoy whose URL must
// not show up in any payload.
json::object wifiBlock(std::string ssid, std::string password, std::string security, std::string hidden) {
  return makeBlock("wifi", {{"SSID", ssid},
                            {"Password", password},
                            {"Security type", security},
                            {"Hidden network", hidden},
                            {"Router admin URL", "http://192.168.1.1"}});
}

// One row of the payload table; an empty payload means that no code may be produced.
struct WifiCase {
  const char* name;
  std::string ssid, password, security, hidden;
  std::optional<std::string> payload;
};

class WifiPayloadTest : public ::testing::TestWithParam<WifiCase> {};

TEST_P(WifiPayloadTest, BuildsThePayloadOrNone) {
  const auto& c = GetParam();
  json::object block = wifiBlock(c.ssid, c.password, c.security, c.hidden);
  // A deep copy taken before the call, so that a lookup which inserts or rewrites a member of the
  // block is caught.
  const json::value before = block;
  EXPECT_EQ(buildWifiQrPayloadFromBlock(FieldsBlockWrapper(block)).payload, c.payload);
  EXPECT_EQ(json::value(block), before) << "the block must not change";
}

// These two texts equal options of the security list in the wifi item template, so a change to the
// options there has to be matched here.
const std::string kWpa = "WPA / WPA2 / WPA3 (personal)";
const std::string kOpen = "None (open network)";

// An open network never carries a password, while the other supported types need one that is not
// blank; its outer spaces are kept, unlike those of the SSID. Case counts for WPA and WEP but not
// for nopass or the enterprise markers, which give no payload. H:true is written only for a hidden
// network: "Yes", "true" in any case, or " H:true " with its spaces. Escaping puts a backslash
// before special characters, so p:w"\x becomes p\:w\"\\x.
INSTANTIATE_TEST_SUITE_P(
    Cases, WifiPayloadTest,
    ::testing::Values(
        WifiCase{"OpenNetwork", "Guest", "", kOpen, "No", "WIFI:T:nopass;S:Guest;;"},
        WifiCase{"OpenHidden", "Guest", "", kOpen, "Yes", "WIFI:T:nopass;S:Guest;H:true;;"},
        WifiCase{"OpenNeverCarriesPassword", "Guest", "secret", kOpen, "No", "WIFI:T:nopass;S:Guest;;"},
        WifiCase{"NopassAnyCase", "Guest", "", "NoPass", "No", "WIFI:T:nopass;S:Guest;;"},
        WifiCase{"Wpa", "Home", "pw", kWpa, "No", "WIFI:T:WPA;S:Home;P:pw;;"},
        WifiCase{"WpaShortName", "Home", "pw", "WPA", "No", "WIFI:T:WPA;S:Home;P:pw;;"},
        WifiCase{"Wep", "Home", "pw", "WEP", "No", "WIFI:T:WEP;S:Home;P:pw;;"},
        WifiCase{"EmptyPassword", "Home", "", kWpa, "No", std::nullopt},
        WifiCase{"BlankPassword", "Home", "   ", kWpa, "No", std::nullopt},
        WifiCase{"PasswordKeepsItsSpacesEscaped", "Home", " a;b ", kWpa, "No", "WIFI:T:WPA;S:Home;P: a\\;b ;;"},
        WifiCase{"SsidTrimmed", "  Home ", "pw", kWpa, "No", "WIFI:T:WPA;S:Home;P:pw;;"},
        WifiCase{"SpecialCharactersEscaped", "Home;Net,1", "p:w\"\\x", kWpa, "No",
                 "WIFI:T:WPA;S:Home\\;Net\\,1;P:p\\:w\\\"\\\\x;;"},
        WifiCase{"NonAsciiUnchanged", "Café;Wi‑Fi", "пароль", kWpa, "No", "WIFI:T:WPA;S:Café\\;Wi‑Fi;P:пароль;;"},
        WifiCase{"Enterprise", "Corp", "pw", "Enterprise (802.1X)", "No", std::nullopt},
        WifiCase{"ContainsDot1X", "Corp", "pw", "WPA2 802.1X", "No", std::nullopt},
        WifiCase{"EnterpriseAnyCase", "Corp", "pw", "WPA3-ENTERPRISE", "No", std::nullopt},
        WifiCase{"LowerCaseWpaUnknown", "Home", "pw", "wpa", "No", std::nullopt},
        WifiCase{"LowerCaseWepUnknown", "Home", "pw", "wep", "No", std::nullopt},
        WifiCase{"EmptySecurity", "Home", "pw", "", "No", std::nullopt},
        WifiCase{"EmptySsid", "  ", "pw", kWpa, "No", std::nullopt},
        WifiCase{"HiddenTrueAnyCase", "Home", "pw", kWpa, "TRUE", "WIFI:T:WPA;S:Home;P:pw;H:true;;"},
        WifiCase{"HiddenMecardForm", "Home", "pw", kWpa, " H:true ", "WIFI:T:WPA;S:Home;P:pw;H:true;;"},
        WifiCase{"HiddenOuiIsNotHidden", "Home", "pw", kWpa, "Oui", "WIFI:T:WPA;S:Home;P:pw;;"},
        WifiCase{"HiddenLowerNoIsNotHidden", "Home", "pw", kWpa, "no", "WIFI:T:WPA;S:Home;P:pw;;"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(WifiBlockTest, FindsSlotsByLabelsInAnyTemplateLanguageAndOrder) {
  // The fields are shuffled and labelled in French, one with outer spaces, so only trimmed label
  // matching can give this result; reading by position would take "Yes" as the SSID.
  json::object block = makeBlock(
      "wifi", {{"Réseau masqué", "Yes"}, {" Mot de passe ", "pw"}, {"Type de sécurité", "WEP"}, {"SSID", "Maison"}});
  EXPECT_EQ(buildWifiQrPayloadFromBlock(FieldsBlockWrapper(block)).payload, "WIFI:T:WEP;S:Maison;P:pw;H:true;;");
}

TEST(WifiBlockTest, FallsBackToTheFirstFourFieldsOnlyWhenThereAreFour) {
  // None of these labels is known, so the fields are read as SSID, password, security and hidden,
  // in that order. With three fields the fallback does not apply, even though the hidden flag is
  // the only value lacking.
  json::object four = makeBlock("wifi", {{"Name", "Home"}, {"Key", "pw"}, {"Kind", "WPA"}, {"Masked", "No"}});
  EXPECT_EQ(buildWifiQrPayloadFromBlock(FieldsBlockWrapper(four)).payload, "WIFI:T:WPA;S:Home;P:pw;;");
  json::object three = makeBlock("wifi", {{"Name", "Home"}, {"Key", "pw"}, {"Kind", "WPA"}});
  EXPECT_FALSE(buildWifiQrPayloadFromBlock(FieldsBlockWrapper(three)).payload);
}

TEST(WifiBlockTest, OnlyWifiBlocksGetAPayload) {
  // Every field is valid for a payload, so the refusals below come from the block type alone,
  // first a different one and then none at all.
  json::object other = wifiBlock("Home", "pw", "WPA", "No");
  other["type"] = "web_site";
  EXPECT_FALSE(buildWifiQrPayloadFromBlock(FieldsBlockWrapper(other)).payload);
  other.erase("type");
  EXPECT_FALSE(buildWifiQrPayloadFromBlock(FieldsBlockWrapper(other)).payload);
}

TEST(WifiBlockTest, ToleratesMissingAndMistypedMembers) {
  // The network is open, so the absent password is no obstacle, and an absent hidden value counts
  // as not hidden.
  json::object block = makeBlock(
      "wifi",
      {{"SSID", "Home"}, {"Password", std::nullopt}, {"Security type", kOpen}, {"Hidden network", std::nullopt}});
  block["fields"].as_array()[0].as_object()["label"] = 5;  // not a text: falls back to positions
  EXPECT_EQ(buildWifiQrPayloadFromBlock(FieldsBlockWrapper(block)).payload, "WIFI:T:nopass;S:Home;;");
  json::object noFields{{"id", 1}, {"type", "wifi"}};
  EXPECT_FALSE(buildWifiQrPayloadFromBlock(FieldsBlockWrapper(noFields)).payload);
  // Looking for the fields must not create the key, which operator[] on a non-const JSON object
  // would do.
  EXPECT_FALSE(noFields.contains("fields"));
}

TEST(WifiEscapeTest, EscapesTheFiveSpecialCharactersOnly) {
  // The backslash is among the characters to escape, so each input character has to be handled
  // once: escaping backslashes after the others would double the ones just added. The apostrophe
  // stays as it is.
  EXPECT_EQ(escapeWifiMecardValue(R"(a\b;c,d:e"f'g)"), R"(a\\b\;c\,d\:e\"f'g)");
  EXPECT_EQ(escapeWifiMecardValue(""), "");
}

}  // namespace
}  // namespace ostrel
