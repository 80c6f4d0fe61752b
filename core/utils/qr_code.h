#pragma once

// QR code symbols for texts shown as codes (payment requests, Wi-Fi
// networks, set-up keys). The encoding is libqrencode's; this only wraps it.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace ostrel {

// The longest text, in UTF-16 units, that screens offer as one code; longer
// texts are refused before encoding.
inline constexpr std::size_t kQrMaxPayloadLength = 2600;

struct QrMatrix {
  int size = 0;               // modules per side, without the quiet zone
  std::vector<bool> modules;  // row by row, true = dark
  bool dark(int x, int y) const { return modules[static_cast<std::size_t>(y * size + x)]; }
};

enum class QrErrorCorrection { low, medium, quartile, high };

// The symbol of a UTF-8 text at the smallest version that holds it: at the
// given error correction, or without one at the highest of Q, M, L that
// fits. None when it fits no QR version (or the text is empty).
std::optional<QrMatrix> encodeQrText(std::string_view text, std::optional<QrErrorCorrection> level = std::nullopt);

}  // namespace ostrel
