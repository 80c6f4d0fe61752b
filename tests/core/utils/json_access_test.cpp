/*
 * Checks the JSON helpers: parsing with a depth limit, comparing and hashing values, and two ways
 * of reading members. Checked access raises a `FormatError` for a wrong type, while lenient access
 * reads anything unsuitable as nothing. Both families treat a number by its value, not by the form
 * it was stored in.
 */
#include "core/utils/json_access.h"
#include "core/utils/json_lenient.h"

#include "core/errors.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

// `nested(2)` is "[[]]": arrays only, so the depth is exactly the argument.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseJson, AcceptsNestingUpToTheLimitAndRejectsDeeper) {
  EXPECT_NO_THROW(parseJson(nested(kMaxJsonDepth)));
  EXPECT_THROW(parseJson(nested(kMaxJsonDepth + 1)), FormatError);
  // Cut-off and empty texts raise the same error type as excessive depth, so callers need one
  // handler.
  EXPECT_THROW(parseJson("{\"a\":"), FormatError);
  EXPECT_THROW(parseJson(""), FormatError);
}

TEST(JsonNumbers, OneIntegerInAnyFormIsOneId) {
  // JSON stores a number as signed, unsigned or real. All pairs are compared because values that
  // are equal must also hash equally, or a hashed lookup would miss an id written in another form.
  const json::value forms[] = {json::value(std::int64_t{42}), json::value(std::uint64_t{42}), json::value(42.0),
                               parseJson("42"), parseJson("4.2e1")};
  for (const auto& a : forms) {
    EXPECT_EQ(jsonToInt64(a), 42);
    EXPECT_TRUE(idEquals(a, 42));
    for (const auto& b : forms) {
      EXPECT_TRUE(jsonEquals(a, b));
      EXPECT_EQ(jsonHash(a), jsonHash(b));
    }
  }
}

TEST(JsonNumbers, NonIntegralOrOutOfRangeValuesAreNotIds) {
  // 1 << 63 is one more than the largest signed 64-bit value, and 1e300 is far outside it, so the
  // range has to be checked before a conversion.
  const json::value values[] = {json::value(42.5), json::value(std::uint64_t{1} << 63),
                                json::value("42"), json::value(true),
                                json::value(),     json::value(1e300)};
  for (const auto& v : values) {
    EXPECT_FALSE(jsonToInt64(v)) << toJsonText(v);
    EXPECT_FALSE(idEquals(v, 42));
  }
  // A real with a whole value converts, negative ones too.
  EXPECT_EQ(jsonToInt64(json::value(-1.0)), -1);
  // Equality reaches across number forms but not across types.
  EXPECT_FALSE(jsonEquals(json::value(1), json::value("1")));
  EXPECT_FALSE(jsonEquals(json::value(1), json::value(true)));
}

TEST(JsonEquals, ComparesDeeplyWithMemberOrderIgnored) {
  EXPECT_TRUE(jsonEquals(parseJson(R"({"a":[1,{"b":2}],"c":null})"), parseJson(R"({"c":null,"a":[1.0,{"b":2}]})")));
  EXPECT_EQ(jsonHash(parseJson(R"({"a":1,"b":2})")), jsonHash(parseJson(R"({"b":2,"a":1})")));
  EXPECT_FALSE(jsonEquals(parseJson("[1,2]"), parseJson("[2,1]")));
  // The left object's only member matches the right one's, so looking up the left members alone
  // would call them equal; the sizes must count too.
  EXPECT_FALSE(jsonEquals(parseJson(R"({"a":1})"), parseJson(R"({"a":1,"b":1})")));
}

TEST(CheckedAccess, AbsentAndNullReadTheSameAndWrongTypesRaiseClearErrors) {
  const json::object o = parseJson(R"({"n":null,"i":3,"s":"x","b":true,"f":1.5})").as_object();
  EXPECT_FALSE(optInt64(o, "n"));
  EXPECT_FALSE(optInt64(o, "missing"));
  EXPECT_EQ(optInt64(o, "i"), 3);
  EXPECT_EQ(optString(o, "s"), "x");
  EXPECT_EQ(optBool(o, "b"), true);
  try {
    // The message has to name the member and the type found. `FAIL` is reached only if nothing was
    // thrown.
    optInt64(o, "f");
    FAIL();
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "\"f\" must be an integer, found real");
  }
  EXPECT_THROW(optString(o, "i"), FormatError);
  EXPECT_THROW(optBool(o, "s"), FormatError);
  // Null counts as absent for the optional readers only; a required array refuses it.
  EXPECT_THROW(requireArray(o.at("n"), "items"), FormatError);
  EXPECT_THROW(requireObject(o.at("i"), "metadata"), FormatError);
}

TEST(LenientAccess, AnythingButTheRightKindReadsAsNothing) {
  const json::object doc = parseJson(R"({"list": [1, 2], "id": 5.0, "big": 1e30, "flag": true, "off": false,
                                         "text": "true", "nothing": null})")
                               .as_object();
  // `number` is 0 for absent members and wrong kinds alike, so a caller cannot tell these from a
  // real zero.
  struct Case {
    const char* key;
    bool array;
    std::int64_t number;
    bool isTrue;
  };
  // 5.0 reads as 5, 1e30 does not fit 64 bits and reads as 0, and the text "true" is not the
  // boolean.
  for (const Case& c : {Case{"list", true, 0, false}, Case{"id", false, 5, false}, Case{"big", false, 0, false},
                        Case{"flag", false, 0, true}, Case{"off", false, 0, false}, Case{"text", false, 0, false},
                        Case{"nothing", false, 0, false}, Case{"absent", false, 0, false}}) {
    EXPECT_EQ(arrayMember(doc, c.key) != nullptr, c.array) << c.key;
    EXPECT_EQ(int64MemberOrZero(doc, c.key), c.number) << c.key;
    EXPECT_EQ(isTrueMember(doc, c.key), c.isTrue) << c.key;
  }
  EXPECT_EQ(arrayMember(doc, "list")->size(), 2u);
}

}  // namespace
}  // namespace ostrel
