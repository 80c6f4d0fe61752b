#pragma once

#include <QMainWindow>

namespace ostrel::host {

// The program's one main window; its central widget is the content widget the
// App parents its root widget to.
class MainHostWindow : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr int kMinimumContentSize = 500;
  explicit MainHostWindow(QWidget* parent = nullptr);
  QWidget* contentWidget() const { return content_; }

 private:
  QWidget* content_;
};

}  // namespace ostrel::host
