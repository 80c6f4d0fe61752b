#pragma once

// The camera of the QR scan screen: its live preview, and each frame decoded
// on a worker, one at a time. Kept apart so only its own file sees Qt
// Multimedia.

#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace ostrel {

class QrScanCamera {
 public:
  using OnCodes = std::function<void(const std::vector<QString>& codes)>;

  virtual ~QrScanCamera() = default;
  // True when the system lists a camera.
  static bool cameraPresent();
  // Starts the default camera; `preview` receives the widget that shows it.
  // onCodes gets the codes of each frame that holds any, in the reader's
  // order; onUnavailable runs when the camera fails.
  static std::unique_ptr<QrScanCamera> start(QWidget** preview, OnCodes onCodes, std::function<void()> onUnavailable);

  virtual void stop() = 0;
  virtual bool running() const = 0;
};

}  // namespace ostrel
