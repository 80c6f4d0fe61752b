#pragma once

#include <QFrame>
#include <QImage>
#include <memory>

namespace ostrel::testing {

// A frame whose style-sheet background and rounded border span enough lines
// (96 or more) for the raster engine to split their fill into tasks on Qt's
// global pool, the UI thread waiting for them.
inline std::unique_ptr<QFrame> largeStyledFrame() {
  auto frame = std::make_unique<QFrame>();
  frame->setStyleSheet(
      "QFrame { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #fafafa, stop:1 #c8cce0);"
      " border: 3px solid #5060a0; border-radius: 14px; }");
  frame->resize(640, 480);
  return frame;
}

inline QImage paintOf(QWidget& widget) {
  QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  widget.render(&image);
  return image;
}

}  // namespace ostrel::testing
