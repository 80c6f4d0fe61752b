#pragma once

// Decoding of attachment bytes for display, in memory only. Images are
// checked against their declared size before anything is decoded, so a
// small file that claims a huge picture is refused instead of allocated.

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <optional>
#include <vector>

#include "core/crypto/secure_bytes.h"

namespace ostrel {

// The largest picture the viewer decodes: each side and the pixel count.
inline constexpr int kAttachmentImageMaxSide = 16384;
inline constexpr qint64 kAttachmentImageMaxPixels = 64LL * 1024 * 1024;

// Whether a declared picture size may be decoded.
bool attachmentImageSizeAllowed(QSize size);

// The decoded picture, or none when the bytes are no image Qt reads, the
// declared size is refused, or decoding fails (truncated data included).
std::optional<QImage> decodeAttachmentImage(ByteView bytes);

// The largest bitmap one PDF page is rendered into, in device pixels: each
// side and the pixel count. The PDF view renders a visible page whole, so a
// page of an odd shape fitted to the width would otherwise ask for gigabytes.
inline constexpr int kAttachmentPdfPageMaxSide = 16384;
inline constexpr qint64 kAttachmentPdfPageMaxPixels = 32LL * 1024 * 1024;
// How tall the pages may stand together, in pixels: the view lays them out in
// int coordinates.
inline constexpr double kAttachmentPdfMaxDocumentHeight = 1.0e9;

// Whether every page of a PDF has a size the view can lay out.
bool attachmentPdfPagesUsable(const std::vector<QSizeF>& pagePoints);

// The zoom for a PDF's pages (pixels per point over `pixelsPerPoint`): the
// widest page fills `availableWidth`, unless a page would then render beyond
// the caps at `devicePixelRatio` or the pages would stand taller than the cap.
double attachmentPdfZoom(const std::vector<QSizeF>& pagePoints, double availableWidth, double pixelsPerPoint,
                         double devicePixelRatio);

}  // namespace ostrel
