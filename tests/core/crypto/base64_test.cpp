/*
 * Checks standard base64 in both directions and the unpadded URL form in the encoding direction.
 * The decoder reports malformed text through an empty result, which the tests keep apart from a
 * successful decode to zero bytes.
 */
#include "core/crypto/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ostrel {
namespace {

TEST(Base64Test, EncodesRfc4648Vectors) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"", ""},
                                                                  {"f", "Zg=="},
                                                                  {"fo", "Zm8="},
                                                                  {"foo", "Zm9v"},
                                                                  {"foob", "Zm9vYg=="},
                                                                  {"fooba", "Zm9vYmE="},
                                                                  {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64Encode(asBytes(plain)), encoded);
    const auto decoded = base64Decode(encoded);
    // Stops before the dereference below if decoding failed.
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
}

TEST(Base64Test, UsesTheStandardAlphabet) {
  // These 24 bits split into the six-bit values 62, 63, 62, 63, the two places where the standard
  // and URL alphabets differ.
  const Bytes bytes = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64Encode(bytes), "+/+/");
  EXPECT_EQ(base64Decode("+/+/"), bytes);
}

TEST(Base64Test, RejectsEverythingButTheCanonicalPaddedForm) {
  // In "Zh==" the h is 33, binary 100001; one byte needs only its top two bits, and the other four
  // must be zero.
  for (const char* bad : {"Zg", "Zg=", "Zm8", "Zg==Zg==", "Z===", "====", "Zm9v\n", " Zm9v", "Zm 9", "-_-_",
                          "Zh==" /* non-zero unused bits */, "Zm9=" /* non-zero unused bits */, "Zm=v", "!!!!"})
    EXPECT_FALSE(base64Decode(bad)) << bad;
}

TEST(Base64Test, UrlFormUsesDashUnderscoreAndNoPadding) {
  const std::vector<std::pair<Bytes, std::string>> cases = {{{}, ""},
                                                            {{0xfb}, "-w"},
                                                            {{0xfb, 0xff}, "-_8"},
                                                            {{0xfb, 0xff, 0xbf}, "-_-_"},
                                                            {Bytes(16, 0), "AAAAAAAAAAAAAAAAAAAAAA"}};
  // Sixteen bytes are 128 bits, so they take 22 characters; padding would make 24.
  for (const auto& [bytes, encoded] : cases) EXPECT_EQ(base64UrlEncodeNoPadding(bytes), encoded);
}

}  // namespace
}  // namespace ostrel
