#pragma once

#include <QWidget>
#include <functional>

class QLabel;

namespace ostrel {

class AppLocalizations;
class ProgressRing;

// What the window shows while the program gets ready: a busy indicator and
// "Preparing your vaults…" (or what is being waited for) centred on a page
// fading from white to light blue.
class SplashScreen : public QWidget {
  Q_OBJECT
 public:
  using Text = std::function<QString(const AppLocalizations&)>;

  explicit SplashScreen(QWidget* parent = nullptr);

  QString message() const;
  // Says what is being waited for, in the current language and after each change of it.
  void setMessage(Text text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ProgressRing* indicator_;
  QLabel* message_;
  Text text_;
};

}  // namespace ostrel
