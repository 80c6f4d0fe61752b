#pragma once

#include <QApplication>
#include <QColor>
#include <QPalette>

namespace ostrel::testing {

// A dark desktop scheme as a desktop hands it to Qt. With `placeholders`
// false, the placeholder colour is left to Qt (a kdeglobals scheme has none).
inline QPalette darkDesktopPalette(bool placeholders = true) {
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x20, 0x21, 0x24));
  dark.setColor(QPalette::WindowText, QColor(0xE8, 0xEA, 0xED));
  dark.setColor(QPalette::Base, QColor(0x2A, 0x2B, 0x30));
  dark.setColor(QPalette::AlternateBase, QColor(0x26, 0x27, 0x2C));
  dark.setColor(QPalette::Text, QColor(0xE8, 0xEA, 0xED));
  dark.setColor(QPalette::Button, QColor(0x2A, 0x2B, 0x30));
  dark.setColor(QPalette::ButtonText, QColor(0xE8, 0xEA, 0xED));
  dark.setColor(QPalette::Mid, QColor(0x5F, 0x63, 0x68));
  if (placeholders) dark.setColor(QPalette::PlaceholderText, QColor(0x9A, 0xA0, 0xA6));
  return dark;
}

// The desktop's palette for the test's span.
class DesktopPalette {
 public:
  explicit DesktopPalette(const QPalette& palette) : saved_(QApplication::palette()) {
    QApplication::setPalette(palette);
  }
  ~DesktopPalette() { QApplication::setPalette(saved_); }
  DesktopPalette(const DesktopPalette&) = delete;
  DesktopPalette& operator=(const DesktopPalette&) = delete;

 private:
  QPalette saved_;
};

}  // namespace ostrel::testing
