/*
 * Shows the default camera in a preview widget and passes the QR texts found in its frames to a
 * callback. The preview's sink reports frames to onFrame, which converts one to greyscale, has a
 * worker decode it and then delivers the codes. An error or a stop() ends delivery for good, as
 * stopped_ is never reset.
 */
#include "app/sharing/qr_scan_camera.h"

#include <QCamera>
#include <QImage>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPointer>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

#include "app/utils/worker_task.h"
#include "core/sharing/qr_image_decoder.h"

namespace ostrel {

namespace {

struct DecodeFrame {
  QImage image;  // Grayscale8
  std::vector<std::string> operator()() const {
    // The stride is passed apart from the width because QImage pads rows to 4 bytes: a row 641
    // pixels wide takes 644 bytes.
    return decodeQrCodes(image.constBits(), image.width(), image.height(), static_cast<int>(image.bytesPerLine()));
  }
};

class MultimediaCamera : public QObject, public QrScanCamera {
 public:
  MultimediaCamera(QVideoWidget* preview, OnCodes onCodes, std::function<void()> onUnavailable)
      : onCodes_(std::move(onCodes)), onUnavailable_(std::move(onUnavailable)) {
    camera_ = new QCamera(QMediaDevices::defaultVideoInput(), this);
    session_.setCamera(camera_);
    session_.setVideoOutput(preview);
    connect(camera_, &QCamera::errorOccurred, this, [this](QCamera::Error error, const QString&) {
      if (error == QCamera::NoError) return;
      // Stopping first sets stopped_, so a decode still under way delivers nothing after the
      // failure is reported.
      stop();
      if (onUnavailable_) onUnavailable_();
    });
    connect(preview->videoSink(), &QVideoSink::videoFrameChanged, this,
            [this](const QVideoFrame& frame) { onFrame(frame); });
    camera_->start();
  }

  void stop() override {
    stopped_ = true;
    camera_->stop();
  }
  bool running() const override { return !stopped_ && camera_->isActive(); }

 private:
  QCoro::Task<> onFrame(QVideoFrame frame) {
    // One frame at a time: frames that come while one is decoded are dropped.
    if (decoding_ || stopped_ || !frame.isValid()) co_return;
    decoding_ = true;
    // The camera object can be destroyed while the worker runs, so no member is touched after the
    // await until this pointer is tested.
    QPointer<MultimediaCamera> self = this;
    const QImage image = frame.toImage().convertToFormat(QImage::Format_Grayscale8);
    std::vector<std::string> codes;
    // A decode that throws counts as a frame without codes; decoding_ is still cleared below, so
    // the next frame gets its turn.
    try {
      DecodeFrame decode{image};
      codes = co_await runOnWorker(std::move(decode));
    } catch (const std::exception&) {
    }
    if (!self) co_return;
    decoding_ = false;
    // stopped_ is tested again because stop() may have been called during the await.
    if (codes.empty() || stopped_) co_return;
    std::vector<QString> texts;
    for (const std::string& code : codes) texts.push_back(QString::fromStdString(code));
    onCodes_(texts);
  }

  OnCodes onCodes_;
  std::function<void()> onUnavailable_;
  QCamera* camera_ = nullptr;
  QMediaCaptureSession session_;
  bool decoding_ = false;
  bool stopped_ = false;
};

}  // namespace

bool QrScanCamera::cameraPresent() { return !QMediaDevices::videoInputs().isEmpty(); }

std::unique_ptr<QrScanCamera> QrScanCamera::start(QWidget** preview, OnCodes onCodes,
                                                  std::function<void()> onUnavailable) {
  auto* video = new QVideoWidget();
  video->setObjectName(QStringLiteral("qrScanPreview"));
  video->setAspectRatioMode(Qt::KeepAspectRatioByExpanding);
  *preview = video;
  return std::make_unique<MultimediaCamera>(video, std::move(onCodes), std::move(onUnavailable));
}

}  // namespace ostrel
