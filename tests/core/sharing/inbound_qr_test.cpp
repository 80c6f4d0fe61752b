/*
 * Checks how scanned text is sorted into kinds and how it is shortened for preview, with a table
 * of texts for the first and lengths around the limit for the second.
 */
#include "core/sharing/inbound_qr.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(InboundQrTest, ClassifiesByTheFirstRuleThatMatches) {
  struct Case {
    std::string_view text;
    InboundQrKind kind;
  };
  // Schemes match in any letter case, but the ssh key prefix does not. A join link needs its exact
  // host and v=1, while a bad code or port 0 still counts, so recognising a link says nothing
  // about its other values.
  for (const Case c : {
           Case{"   ", InboundQrKind::unknown},
           Case{"ostrel://p2p-join?v=1&server=wss%3A%2F%2Fs.example&code=KM3P78", InboundQrKind::p2pSync},
           Case{"  OSTREL://P2P-JOIN?code=bad&v=1  ", InboundQrKind::p2pSync},  // a bad code is still recognised
           Case{"ostrel://p2p-join?v=2&code=KM3P78", InboundQrKind::unknown},
           Case{"ostrel://lan-join?v=1&host=192.168.1.20&port=0", InboundQrKind::lanSync},
           Case{"ostrel://lan-join?v=1#frag", InboundQrKind::lanSync},
           Case{"ostrel://lan-join?host=1.2.3.4", InboundQrKind::unknown},
           Case{"ostrel://lan-join.evil?v=1", InboundQrKind::unknown},
           Case{"ostrel://lan-join?v=%ZZ", InboundQrKind::unknown},
           Case{"OTPAUTH://totp/x?secret=JBSWY3DP", InboundQrKind::totp},
           Case{"WIFI:T:WPA;S:home;P:pw;;", InboundQrKind::wifi},
           Case{"ethereum:0xabc?value=1", InboundQrKind::crypto},
           Case{"Litecoin:L1", InboundQrKind::crypto},
           Case{"https://example.org", InboundQrKind::url},
           Case{"ssh-ed25519 AAAA comment", InboundQrKind::ssh},
           Case{"SSH-ED25519 AAAA", InboundQrKind::unknown},
           Case{"hello", InboundQrKind::unknown},
       }) {
    EXPECT_EQ(classifyInboundQr(c.text), c.kind) << c.text;
  }
}

TEST(InboundQrTest, PreviewKeepsFiveHundredUnits) {
  const std::string exact(500, 'a');
  EXPECT_EQ(inboundQrPreviewText(exact), exact);
  EXPECT_EQ(inboundQrPreviewText(std::string(501, 'a')), std::string(500, 'a') + "…");
  std::string astral;
  for (int i = 0; i < 251; ++i) astral += "😀";  // two units each
  // The limit counts UTF-16 units, not bytes or characters: 251 emoji make 502 units, so 250
  // remain, at four UTF-8 bytes each.
  EXPECT_EQ(inboundQrPreviewText(astral), astral.substr(0, 250 * 4) + "…");
}

}  // namespace
}  // namespace ostrel
