/*
 * Round-trips the text of a LAN join QR code between its builder and its parser, then feeds both
 * with input they must refuse. The builder trims and checks a host and writes it into a versioned
 * URI. Reading has two levels: one function says whether the text is a LAN join code of version 1,
 * the other goes on to check host and port and gives a payload or none. A text can therefore be
 * recognised and still give no payload.
 */
#include "core/sync/lan_join_qr_payload.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace ostrel {
namespace {

TEST(LanJoinQrPayloadTest, BuildsTheUriAndParsesItBack) {
  // The caller passes just the host, with blanks around it: the builder trims them and adds the
  // version and the port 45789 itself.
  const std::string text = buildLanSyncJoinQrPayload(" 192.168.1.20 ");
  EXPECT_EQ(text, "ostrel://lan-join?v=1&host=192.168.1.20&port=45789");
  EXPECT_TRUE(isLanSyncJoinQrPayload(text));
  EXPECT_EQ(parseLanSyncJoinQrPayload(text), LanSyncJoinQrPayload{"192.168.1.20"});
  for (const std::string host : {"10.0.0.5", "10.77.0.2", "255.255.255.255"})
    EXPECT_EQ(parseLanSyncJoinQrPayload(buildLanSyncJoinQrPayload(host)), LanSyncJoinQrPayload{host}) << host;
}

// The network stack reads a part with a leading zero as octal ("020" is 16):
// each part is a decimal number, so the host is written without those zeros.
TEST(LanJoinQrPayloadTest, LeadingZerosNameTheDecimalHost) {
  struct Case {
    const char* given;
    const char* host;
  };
  // The parts are chosen so that an octal reading would go wrong: "020" would become 16, and "08"
  // is no octal number at all. "000" must shrink to a single "0", not to an empty part.
  for (const Case& c : {Case{"001.002.003.004", "1.2.3.4"}, Case{"192.168.001.020", "192.168.1.20"},
                        Case{"10.0.0.08", "10.0.0.8"}, Case{"10.000.0.1", "10.0.0.1"}}) {
    const std::string text = buildLanSyncJoinQrPayload(c.given);
    EXPECT_EQ(text, std::string("ostrel://lan-join?v=1&host=") + c.host + "&port=45789") << c.given;
    // The same spelling is also put into a URI by hand, because a scanned code need not come from
    // this builder; the parser has to drop the zeros as well.
    const auto scanned = parseLanSyncJoinQrPayload(std::string("ostrel://lan-join?v=1&host=") + c.given);
    EXPECT_EQ(scanned, LanSyncJoinQrPayload{c.host}) << c.given;
  }
}

TEST(LanJoinQrPayloadTest, BuildRefusesWhatIsNoNetworkAddress) {
  // In order: blank after trimming, three parts, a part above 255, a name, IPv6, then well-formed
  // IPv4 addresses of the loopback, unspecified and link-local kind, which another device cannot
  // use to reach this one.
  for (const std::string host :
       {"", "  ", "192.168.1", "192.168.1.256", "host.local", "::1", "127.0.0.1", "0.0.0.0", "169.254.1.1"}) {
    try {
      buildLanSyncJoinQrPayload(host);
      // Reached when nothing was thrown. The try block stands in for EXPECT_THROW because the
      // message of the error is compared too.
      ADD_FAILURE() << "built for " << host;
    } catch (const ArgumentError& error) {
      EXPECT_EQ(error.message(), "Invalid LAN sync host IP");
    }
  }
}

TEST(LanJoinQrPayloadTest, ParsesOnlyValidHostsAndPorts) {
  struct Case {
    std::string text;
    bool recognised;                  // isLanSyncJoinQrPayload
    std::optional<std::string> host;  // parseLanSyncJoinQrPayload
  };
  // A missing or blank port is accepted, a given one must be a whole number from 1 to 65535 once
  // decoded and trimmed, so "%2045789%20" passes and "4578x" does not. 99999999999 does not fit 32
  // bits and must be refused, not wrapped round. "%2F.." decodes well and fails later as a host,
  // so it stays recognised, while the broken escape "%ZZ" makes the whole text unrecognised.
  for (const Case& c : std::vector<Case>{
           {"ostrel://lan-join?v=1&host=10.0.0.2", true, "10.0.0.2"},
           {"ostrel://lan-join?v=1&host=10.0.0.2&port=", true, "10.0.0.2"},
           {"ostrel://lan-join?v=1&host=10.0.0.2&port=+", true, "10.0.0.2"},  // "+" is a blank
           {"ostrel://lan-join?v=1&host=10.0.0.2&port=1", true, "10.0.0.2"},
           {"ostrel://lan-join?v=1&host=10.0.0.2&port=65535", true, "10.0.0.2"},
           {"ostrel://lan-join?v=1&host=10.0.0.2&port=%2045789%20", true, "10.0.0.2"},
           {"ostrel://lan-join?v=1&host=10.0.0.2&port=0", true, std::nullopt},
           {"ostrel://lan-join?v=1&host=10.0.0.2&port=65536", true, std::nullopt},
           {"ostrel://lan-join?v=1&host=10.0.0.2&port=abc", true, std::nullopt},
           {"ostrel://lan-join?v=1&host=10.0.0.2&port=-1", true, std::nullopt},
           {"ostrel://lan-join?v=1&host=10.0.0.2&port=4578x", true, std::nullopt},
           {"ostrel://lan-join?v=1&host=10.0.0.2&port=99999999999", true, std::nullopt},
           {"ostrel://lan-join?v=1&host=%2010.0.0.2%20&port=45789", true, "10.0.0.2"},
           {"ostrel://lan-join?v=1&host=256.0.0.2", true, std::nullopt},
           {"ostrel://lan-join?v=1&host=10.256.0.2", true, std::nullopt},
           {"ostrel://lan-join?v=1&host=10.0.0.256", true, std::nullopt},
           {"ostrel://lan-join?v=1&host=10.0.0", true, std::nullopt},
           {"ostrel://lan-join?v=1&host=peer.local", true, std::nullopt},
           {"ostrel://lan-join?v=1&host=127.0.0.1", true, std::nullopt},
           {"ostrel://lan-join?v=1&host=169.254.7.7", true, std::nullopt},
           {"ostrel://lan-join?v=1&host=0.0.0.0", true, std::nullopt},
           {"ostrel://lan-join?v=1&host=10.0.0.2%2F..", true, std::nullopt},
           {"ostrel://lan-join?v=1", true, std::nullopt},
           {"OSTREL://LAN-JOIN?v=1&host=10.0.0.2", true, "10.0.0.2"},
           {"  ostrel://lan-join?v=1&host=10.0.0.2  ", true, "10.0.0.2"},
           {"ostrel://lan-join?host=10.0.0.2&port=45789&v=1", true, "10.0.0.2"},
           {"ostrel://lan-join?v=2&host=10.0.0.2", false, std::nullopt},
           {"ostrel://lan-join?v=&host=10.0.0.2", false, std::nullopt},
           {"ostrel://lan-join?host=10.0.0.2", false, std::nullopt},
           {"ostrel://p2p-join?v=1&host=10.0.0.2", false, std::nullopt},
           {"https://lan-join?v=1&host=10.0.0.2", false, std::nullopt},
           {"ostrel://lan-join/extra?v=1&host=10.0.0.2", false, std::nullopt},
           {"ostrel://lan-join?v=1&host=%ZZ", false, std::nullopt},
           {"", false, std::nullopt},
       }) {
    EXPECT_EQ(isLanSyncJoinQrPayload(c.text), c.recognised) << c.text;
    const auto payload = parseLanSyncJoinQrPayload(c.text);
    // The payload is reduced to an optional host, so a refusal and a wrong host both show up in
    // one comparison.
    EXPECT_EQ(payload ? std::optional<std::string>(payload->host) : std::nullopt, c.host) << c.text;
  }
}

}  // namespace
}  // namespace ostrel
