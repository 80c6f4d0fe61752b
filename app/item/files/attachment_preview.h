#pragma once

// Decoding of attachment bytes for display, in memory only. Images are
// checked against their declared size before anything is decoded, so a
// small file that claims a huge picture is refused instead of allocated.

#include <QImage>
#include <QSize>
#include <optional>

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

}  // namespace ostrel
