#include "app/item/files/attachment_preview.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel {

namespace {

bool endsWithJpegEndMarker(ByteView bytes) {
  constexpr std::size_t kTail = 1024;
  const std::size_t from = bytes.size() > kTail ? bytes.size() - kTail : 0;
  for (std::size_t i = bytes.size(); i-- > from + 1;)
    if (bytes[i - 1] == 0xFF && bytes[i] == 0xD9) return true;
  return false;
}

}  // namespace

bool attachmentImageSizeAllowed(QSize size) {
  if (!size.isValid() || size.isEmpty()) return false;
  if (size.width() > kAttachmentImageMaxSide || size.height() > kAttachmentImageMaxSide) return false;
  return static_cast<qint64>(size.width()) * size.height() <= kAttachmentImageMaxPixels;
}

std::optional<QImage> decodeAttachmentImage(ByteView bytes) {
  if (bytes.empty()) return std::nullopt;
  // A view over the plain bytes: no second copy of them to wipe.
  const QByteArray data =
      QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer;
  buffer.setData(data);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  // The header's claim is checked before a pixel is allocated; Qt's own
  // allocation limit stays in force as a second guard.
  if (!reader.canRead() || !attachmentImageSizeAllowed(reader.size())) return std::nullopt;
  // libjpeg fills a cut file with grey and reports success; a whole JPEG
  // ends with its end-of-image marker (possibly followed by padding).
  if (reader.format() == "jpeg" && !endsWithJpegEndMarker(bytes)) return std::nullopt;
  QImage image;
  if (!reader.read(&image) || image.isNull()) return std::nullopt;
  if (!attachmentImageSizeAllowed(image.size())) return std::nullopt;
  return image;
}

bool attachmentPdfPagesUsable(const std::vector<QSizeF>& pagePoints) {
  if (pagePoints.empty()) return false;
  return std::all_of(pagePoints.begin(), pagePoints.end(), [](const QSizeF& page) {
    return std::isfinite(page.width()) && std::isfinite(page.height()) && page.width() >= 0 && page.height() >= 0;
  });
}

double attachmentPdfZoom(const std::vector<QSizeF>& pagePoints, double availableWidth, double pixelsPerPoint,
                         double devicePixelRatio) {
  if (!attachmentPdfPagesUsable(pagePoints) || pixelsPerPoint <= 0 || devicePixelRatio <= 0) return 1.0;
  double widest = 0;
  double totalHeight = 0;
  double zoom = std::numeric_limits<double>::max();
  const double devicePerPoint = pixelsPerPoint * devicePixelRatio;
  // A little under each cap: the view rounds the sizes it derives.
  constexpr double kMargin = 0.999;
  for (const QSizeF& page : pagePoints) {
    widest = std::max(widest, page.width());
    totalHeight += page.height();
    const double side = std::max(page.width(), page.height());
    if (side > 0) zoom = std::min(zoom, kMargin * kAttachmentPdfPageMaxSide / (side * devicePerPoint));
    const double area = page.width() * page.height();
    if (area > 0) {
      zoom =
          std::min(zoom, kMargin * std::sqrt(static_cast<double>(kAttachmentPdfPageMaxPixels) / area) / devicePerPoint);
    }
  }
  if (totalHeight > 0)
    zoom = std::min(zoom, kMargin * kAttachmentPdfMaxDocumentHeight / (totalHeight * pixelsPerPoint));
  if (widest > 0 && availableWidth > 0) zoom = std::min(zoom, availableWidth / (widest * pixelsPerPoint));
  return zoom == std::numeric_limits<double>::max() ? 1.0 : zoom;
}

}  // namespace ostrel
