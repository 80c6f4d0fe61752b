/*
 * Builds the main window around an empty content widget, which keeps at least 500 by 500 pixels.
 */
#include "host/main_host_window.h"

namespace ostrel::host {

MainHostWindow::MainHostWindow(QWidget* parent) : QMainWindow(parent), content_(new QWidget(this)) {
  content_->setObjectName("content");
  setCentralWidget(content_);
  content_->setMinimumSize(kMinimumContentSize, kMinimumContentSize);
  resize(1100, 760);
}

}  // namespace ostrel::host

#include "moc_main_host_window.cpp"
