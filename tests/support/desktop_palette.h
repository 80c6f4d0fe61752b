#pragma once

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <vector>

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

// The "darker" scheme of qt6ct (Debian's qt6ct, /usr/share/qt6ct/colors/
// darker.conf), the dark Qt a GNOME, Xfce or plain X user picks: light grey
// alternate rows (#5C5B5A) under white text, a deep blue highlight, and
// placeholders in white at half opacity.
inline QPalette qt6ctDarkerPalette() {
  QPalette dark;
  const auto set = [&](QPalette::ColorRole role, QRgb active, QRgb disabled) {
    dark.setColor(QPalette::Active, role, QColor::fromRgba(active));
    dark.setColor(QPalette::Inactive, role, QColor::fromRgba(active));
    dark.setColor(QPalette::Disabled, role, QColor::fromRgba(disabled));
  };
  set(QPalette::WindowText, 0xFFFFFFFF, 0xFF808080);
  set(QPalette::Button, 0xFF424245, 0xFF424245);
  set(QPalette::Light, 0xFF979797, 0xFF979797);
  set(QPalette::Midlight, 0xFF5E5C5B, 0xFF5E5C5B);
  set(QPalette::Dark, 0xFF302F2E, 0xFF302F2E);
  set(QPalette::Mid, 0xFF4A4947, 0xFF4A4947);
  set(QPalette::Text, 0xFFFFFFFF, 0xFF808080);
  set(QPalette::BrightText, 0xFFFFFFFF, 0xFFFFFFFF);
  set(QPalette::ButtonText, 0xFFFFFFFF, 0xFF808080);
  set(QPalette::Base, 0xFF3D3D3D, 0xFF3D3D3D);
  set(QPalette::Window, 0xFF222020, 0xFF222020);
  set(QPalette::Shadow, 0xFFE7E4E0, 0xFFE7E4E0);
  set(QPalette::Highlight, 0xFF12608A, 0xFF12608A);
  set(QPalette::HighlightedText, 0xFFF9F9F9, 0xFF808080);
  set(QPalette::Link, 0xFF0986D3, 0xFF0986D3);
  set(QPalette::LinkVisited, 0xFFA70B06, 0xFFA70B06);
  set(QPalette::AlternateBase, 0xFF5C5B5A, 0xFF5C5B5A);
  set(QPalette::ToolTipBase, 0xFF3F3F36, 0xFF3F3F36);
  set(QPalette::ToolTipText, 0xFFFFFFFF, 0xFFFFFFFF);
  set(QPalette::PlaceholderText, 0x80FFFFFF, 0x80FFFFFF);
  return dark;
}

// The "waves" scheme of qt6ct (/usr/share/qt6ct/colors/waves.conf): grey
// text (#B0B0B0) on a deep navy window and fields, mid grey alternate rows.
inline QPalette qt6ctWavesPalette() {
  // In the order of QPalette's roles, as qt6ct lists them.
  constexpr QRgb active[] = {0xFFB0B0B0, 0xFF010B2C, 0xFF979797, 0xFF5E5C5B, 0xFF302F2E, 0xFF4A4947, 0xFFB0B0B0,
                             0xFFB0B0B0, 0xFFB0B0B0, 0xFF010B2C, 0xFF010B2C, 0xFFB0B0B0, 0xFF302F2E, 0xFFB0B0B0,
                             0xFF0986D3, 0xFFA70B06, 0xFF5C5B5A, 0xFFFFFFFF, 0xFF0A0A0A, 0xFFFFFFFF, 0x80B0B0B0};
  constexpr QRgb disabled[] = {0xFF808080, 0xFF010B2C, 0xFF979797, 0xFF5E5C5B, 0xFF302F2E, 0xFF4A4947, 0xFF808080,
                               0xFF808080, 0xFF808080, 0xFF00071D, 0xFF00071D, 0xFFB0B0B0, 0xFF00071D, 0xFF808080,
                               0xFF0986D3, 0xFFA70B06, 0xFF5C5B5A, 0xFFFFFFFF, 0xFF0A0A0A, 0xFFFFFFFF, 0x80B0B0B0};
  QPalette waves;
  for (int role = 0; role < 21; ++role) {
    if (role == QPalette::NoRole) continue;
    const auto r = static_cast<QPalette::ColorRole>(role);
    waves.setColor(QPalette::Active, r, QColor::fromRgba(active[role]));
    waves.setColor(QPalette::Inactive, r, QColor::fromRgba(active[role]));
    waves.setColor(QPalette::Disabled, r, QColor::fromRgba(disabled[role]));
  }
  return waves;
}

// The desktops a screen is looked at under: Qt's own light palette, the
// dark scheme above and qt6ct's "darker".
struct NamedDesktop {
  const char* name;
  QPalette palette;
};
inline std::vector<NamedDesktop> lightAndDarkDesktops() {
  return {{"light", QApplication::palette()}, {"dark", darkDesktopPalette()}, {"qt6ct_darker", qt6ctDarkerPalette()}};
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
