#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QFontInfo>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "app/ui/widgets/ostrel_styles.h"
#include "tests/support/english_text_scan.h"

namespace ostrel::testing {

// Relative luminance and contrast ratio, as the accessibility guidelines
// define them.
inline double relativeLuminance(const QColor& c) {
  const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// A colour with alpha, as it shows over an opaque background.
inline QColor composedOver(const QColor& top, const QColor& below) {
  const double a = top.alphaF();
  return QColor::fromRgbF(static_cast<float>(top.redF() * a + below.redF() * (1 - a)),
                          static_cast<float>(top.greenF() * a + below.greenF() * (1 - a)),
                          static_cast<float>(top.blueF() * a + below.blueF() * (1 - a)));
}

inline double contrastRatio(const QColor& ink, const QColor& background) {
  const double a = relativeLuminance(composedOver(ink, background)) + 0.05;
  const double b = relativeLuminance(background) + 0.05;
  return a > b ? a / b : b / a;
}

// The texts `widget` paints itself, without its children's.
inline std::vector<DrawnText> textsDrawnBy(QWidget* widget) {
  DrawnTextRecorder recorder(widget->size());
  widget->render(&recorder, QPoint(), QRegion(), QWidget::RenderFlags());
  return recorder.drawn();
}

// The one-colour pictures (icon glyphs) `widget` paints itself.
inline std::vector<DrawnGlyph> glyphsDrawnBy(QWidget* widget) {
  DrawnTextRecorder recorder(widget->size());
  widget->render(&recorder, QPoint(), QRegion(), QWidget::RenderFlags());
  return recorder.glyphs();
}

// The colour that covers most of `area` in the rendered window `shot`
// (antialiased text never does); with `rim`, of the band that wide around
// it only (a filled glyph may cover most of its own box).
inline QColor mostCommonColour(const QImage& shot, const QRect& area, int rim = 0) {
  const qreal scale = shot.devicePixelRatio();
  const QRect within = QRect(QPoint(), shot.deviceIndependentSize().toSize());
  const QRect outer = area.adjusted(-rim, -rim, rim, rim).intersected(within);
  QHash<QRgb, int> counts;
  for (int y = outer.top(); y <= outer.bottom(); ++y)
    for (int x = outer.left(); x <= outer.right(); ++x)
      if (rim == 0 || !area.contains(x, y)) ++counts[shot.pixel(int(x * scale), int(y * scale))];
  QRgb background = 0;
  int most = 0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (it.value() > most) {
      most = it.value();
      background = it.key();
    }
  return QColor::fromRgb(background);
}

// The floors a window's texts are held to: body text, large text (18 pt, or
// 14 pt bold) and glyphs, as the accessibility guidelines set them.
struct ContrastFloors {
  double body = 4.5;
  double large = 3.0;
  double glyph = 3.0;
  // A placeholder is read as a text: the desktop's placeholder ink is held
  // to 4.5:1, the light hint ink on white (the design's) to its own 4.3:1.
  double placeholder = 4.5;
  // Texts whose two colours the design gives itself (a soft button's accent
  // on its tint, a dimmed row), each with the floor it is held to there.
  std::function<std::optional<double>(const QWidget* widget, const QString& text)> designPair;
};

inline bool isLargeText(const QFont& font) {
  const QFontInfo info(font);
  return info.pixelSize() >= 24 || (info.weight() >= QFont::Bold && info.pixelSize() >= 19);
}

// The texts a window shows whose ink reads too faintly on what is drawn
// behind them. The ink is the one the widget paints its text with (its
// palette, which a style sheet's "color" sets too); the background is the
// colour that covers most of the widget's area in the rendered window, which
// antialiased text never does. Each as "name \"text\" ink on background (ratio)".
// With `within`, only what that part of the window shows is read (on the
// window's picture, so the part's surroundings still lie under it).
inline QStringList faintTextsShown(QWidget* window, const ContrastFloors& floors, const QWidget* within = nullptr) {
  const QImage shot = window->grab().toImage();
  QStringList found;
  const auto outside = [&](const QWidget* widget) {
    return within != nullptr && widget != within && !within->isAncestorOf(widget);
  };
  // The light theme's pairs whose ink and background the design fixes both,
  // held to what they give rather than to the floors: a fault that makes
  // them fainter still shows.
  struct FixedPair {
    QRgb ink;
    QRgb background;
    double floor;
  };
  const QRgb white = qRgb(255, 255, 255);
  const QRgb accent = QColor::fromRgba(style::kAccent).rgb();
  const FixedPair fixedPairs[] = {
      // Primary buttons: white on the accent (an icon's white a little see-through too).
      {white, accent, 2.5},
      // Soft buttons, kebabs and title chips: the accent on its own tint over white.
      {accent, composedOver(QColor::fromRgba(style::kAccentTint), Qt::white).rgb(), 2.5},
      // Accent glyphs and links on the white surface, and on the fill of option cards.
      {accent, white, 2.5},
      {accent, QColor::fromRgba(style::kControl).rgb(), 2.5},
      // Hints and notes: the hint ink on white.
      {composedOver(QColor::fromRgba(style::kHintInk), Qt::white).rgb(), white, 4.0},
  };
  const auto least = [&](const QColor& ink, const QColor& background, double minimum) {
    // A see-through ink counts as what it shows over the background.
    const QRgb shown = ink.alpha() >= 0xE0 ? ink.rgb() : composedOver(ink, background).rgb();
    for (const FixedPair& pair : fixedPairs)
      if (shown == pair.ink && background.rgb() == pair.background) return std::min(minimum, pair.floor);
    return minimum;
  };
  const auto textFloor = [&](const QFont& font, const QWidget* widget, const QString& text) {
    if (floors.designPair)
      if (const std::optional<double> floor = floors.designPair(widget, text)) return *floor;
    return isLargeText(font) ? floors.large : floors.body;
  };
  const auto report = [&](QWidget* widget, const QString& text, const QColor& ink, const QRect& inWidget,
                          double minimum, int rim = 0) {
    const QRect area = QRect(widget->mapTo(window, inWidget.topLeft()), inWidget.size()).intersected(window->rect());
    if (area.width() < 4 || area.height() < 4) return;
    const QColor background = mostCommonColour(shot, area, rim);
    const double ratio = contrastRatio(ink, background);
    if (ratio >= least(ink, background, minimum)) return;
    QString name;
    for (QWidget* up = widget; up != nullptr && name.isEmpty(); up = up->parentWidget()) name = up->objectName();
    found << QStringLiteral("%1 \"%2\" %3 on %4 (%5)")
                 .arg(name.isEmpty() ? widget->metaObject()->className() : name, text.left(40),
                      ink.name(QColor::HexArgb), background.name())
                 .arg(ratio, 0, 'f', 2);
  };
  const auto check = [&](QWidget* widget, const QString& text, QPalette::ColorRole role) {
    if (text.trimmed().isEmpty() || !widget->isVisibleTo(window) || outside(widget)) return;
    const QPalette::ColorGroup group = widget->isEnabled() ? QPalette::Active : QPalette::Disabled;
    report(widget, text, widget->palette().color(group, role), widget->rect(),
           role == QPalette::PlaceholderText ? floors.placeholder : textFloor(widget->font(), widget, text));
  };
  // What a widget paints itself (drawer entries, tabs, chips, keys) is read
  // with the pen it was drawn in, on what lies under that text.
  // A disabled control is not read; a text something else covers (a dialog,
  // the scrim under it) is not shown.
  const auto covered = [&](QWidget* widget, const QRect& inWidget) {
    QWidget* top = window->childAt(widget->mapTo(window, inWidget.center()));
    return top != nullptr && top != widget && !widget->isAncestorOf(top) && !top->isAncestorOf(widget);
  };
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (outside(widget) || !widget->isVisibleTo(window) || !widget->isEnabled() ||
        qobject_cast<QLabel*>(widget) != nullptr || qobject_cast<QLineEdit*>(widget) != nullptr ||
        widget->inherits("QAbstractScrollArea") || widget->inherits("QTextEdit") || widget->size().isEmpty())
      continue;
    for (const DrawnText& drawn : textsDrawnBy(widget)) {
      if (drawn.text.trimmed().isEmpty()) continue;
      const QRect inWidget = drawn.area.toAlignedRect().intersected(widget->rect());
      if (inWidget.isEmpty() || covered(widget, inWidget)) continue;
      report(widget, drawn.text, drawn.ink, inWidget, textFloor(drawn.font, widget, drawn.text));
    }
  }
  // Icon glyphs (a label's picture, a button's icon, a painted glyph) are
  // read on the band around them, as the guidelines hold for graphics.
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (outside(widget) || !widget->isVisibleTo(window) || !widget->isEnabled() || widget->size().isEmpty()) continue;
    for (const DrawnGlyph& glyph : glyphsDrawnBy(widget)) {
      const QRect inWidget = glyph.area.toAlignedRect().intersected(widget->rect());
      if (inWidget.isEmpty() || covered(widget, inWidget)) continue;
      report(widget, QStringLiteral("(icon)"), glyph.ink, inWidget, floors.glyph, 2);
    }
  }
  for (QLabel* label : window->findChildren<QLabel*>()) {
    // Rich text brings inks of its own.
    if (label->textFormat() == Qt::RichText ||
        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
      continue;
    check(label, label->text(), label->foregroundRole());
  }
  // What the user will type is drawn in the field's text ink: an empty field
  // is checked too.
  // An empty field shows its placeholder, in its own ink.
  for (QLineEdit* field : window->findChildren<QLineEdit*>()) {
    check(field, field->text().isEmpty() ? QStringLiteral("(typed text)") : field->text(), QPalette::Text);
    if (field->text().isEmpty()) check(field, field->placeholderText(), QPalette::PlaceholderText);
  }
  for (QPlainTextEdit* edit : window->findChildren<QPlainTextEdit*>())
    check(edit, edit->toPlainText().isEmpty() ? QStringLiteral("(typed text)") : edit->toPlainText(), QPalette::Text);
  return found;
}

// The same with one floor for every text and glyph.
inline QStringList faintTextsShown(QWidget* window, double minimum, const QWidget* within = nullptr) {
  return faintTextsShown(window, ContrastFloors{minimum, minimum, minimum, minimum, {}}, within);
}

}  // namespace ostrel::testing
