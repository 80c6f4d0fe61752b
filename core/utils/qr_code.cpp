#include "core/utils/qr_code.h"

#include <qrencode.h>

#include <memory>
#include <string>
#include <vector>

namespace ostrel {

namespace {

QRecLevel qrencodeLevel(QrErrorCorrection level) {
  switch (level) {
    case QrErrorCorrection::low:
      return QR_ECLEVEL_L;
    case QrErrorCorrection::medium:
      return QR_ECLEVEL_M;
    case QrErrorCorrection::quartile:
      return QR_ECLEVEL_Q;
    case QrErrorCorrection::high:
      return QR_ECLEVEL_H;
  }
  return QR_ECLEVEL_L;
}

}  // namespace

std::optional<QrMatrix> encodeQrText(std::string_view text, std::optional<QrErrorCorrection> wanted) {
  if (text.empty()) return std::nullopt;
  // Without a wanted level: stronger correction while it fits; long texts
  // need level L to reach the largest symbols.
  std::vector<QRecLevel> levels{QR_ECLEVEL_Q, QR_ECLEVEL_M, QR_ECLEVEL_L};
  if (wanted) levels = {qrencodeLevel(*wanted)};
  for (QRecLevel level : levels) {
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, level),
        &QRcode_free);
    if (!code) continue;
    QrMatrix matrix;
    matrix.size = code->width;
    matrix.modules.resize(static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width));
    for (std::size_t i = 0; i < matrix.modules.size(); ++i) matrix.modules[i] = (code->data[i] & 1) != 0;
    return matrix;
  }
  return std::nullopt;
}

}  // namespace ostrel
