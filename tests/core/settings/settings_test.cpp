/*
 * Checks how the settings record is written as JSON, read back from text that may be damaged, and
 * printed for diagnostics. Writing is compared with one exact text, while reading is driven by
 * tables of stored values and expected results that pass through read(), with withValue() building
 * the text for a single key. The default server list depends on the build, so tests compare it
 * with the build constant or replace it through an override. That override lies outside the
 * records and has to be undone by the test that sets it.
 */
#include "core/settings/settings.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/utils/json_access.h"
#include "ostrel/build_config.h"

namespace ostrel {
namespace {

Settings read(std::string_view text) { return Settings::fromJsonText(text); }

// The built-in server list as written: none where the build names no server.
std::string builtInServersJson() {
  // The URL is pasted in without JSON escaping, which holds as long as it has no quote or
  // backslash.
  const std::string url = build::kDefaultSignalingUrl;
  if (url.empty()) return "[]";
  return R"([{"url":")" + url + R"(","connectAtStart":false,"allowUntrustedCertificate":false}])";
}

TEST(SettingsTest, DefaultRecordWritesEveryFieldInDeclarationOrder) {
  // The whole text is compared, so the order of keys counts as well as the values. Absent optional
  // texts are written as null, not left out, and ratios appear in exponent form, 0.5 as 5E-1.
  const std::string expected = std::string(R"({"locale":"en","defaultLogin":null,)") +
                               R"("newItemBlockTypes":["web_site","generic"],"prefillLoginAndPassword":true,)" +
                               R"("deviceName":null,"passwordLength":12,"passwordLowercase":true,)" +
                               R"("passwordUppercase":true,"passwordNumbers":true,"passwordPunctuation":true,)" +
                               R"("passwordMinSpecialChars":1,"passwordAvoidAmbiguous":true,"passphraseWordCount":6,)" +
                               R"("passphraseSeparator":" ","passphraseCapitalize":false,)" +
                               R"("passphraseIncludeNumber":false,"pinLength":6,"pinAvoidAmbiguousDigits":false,)" +
                               R"("signalingServers":)" + builtInServersJson() + "," +
                               R"("itemsLayoutVertical":true,"itemsLayoutVerticalRatio":5E-1,)" +
                               R"("itemsLayoutHorizontalRatio":4E-1,"appLockLocalAuthEnabled":false,)" +
                               R"("appLockAutoLockMinutes":5,"reopenLastSessionVaults":true,)" +
                               R"("useLowMemoryArgon2":false,"clipboardAutoClearAfterSeconds":30})";
  EXPECT_EQ(Settings{}.toJsonText(), expected);
  // A new field changes this count as well as the text above.
  EXPECT_EQ(Settings{}.toJson().size(), 27u);
  // Ratios stay reals even when integral, so a reader sees the same kind.
  Settings whole{.itemsLayoutVerticalRatio = 1.0};
  EXPECT_TRUE(whole.toJson().at("itemsLayoutVerticalRatio").is_double());
}

// The project runs no public server: a build without one lists none, never
// a placeholder host; one that names a server lists it, not connected at start.
TEST(SettingsTest, DefaultServerIsTheBuildSettingAndNeverConnectsAtStart) {
  if (std::string_view(build::kDefaultSignalingUrl).empty()) {
    EXPECT_TRUE(Settings{}.signalingServers.empty());
    EXPECT_TRUE(defaultSignalingServers().empty());
    EXPECT_TRUE(read("{}").signalingServers.empty());
    return;
  }
  // Names under .invalid are reserved never to resolve, so such a default would be a placeholder.
  EXPECT_EQ(std::string_view(build::kDefaultSignalingUrl).find(".invalid"), std::string_view::npos);
  ASSERT_EQ(Settings{}.signalingServers.size(), 1u);
  EXPECT_EQ(Settings{}.signalingServers[0].url, build::kDefaultSignalingUrl);
  EXPECT_EQ(Settings{}.signalingServers[0].url.rfind("wss://", 0), 0u);
  EXPECT_FALSE(Settings{}.signalingServers[0].connectAtStart);
  EXPECT_FALSE(Settings{}.signalingServers[0].allowUntrustedCertificate);
}

// Either kind of build, as a test sees it through the override: a fresh
// record and one read from "{}" list exactly the build's server, or none;
// undoing the override gives this build's own list back.
TEST(SettingsTest, EachKindOfBuildListsOnlyItsOwnServer) {
  struct Case {
    const char* what;
    std::string url;
  };
  for (const Case& c : {Case{"a build with a server", "wss://127.0.0.1:9"}, Case{"a build without one", ""}}) {
    SCOPED_TRACE(c.what);
    overrideDefaultSignalingUrl(c.url);
    EXPECT_EQ(defaultSignalingUrl(), c.url);
    // Both records are made after the override is set; one built earlier would keep the list it
    // was made with.
    for (const Settings& record : {Settings{}, read("{}")}) {
      if (c.url.empty()) {
        EXPECT_TRUE(record.signalingServers.empty());
        continue;
      }
      ASSERT_EQ(record.signalingServers.size(), 1u);
      EXPECT_EQ(record.signalingServers[0].url, c.url);
      EXPECT_FALSE(record.signalingServers[0].connectAtStart);
    }
  }
  // Without this reset, later tests in the same process would see the empty URL of the last case.
  overrideDefaultSignalingUrl(std::nullopt);
  EXPECT_EQ(defaultSignalingUrl(), std::string(build::kDefaultSignalingUrl));
  EXPECT_EQ(Settings{}.signalingServers.size(), std::string_view(build::kDefaultSignalingUrl).empty() ? 0u : 1u);
}

TEST(SettingsTest, EmptyStoredObjectReadsAsDefaultsButAutoLockNever) {
  Settings expected;
  // A missing auto-lock time reads as 0, while a record made from scratch has 5. It is the one
  // field where "{}" and Settings{} differ.
  expected.appLockAutoLockMinutes = 0;
  EXPECT_EQ(read("{}"), expected);
  // An explicit null counts as missing here. A value of the wrong kind, such as "x", gives 5
  // instead, as the lenient cases show.
  EXPECT_EQ(read(R"({"appLockAutoLockMinutes":null})").appLockAutoLockMinutes, 0);
  EXPECT_EQ(Settings{}.appLockAutoLockMinutes, 5);
}

TEST(SettingsTest, EveryFieldSurvivesAWriteAndRead) {
  // The values differ from those of a default record, so a field that fell back to its default
  // would break the equality. The repeated "note" and the server order b, a also show that lists
  // are neither sorted nor, for block types, freed of repeats.
  Settings s{.locale = "fr",
             .defaultLogin = "me@example.org",
             .newItemBlockTypes = {"note", "web_site", "note"},
             .prefillLoginAndPassword = false,
             .deviceName = "Laptop",
             .passwordLength = 30,
             .passwordLowercase = false,
             .passwordUppercase = false,
             .passwordNumbers = false,
             .passwordPunctuation = false,
             .passwordMinSpecialChars = 4,
             .passwordAvoidAmbiguous = false,
             .passphraseWordCount = 9,
             .passphraseSeparator = "",
             .passphraseCapitalize = true,
             .passphraseIncludeNumber = true,
             .pinLength = 12,
             .pinAvoidAmbiguousDigits = true,
             .signalingServers = {{"wss://b", true, false}, {"wss://a", false, true}},
             .itemsLayoutVertical = false,
             .itemsLayoutVerticalRatio = 0.25,
             .itemsLayoutHorizontalRatio = 1.0,
             .appLockLocalAuthEnabled = true,
             .appLockAutoLockMinutes = 0,
             .reopenLastSessionVaults = false,
             .useLowMemoryArgon2 = true,
             .clipboardAutoClearAfterSeconds = -1};
  EXPECT_EQ(read(s.toJsonText()), s);
}

// One stored text and the condition its record must meet. The name becomes part of the test's
// name, and both texts are plain pointers, so what they point to must outlive the cases.
struct LenientCase {
  const char* name;
  const char* stored;
  // A std::function takes both isDefault and the generic lambdas of the table.
  std::function<bool(const Settings&)> check;
};

// Has no state of its own; it lets each LenientCase run and be reported as a separate test.
class LenientReadingTest : public ::testing::TestWithParam<LenientCase> {};

TEST_P(LenientReadingTest, BadStoredValuesFallBackToDefaults) {
  EXPECT_TRUE(GetParam().check(read(GetParam().stored))) << GetParam().stored;
}

// Equality with Settings{} includes the auto-lock time of 5. Text read as an object without that
// key would give 0, so this holds only when the whole text was turned down.
bool isDefault(const Settings& s) { return s == Settings{}; }

// Builds valid JSON with 300 arrays inside each other. The reader must refuse it as a whole for
// its depth, not merely drop the one field.
std::string deeplyNested() {
  std::string text = R"({"newItemBlockTypes":)";
  for (int i = 0; i < 300; ++i) text += "[";
  for (int i = 0; i < 300; ++i) text += "]";
  return text + "}";
}
// The table keeps just the c_str() pointer, so the string needs static lifetime; a temporary would
// leave it dangling.
const std::string kDeep = deeplyNested();

// The cases fall into two groups. Text that isn't a readable object gives the full default record,
// while a bad value inside an object affects its own field and leaves the others as read: a number
// for defaultLogin still lets deviceName through. A wrong type is not converted, but 500 for
// passwordLength is kept, since that field has no range check. The last argument makes the test
// names, which must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, LenientReadingTest,
    ::testing::Values(
        LenientCase{"NotJson", "{locale: fr", isDefault}, LenientCase{"Empty", "", isDefault},
        LenientCase{"Array", R"(["locale","fr"])", isDefault}, LenientCase{"Text", R"("fr")", isDefault},
        LenientCase{"Null", "null", isDefault}, LenientCase{"TooDeep", kDeep.c_str(), isDefault},
        LenientCase{"TextForBool", R"({"passwordLowercase":"no"})", [](auto& s) { return s.passwordLowercase; }},
        LenientCase{"NumberForBool", R"({"useLowMemoryArgon2":1})", [](auto& s) { return !s.useLowMemoryArgon2; }},
        LenientCase{"NumberForLocale", R"({"locale":5})", [](auto& s) { return s.locale == "en"; }},
        LenientCase{"TextForInteger", R"({"passwordLength":"20"})", [](auto& s) { return s.passwordLength == 12; }},
        LenientCase{"HugeInteger", R"({"passphraseWordCount":99999999999})",
                    [](auto& s) { return s.passphraseWordCount == 6; }},
        LenientCase{"FractionForInteger", R"({"passwordMinSpecialChars":2.5})",
                    [](auto& s) { return s.passwordMinSpecialChars == 1; }},
        LenientCase{"IntegerTakenWithoutRangeCheck", R"({"passwordLength":500})",
                    [](auto& s) { return s.passwordLength == 500; }},
        LenientCase{"BadAutoLockTakesTheSaferDefault", R"({"appLockAutoLockMinutes":"x"})",
                    [](auto& s) { return s.appLockAutoLockMinutes == 5; }},
        LenientCase{"NumberForOptionalText", R"({"defaultLogin":7,"deviceName":"Pixel"})",
                    [](auto& s) { return !s.defaultLogin && s.deviceName == "Pixel"; }},
        LenientCase{"IntegerRatio", R"({"itemsLayoutVerticalRatio":1})",
                    [](auto& s) { return s.itemsLayoutVerticalRatio == 1.0; }},
        LenientCase{"TextRatio", R"({"itemsLayoutHorizontalRatio":"0.3"})",
                    [](auto& s) { return s.itemsLayoutHorizontalRatio == 0.4; }},
        LenientCase{"RatioTooLargeForADouble", R"({"itemsLayoutVerticalRatio":1e999})",
                    [](auto& s) { return s.itemsLayoutVerticalRatio == 0.5; }},
        LenientCase{"ServerWithoutTextUrlIsSkipped", R"({"signalingServers":[{"url":5},{"url":"wss://a"}]})",
                    [](auto& s) {
                      // The entry whose URL is a number is skipped without losing its neighbour,
                      // and flags that aren't given read as false.
                      return s.signalingServers == std::vector<SignalingServer>{{"wss://a", false, false}};
                    }},
        LenientCase{"ServerFlagOfWrongType", R"({"signalingServers":[{"url":"wss://a","connectAtStart":"yes"}]})",
                    [](auto& s) { return s.signalingServers.size() == 1 && !s.signalingServers[0].connectAtStart; }},
        LenientCase{"UnknownKeysIgnored", R"({"unknown":{"x":1},"locale":"fr"})",
                    [](auto& s) { return s.locale == "fr"; }}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A row for the integer fields that accept text as well as numbers.
struct ValueCase {
  const char* stored;  // JSON text of the value, or nullptr for a missing key
  int expected;
};

// Puts the value into the object as raw JSON, so a text has to bring its own quotes: "8" in quotes
// is a text and a bare 8 a number. The null pointer stands for a missing key and is not the same
// as the JSON value null.
Settings withValue(const char* key, const char* value) {
  if (value == nullptr) return read("{}");
  return read(std::string("{\"") + key + "\":" + value + "}");
}

TEST(SettingsTest, PinLengthIsParsedAndClampedIntoOneToTwelve) {
  // Whole numbers are clamped, so 40 gives 12 and -3 gives 1. Text may have spaces around it or a
  // plus sign but must be a number throughout: " 7 " gives 7, "12abc" the default 6. A real counts
  // when it is integral, so 5.0 gives 5 and 8.5 gives 6. The largest unsigned 64-bit integer is
  // still clamped to 12, while 1e20 is beyond that range and gives 6.
  const ValueCase cases[] = {
      {R"("8")", 8},   {"40", 12},     {"0", 1},          {R"("x")", 6},   {"-3", 1},
      {R"(" 7 ")", 7}, {R"("+9")", 9}, {R"("12abc")", 6}, {"null", 6},     {nullptr, 6},
      {"true", 6},     {"5.0", 5},     {"8.5", 6},        {R"("40")", 12}, {"18446744073709551615", 12},
      {"1e20", 6},
  };
  for (const auto& c : cases)
    EXPECT_EQ(withValue("pinLength", c.stored).pinLength, c.expected) << (c.stored ? c.stored : "missing");
}

TEST(SettingsTest, ClipboardDelayAcceptsOnlyNeverTenThirtyOrSixtyAsNumberOrText) {
  // Values outside the list go to 30 and not to the nearest choice, so 45 gives 30. Never is -1,
  // and 0 does not stand for it. The number 60.0 is accepted as 60, but the text "10.0" is not an
  // integer and gives 30.
  const ValueCase cases[] = {
      {"45", 30},      {R"("60")", 60}, {"-1", -1},   {R"("-1")", -1},  {"10", 10},
      {R"("10")", 10}, {"60", 60},      {"0", 30},    {R"("abc")", 30}, {R"("10.0")", 30},
      {"null", 30},    {nullptr, 30},   {"true", 30}, {"60.0", 60},     {"[60]", 30},
  };
  for (const auto& c : cases)
    EXPECT_EQ(withValue("clipboardAutoClearAfterSeconds", c.stored).clipboardAutoClearAfterSeconds, c.expected)
        << (c.stored ? c.stored : "missing");
}

TEST(SettingsTest, PassphraseSeparatorKeepsOnlySpaceDashUnderscoreOrEmpty) {
  // Empty text is a valid choice, words joined with nothing between them, and must not be mistaken
  // for a missing value, which gives a space.
  const std::pair<const char*, const char*> cases[] = {
      {R"(".")", " "},  {R"("")", ""}, {R"("-")", "-"}, {R"("_")", "_"}, {R"(" ")", " "},
      {R"("--")", " "}, {"5", " "},    {"null", " "},   {"false", " "},
  };
  for (const auto& [stored, expected] : cases)
    EXPECT_EQ(withValue("passphraseSeparator", stored).passphraseSeparator, expected) << stored;
}

TEST(SettingsTest, NewItemBlockTypesDropEmptyTextsAndFallBackWhenNothingIsLeft) {
  const std::vector<std::string> defaults{"web_site", "generic"};
  EXPECT_EQ(withValue("newItemBlockTypes", "[]").newItemBlockTypes, defaults);
  EXPECT_EQ(withValue("newItemBlockTypes", R"(["","note"])").newItemBlockTypes, std::vector<std::string>{"note"});
  EXPECT_EQ(withValue("newItemBlockTypes", R"([""])").newItemBlockTypes, defaults);
  // A number in the list is turned into text, unlike a number given for locale, which is refused.
  EXPECT_EQ(withValue("newItemBlockTypes", R"([5,"a"])").newItemBlockTypes, (std::vector<std::string>{"5", "a"}));
  // A single text is not taken as a list of one.
  EXPECT_EQ(withValue("newItemBlockTypes", R"("web_site")").newItemBlockTypes, defaults);
  EXPECT_EQ(withValue("newItemBlockTypes", "null").newItemBlockTypes, defaults);
}

TEST(SettingsTest, SignalingServersMissingNullOrEmptyAreToldApart) {
  // Only a missing key brings in the build's list. Null, a value that isn't a list and an empty
  // list all mean no servers, so a user who removed the default doesn't get it back.
  EXPECT_EQ(read("{}").signalingServers, defaultSignalingServers());
  EXPECT_TRUE(withValue("signalingServers", "null").signalingServers.empty());
  EXPECT_TRUE(withValue("signalingServers", R"("wss://x")").signalingServers.empty());
  EXPECT_TRUE(withValue("signalingServers", "[]").signalingServers.empty());
  // A bare text in the list is taken as a URL with both flags off.
  EXPECT_EQ(withValue("signalingServers", R"(["wss://plain"])").signalingServers,
            (std::vector<SignalingServer>{{"wss://plain", false, false}}));
}

TEST(SettingsTest, RepeatedServerUrlsKeepFirstPositionAndLastFlags) {
  // The first b takes position 0 and a takes position 1. The second b then replaces the flags at
  // position 0, so the result is b with both flags on, followed by a.
  auto s = withValue("signalingServers", R"([{"url":"b","connectAtStart":false},{"url":"a"},)"
                                         R"({"url":"b","connectAtStart":true,"allowUntrustedCertificate":true}])");
  EXPECT_EQ(s.signalingServers, (std::vector<SignalingServer>{{"b", true, true}, {"a", false, false}}));
}

TEST(SettingsTest, TextFormListsEveryFieldForDiagnostics) {
  const std::string text = Settings{.passphraseSeparator = "-"}.toString();
  EXPECT_EQ(text.rfind("Settings{locale: en, defaultLogin: null, newItemBlockTypes: [web_site, generic], ", 0), 0u)
      << text;
  // The separator is printed in quotes, since a space or an empty text could not be seen
  // otherwise.
  EXPECT_NE(text.find(", passphraseSeparator: \"-\", "), std::string::npos);
  if (std::string_view(build::kDefaultSignalingUrl).empty()) {
    EXPECT_NE(text.find("signalingServers: [], "), std::string::npos) << text;
  } else {
    EXPECT_NE(text.find("signalingServers: [SignalingServer(" + std::string(build::kDefaultSignalingUrl) +
                        ", connectAtStart: false, allowUntrustedCertificate: false)]"),
              std::string::npos);
  }
  // This form prints ratios as plain decimals, 0.5 where the JSON has 5E-1.
  EXPECT_NE(text.find(", itemsLayoutVerticalRatio: 0.5, itemsLayoutHorizontalRatio: 0.4, "), std::string::npos);
  EXPECT_TRUE(text.ends_with(", useLowMemoryArgon2: false, clipboardAutoClearAfterSeconds: 30}")) << text;
}

}  // namespace
}  // namespace ostrel
