#pragma once

#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <chrono>

namespace ostrel::bench {

// How long the UI thread keeps a frame waiting: a window with a large
// style-sheet field (the kind of fill Qt's raster engine splits into tasks
// on its global thread pool) repainted every 16 ms; the longest gap between
// two frames, painting included, is the stall a user sees.
class PaintProbe {
 public:
  PaintProbe() {
    window_.resize(1000, 700);
    auto* layout = new QVBoxLayout(&window_);
    field_ = new QLineEdit(&window_);
    field_->setStyleSheet(
        "QLineEdit { border: 2px solid rgba(103, 80, 164, 160); border-radius: 8px; "
        "background: rgba(103, 80, 164, 20); }");
    field_->setMinimumSize(960, 660);
    layout->addWidget(field_);
    window_.show();
    QObject::connect(&frames_, &QTimer::timeout, [this] { frame(); });
    frames_.setTimerType(Qt::PreciseTimer);
  }

  void start() {
    longest_ = std::chrono::steady_clock::duration::zero();
    last_ = std::chrono::steady_clock::now();
    frames_.start(16);
  }

  // From here on, longestSinceMark() counts the gaps of a part of the step.
  void mark() { sinceMark_ = std::chrono::steady_clock::duration::zero(); }
  double longestSinceMark() const { return std::chrono::duration<double, std::milli>(sinceMark_).count(); }

  // The longest gap since start, in milliseconds.
  double stop() {
    frame();
    frames_.stop();
    return std::chrono::duration<double, std::milli>(longest_).count();
  }

 private:
  void frame() {
    field_->repaint();
    const auto now = std::chrono::steady_clock::now();
    longest_ = std::max(longest_, now - last_);
    sinceMark_ = std::max(sinceMark_, now - last_);
    last_ = now;
  }

  QWidget window_;
  QLineEdit* field_ = nullptr;
  QTimer frames_;
  std::chrono::steady_clock::time_point last_;
  std::chrono::steady_clock::duration longest_{};
  std::chrono::steady_clock::duration sinceMark_{};
};

}  // namespace ostrel::bench
