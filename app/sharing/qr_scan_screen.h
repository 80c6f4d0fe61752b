#pragma once

// The screen that reads one QR code, from the camera or from text the user
// pastes, and acts on the first text it gets: in raw mode it hands the text
// back; otherwise a join code its opener asked for goes to the opener, and
// anything else to the inbound router. The camera runs only where the host
// registered the code scanner and a camera answers.

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/ui/generic/screen_nav_trail.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace ostrel {

class OstrelTextField;
class QrScanCamera;

struct QrScanOptions {
  bool returnRawText = false;
  std::optional<ScreenNavTrail> navTrail;
  // A join code the opener takes itself: `takesJoinCode` says whether the
  // text is one it can use; `onJoinCode` gets it once the screen has closed.
  std::function<bool(const QString&)> takesJoinCode;
  std::function<void(const QString&)> onJoinCode;
  // Set when the screen lives in an overlay entry rather than on a page: it
  // gets the result (none from the back action) instead of a pop.
  std::function<void(std::optional<QString>)> onResult;
};

class QrScanScreen : public QWidget {
  Q_OBJECT
 public:
  explicit QrScanScreen(QrScanOptions options, QWidget* parent = nullptr);
  ~QrScanScreen() override;

  // The codes of one camera detection, in the reader's order: the first
  // non-blank one is handled, the rest ignored.
  void onDetected(const std::vector<QString>& codes);
  // Handles one text; only the first text of the screen's life counts.
  QCoro::Task<> finish(QString text);
  bool cameraRunning() const;
  bool busy() const { return busy_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void dismiss(std::optional<QString> result);
  void cameraUnavailable();

  QrScanOptions options_;
  bool busy_ = false;
  bool started_ = false;
  std::unique_ptr<QrScanCamera> camera_;
  QStackedWidget* cameraArea_ = nullptr;
  QLabel* unavailable_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  OstrelTextField* pasteField_ = nullptr;
  QLineEdit* paste_ = nullptr;
  QPushButton* use_ = nullptr;
};

// Pushes the screen on the navigator of `context`; the raw text in raw mode
// (none when the user went back), none otherwise. Completes when it closes.
QCoro::Task<std::optional<QString>> showQrScanScreen(QWidget* context, QrScanOptions options);

}  // namespace ostrel
