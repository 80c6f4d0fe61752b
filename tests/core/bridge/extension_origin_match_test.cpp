/*
 * Checks how a page address is matched to a stored login. An origin is first reduced to a bare
 * host, then compared either by parent domain or by registrable domain, and a separate check looks
 * at the schemes. Inputs that give no usable host or domain yield an empty result, which must
 * never count as a match.
 */
#include "core/bridge/extension_origin_match.h"

#include <gtest/gtest.h>

namespace ostrel::bridge {
namespace {

TEST(ExtractHostTest, ReducesOriginsToTheirLowerCaseHost) {
  struct Case {
    const char* origin;
    std::optional<std::string> host;
  };
  // The first case drops the scheme, user info, port and path and lowers the case. A single label
  // is refused unless it is localhost, and so is an IPv6 address. A port must parse as a number,
  // where a sign or a hex prefix is accepted, and a trailing dot stays in the host.
  const Case cases[] = {
      {"HTTPS://User:Pw@Login.Example.COM:8443/path?q=1#frag", "login.example.com"},
      {"  example.com/login  ", "example.com"},
      {"localhost:3000", "localhost"},
      {"intranet", std::nullopt},
      {"dev.localhost", "dev.localhost"},
      {"http://192.168.1.10:8080/", "192.168.1.10"},
      {"http://[::1]:80/", std::nullopt},
      {"example.com:abc", std::nullopt},
      {"example.com:", std::nullopt},
      {"example.com:-42", "example.com"},
      {"example.com:0x1F", "example.com"},
      {"example.com.", "example.com."},
      {"file:///etc/passwd", std::nullopt},
      {"mailto:someone", std::nullopt},
      {"chrome-extension://abcdefghijklmnop/options.html", std::nullopt},
      {"https://a@b@example.com/", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(extractHost(c.origin), c.host) << c.origin;
}

TEST(ExtractHostTest, FirstPathOrQueryIndexTakesTheEarliestMark) {
  // The marks stand at 3, 5 and 7, and the smallest index wins whichever mark it is. Without any
  // mark the result is the length of the text, so it can serve as the end of the host either way.
  EXPECT_EQ(firstPathOrQueryIndex("a.b?x/y#z"), 3u);
  EXPECT_EQ(firstPathOrQueryIndex("a.b#x?y"), 3u);
  EXPECT_EQ(firstPathOrQueryIndex("a.b"), 3u);
}

TEST(HostMatchTest, TheEntryIsThePageHostOrOneOfItsParents) {
  EXPECT_TRUE(hostMatches("login.example.com", "example.com"));
  EXPECT_TRUE(hostMatches("example.com", "example.com"));
  EXPECT_FALSE(hostMatches("example.com", "login.example.com"));
  // A shared ending is not enough: the character before the entry's host must be a dot, and here
  // it is a d.
  EXPECT_FALSE(hostMatches("badexample.com", "example.com"));
  EXPECT_FALSE(hostMatches("example.com.", "example.com"));
  EXPECT_TRUE(hostMatches("dev.localhost", "localhost"));
}

class RegistrableDomainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so a machine without the list reports a
    // skip and not a failure.
    if (!loadPublicSuffixRules()) GTEST_SKIP() << "no public-suffix list could be loaded";
  }
};

TEST_F(RegistrableDomainTest, FollowsThePublicSuffixList) {
  struct Case {
    const char* host;
    std::optional<std::string> domain;
  };
  // The domain is the public suffix plus one label. Since co.uk is a suffix, bbc.co.uk is the
  // result and co.uk alone has none; github.io is one too, so each user's host stands by itself.
  // An unknown ending counts as a one-label suffix.
  const Case cases[] = {
      {"www.bbc.co.uk", "bbc.co.uk"},
      {"co.uk", std::nullopt},
      {"alice.github.io", "alice.github.io"},
      {"localhost", std::nullopt},
      {"10.0.0.1", std::nullopt},
      {"a.b.example.com", "example.com"},
      {"host.example.unknowntld", "example.unknowntld"},
      {" WWW.Example.COM ", "example.com"},
  };
  for (const Case& c : cases) EXPECT_EQ(registrableDomainForHost(c.host), c.domain) << c.host;
}

TEST_F(RegistrableDomainTest, MatchesSiblingsButNotNeighboursOnASharedProviderDomain) {
  EXPECT_TRUE(registrableDomainMatches("example.co.uk", "login.example.co.uk"));
  EXPECT_FALSE(registrableDomainMatches("alice.github.io", "bob.github.io"));
  // An IP address has no registrable domain, and two empty results do not match even for equal
  // hosts.
  EXPECT_FALSE(registrableDomainMatches("10.0.0.1", "10.0.0.1"));
}

TEST(SchemeTest, HttpsLoginsAreNeverOfferedToOtherPages) {
  EXPECT_TRUE(schemeAllows("https://example.com", "https://example.com/login"));
  EXPECT_FALSE(schemeAllows("http://example.com", "https://example.com/login"));
  // The second argument is the stored login. Its scheme is read without regard to case, and a page
  // without a scheme does not pass as https.
  EXPECT_FALSE(schemeAllows("example.com", "HTTPS://example.com"));
  EXPECT_TRUE(schemeAllows("http://example.com", "http://example.com"));
  EXPECT_TRUE(schemeAllows("http://example.com", "example.com"));
}

}  // namespace
}  // namespace ostrel::bridge
