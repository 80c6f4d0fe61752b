/*
 * Encodes a text into a QR matrix once, in the constructor, and redraws it from that matrix at
 * each paint event. Painting goes through the static render, which produces an image with the
 * light margin included, and then centres that image in the widget. When the encoding yields no
 * matrix, the widget paints a blank white square.
 */
#include "app/ui/qr/qr_code_widget.h"

#include <QPainter>
#include <algorithm>

#include "app/utils/secret_text.h"
#include "core/settings/secure_key_store.h"

namespace ostrel {

namespace {
constexpr int kQuietZoneModules = 4;

// The text may be a secret: its UTF-8 form is wiped once encoded.
std::optional<QrMatrix> encodeText(const QString& text, std::optional<QrErrorCorrection> level) {
  const SecureBytes utf8 = utf8Secret(text);
  return encodeQrText(secretText(utf8), level);
}
}  // namespace

QrCodeWidget::QrCodeWidget(const QString& text, int sidePx, std::optional<QrErrorCorrection> level, QWidget* parent)
    : QWidget(parent), matrix_(encodeText(text, level)), side_(sidePx) {
  setObjectName(QStringLiteral("qrCode"));
  setFixedSize(side_, side_);
}

QImage QrCodeWidget::render(const QrMatrix& matrix, int modulePx) {
  // The margin counts on both sides: a matrix of 21 modules gives 21 + 2 * 4 = 29.
  const int total = matrix.size + 2 * kQuietZoneModules;
  QImage image(total * modulePx, total * modulePx, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  for (int y = 0; y < matrix.size; ++y) {
    for (int x = 0; x < matrix.size; ++x) {
      if (matrix.dark(x, y)) {
        p.fillRect((x + kQuietZoneModules) * modulePx, (y + kQuietZoneModules) * modulePx, modulePx, modulePx,
                   Qt::black);
      }
    }
  }
  return image;
}

void QrCodeWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  if (!matrix_) return;
  const int total = matrix_->size + 2 * kQuietZoneModules;
  // The division rounds down to keep modules whole: 240 px over 29 modules gives 8 px each, so the
  // image is 232 px wide with 4 px left on each side. The minimum of 1 keeps the image from being
  // empty in a tiny widget.
  const int modulePx = std::max(1, std::min(width(), height()) / total);
  const QImage image = render(*matrix_, modulePx);
  p.drawImage((width() - image.width()) / 2, (height() - image.height()) / 2, image);
}

}  // namespace ostrel

#include "moc_qr_code_widget.cpp"
