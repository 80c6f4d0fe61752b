#pragma once

#include <QWidget>

class QLabel;

namespace ostrel {

class ProgressRing;

// What the window shows while the program gets ready: a busy indicator and
// "Preparing your vaults…" centred on a page fading from white to light blue.
class SplashScreen : public QWidget {
  Q_OBJECT
 public:
  explicit SplashScreen(QWidget* parent = nullptr);

  QString message() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ProgressRing* indicator_;
  QLabel* message_;
};

}  // namespace ostrel
