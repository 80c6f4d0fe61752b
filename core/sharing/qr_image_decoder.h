#pragma once

// QR codes read from one camera frame or image (ZXing), limited to the QR
// format. Pure and thread-safe: the scan screen calls it on a worker.

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {

// The texts (UTF-8) of the QR codes found in an 8-bit grayscale image, in
// the reader's order; empty when there is none.
std::vector<std::string> decodeQrCodes(const std::uint8_t* luminance, int width, int height, int rowStride);

}  // namespace ostrel
