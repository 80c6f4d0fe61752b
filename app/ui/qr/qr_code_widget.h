#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <optional>

#include "core/utils/qr_code.h"

namespace ostrel {

// A QR code drawn dark on white with its four-module quiet zone, scaled to
// whole pixels per module so scanners see crisp edges.
class QrCodeWidget : public QWidget {
  Q_OBJECT
 public:
  explicit QrCodeWidget(const QString& text, int sidePx = 240, std::optional<QrErrorCorrection> level = std::nullopt,
                        QWidget* parent = nullptr);

  bool isValid() const { return matrix_.has_value(); }
  // The code alone, `modulePx` pixels per module.
  static QImage render(const QrMatrix& matrix, int modulePx);

  QSize sizeHint() const override { return {side_, side_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QrMatrix> matrix_;
  int side_;
};

}  // namespace ostrel
