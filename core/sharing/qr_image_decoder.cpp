/*
 * Wraps the ZXing reader: checks the image's dimensions, searches it for QR codes only and
 * collects the text of each valid result.
 */
#include "core/sharing/qr_image_decoder.h"

// ZXing 1.4 gives text() as UTF-8 only with this set.
#define ZX_USE_UTF8 1
#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>

namespace ostrel {

std::vector<std::string> decodeQrCodes(const std::uint8_t* luminance, int width, int height, int rowStride) {
  std::vector<std::string> texts;
  // Rows may carry padding, so rowStride can exceed width; a smaller one would make rows overlap
  // and is refused.
  if (luminance == nullptr || width <= 0 || height <= 0 || rowStride < width) return texts;
  const ZXing::ImageView image(luminance, width, height, ZXing::ImageFormat::Lum, rowStride);
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  for (const ZXing::Result& result : ZXing::ReadBarcodes(image, hints)) {
    if (result.isValid()) texts.push_back(result.text());
  }
  return texts;
}

}  // namespace ostrel
