/*
 * Draws QR symbols in memory and reads them back, so encoder and decoder are checked against each
 * other without image files. Text passes through encodeQrText, render and decodeQrCodes, and the
 * result is then classified as scanned text would be. Blank images and impossible arguments must
 * give an empty list.
 */
#include "core/sharing/qr_image_decoder.h"

#include <gtest/gtest.h>

#include "core/sharing/inbound_qr.h"
#include "core/utils/qr_code.h"

namespace ostrel {
namespace {

// The symbol drawn black on white, `scale` pixels per module, with a quiet
// zone of four modules, as a camera would see a screen.
struct Gray {
  // Also the height and the row stride, since the image is square and its rows have no padding.
  int width = 0;
  std::vector<std::uint8_t> pixels;
};

Gray render(const QrMatrix& matrix, int scale) {
  // Four quiet modules on both sides add eight: a symbol of 21 modules at scale 4 is (21 + 8) * 4
  // = 116 pixels wide.
  const int side = (matrix.size + 8) * scale;
  Gray image{side, std::vector<std::uint8_t>(static_cast<std::size_t>(side * side), 255)};
  for (int y = 0; y < matrix.size; ++y) {
    for (int x = 0; x < matrix.size; ++x) {
      if (!matrix.dark(x, y)) continue;
      for (int dy = 0; dy < scale; ++dy) {
        for (int dx = 0; dx < scale; ++dx) {
          // The offset of four modules skips the quiet zone. With side 116 and scale 4, module (0,
          // 0) starts at row 16, column 16, which is index 16 * 116 + 16 = 1872.
          image.pixels[static_cast<std::size_t>(((y + 4) * scale + dy) * side + (x + 4) * scale + dx)] = 0;
        }
      }
    }
  }
  return image;
}

TEST(QrImageDecoderTest, EveryKindOfPayloadComesBackAndIsRoutedByItsKind) {
  struct Case {
    std::string text;
    InboundQrKind kind;
  };
  for (const Case& c : {
           Case{"WIFI:T:WPA;S:Home net;P:p@ss;;", InboundQrKind::wifi},
           Case{"bitcoin:bc1qxy2kgdygjrsqtzq2n0yrf2493p83kkfjhx0wlh?amount=0.01", InboundQrKind::crypto},
           Case{"otpauth://totp/Ostrel:ana?secret=JBFHX9CSUMMI2IFV&issuer=Ostrel", InboundQrKind::totp},
           Case{"ostrel://p2p-join?v=1&server=wss%3A%2F%2Fsignal.example&code=KM3P78", InboundQrKind::p2pSync},
           Case{"ostrel://lan-join?v=1&host=192.168.1.20&port=45789", InboundQrKind::lanSync},
           Case{"Relevé: é ü ß", InboundQrKind::unknown},
       }) {
    const std::optional<QrMatrix> matrix = encodeQrText(c.text, QrErrorCorrection::low);
    ASSERT_TRUE(matrix.has_value()) << c.text;
    const Gray image = render(*matrix, 4);
    const std::vector<std::string> read = decodeQrCodes(image.pixels.data(), image.width, image.width, image.width);
    // Stops the test unless exactly one symbol was found, as read[0] is used below.
    ASSERT_EQ(read.size(), 1u) << c.text;
    EXPECT_EQ(read[0], c.text);
    EXPECT_EQ(classifyInboundQr(read[0]), c.kind) << c.text;
  }
}

TEST(QrImageDecoderTest, NothingInABlankOrBrokenImage) {
  std::vector<std::uint8_t> white(100 * 100, 255);
  EXPECT_TRUE(decodeQrCodes(white.data(), 100, 100, 100).empty());
  EXPECT_TRUE(decodeQrCodes(nullptr, 100, 100, 100).empty());
  EXPECT_TRUE(decodeQrCodes(white.data(), 100, 100, 50).empty()) << "a stride below the width";
}

}  // namespace
}  // namespace ostrel
