/*
 * Checks that JSON text is laid out with indents while its values keep their written form, such as
 * 2.0.
 */
#include "core/utils/json_pretty.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(JsonPrettyTest, PrintsNestedValuesWithTwoSpaceIndents) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"{}", "{}"},
      {"[]", "[]"},
      {" 12 ", "12"},
      {"2.0", "2.0"},
      {"\"a\\nb\"", "\"a\\nb\""},
      {"[1,[2,{\"k\":true}]]", "[\n  1,\n  [\n    2,\n    {\n      \"k\": true\n    }\n  ]\n]"},
      {"{\"é\":null}", "{\n  \"é\": null\n}"},
  };
  for (const Case& c : cases) EXPECT_EQ(reformatJsonText(c.in), c.out) << c.in;
  // Broken text and arrays nested 257 deep give no result; an exception here would fail the test.
  EXPECT_FALSE(reformatJsonText("{"));
  EXPECT_FALSE(reformatJsonText(std::string(257, '[') + std::string(257, ']')));
}

}  // namespace
}  // namespace ostrel
