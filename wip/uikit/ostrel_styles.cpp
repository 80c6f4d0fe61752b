/*
 * Turns the colour and size constants into fonts, palette colours and style sheet strings. qss()
 * writes a colour as text, buttonSheet() sets such text into a four-state button template, and
 * applyButtonStyle() puts the finished sheet on a button. Each button sheet is built on first use
 * and then handed out by reference, while labels and backgrounds are coloured through the palette
 * instead.
 */
#include "app/ui/widgets/ostrel_styles.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace ostrel {
namespace style {

QColor withOpacity(QRgb color, qreal opacity) {
  QColor c = QColor::fromRgba(color);
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}

// Alpha is written as 0..255, not as a fraction: kAccentTint 0x1A6092FF gives "rgba(96, 146, 255,
// 26)".
QString qss(const QColor& c) {
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QString qss(QRgb color) { return qss(QColor::fromRgba(color)); }

QFont font(int pixelSize, int weight, qreal letterSpacing) {
  QFont f;
  f.setPixelSize(pixelSize);
  f.setWeight(static_cast<QFont::Weight>(weight));
  // Zero leaves the font's own spacing untouched; other values are extra pixels between letters.
  if (letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  return f;
}

void applyText(QLabel* label, const QFont& f, QRgb color) {
  label->setFont(f);
  QPalette p = label->palette();
  // fromRgba() keeps the alpha of inks such as kBodyInk, which the plain QColor(QRgb) constructor
  // would drop. Without a colour group, setColor() covers the disabled state too.
  p.setColor(QPalette::WindowText, QColor::fromRgba(color));
  p.setColor(QPalette::Text, QColor::fromRgba(color));
  label->setPalette(p);
}

}  // namespace style

namespace {

// Each argument is a run of declarations ending in a semicolon, since `normal` is followed
// directly by the shared ones. The state rules weigh the same, so the later one wins: pressed must
// stay after hover, because a pressed button is usually hovered as well. States need to list only
// what differs from `normal`.
QString buttonSheet(const QString& normal, const QString& hover, const QString& pressed, const QString& disabled) {
  return QStringLiteral(
             "QAbstractButton { %1 border-radius: 6px; padding: 12px 14px; font-size: 14px; font-weight: 600; }"
             "QAbstractButton:hover { %2 }"
             "QAbstractButton:pressed { %3 }"
             "QAbstractButton:disabled { %4 }")
      .arg(normal, hover, pressed, disabled);
}

}  // namespace

const QString& elevatedBtnStyle() {
  using namespace style;
  // darker(106) divides the HSV value by 1.06, so the accent's 255 drops to about 241 on hover,
  // and to about 228 when pressed.
  static const QString sheet =
      buttonSheet(QStringLiteral("background-color: %1; color: white; border: none;").arg(qss(kAccent)),
                  QStringLiteral("background-color: %1;").arg(qss(QColor::fromRgba(kAccent).darker(106))),
                  QStringLiteral("background-color: %1;").arg(qss(QColor::fromRgba(kAccent).darker(112))),
                  QStringLiteral("background-color: %1; color: %2;").arg(qss(withOpacity(kAccent, 0.4)), qss(kWhite70)));
  return sheet;
}

const QString& ostrelPrimaryButtonStyle() { return elevatedBtnStyle(); }

const QString& ostrelSoftFilledButtonStyle() {
  using namespace style;
  static const QString sheet = buttonSheet(
      QStringLiteral("background-color: %1; color: %2; border: none;").arg(qss(kAccentTint), qss(kAccent)),
      QStringLiteral("background-color: %1;").arg(qss(withOpacity(kAccent, 0.16))),
      QStringLiteral("background-color: %1;").arg(qss(withOpacity(kAccent, 0.22))),
      QStringLiteral("background-color: %1; color: %2;").arg(qss(withOpacity(kAccent, 0.05)), qss(withOpacity(kAccent, 0.38))));
  return sheet;
}

const QString& outlinedBtnStyle() {
  using namespace style;
  static const QString sheet = buttonSheet(
      QStringLiteral("background-color: transparent; color: %1; border: 1px solid %1;").arg(qss(kAccent)),
      QStringLiteral("background-color: %1;").arg(qss(withOpacity(kAccent, 0.08))),
      QStringLiteral("background-color: %1;").arg(qss(withOpacity(kAccent, 0.12))),
      QStringLiteral("color: %1; border-color: %1;").arg(qss(withOpacity(kAccent, 0.38))));
  return sheet;
}

const QString& secondaryScreenFooterElevatedStyle() { return ostrelPrimaryButtonStyle(); }
const QString& secondaryScreenFooterOutlinedStyle() { return ostrelSoftFilledButtonStyle(); }

void applyButtonStyle(QAbstractButton* button, const QString& sheet) {
  button->setStyleSheet(sheet);
  button->setMinimumHeight(style::kButtonMinHeight);
  button->setCursor(Qt::PointingHandCursor);
}

// The widget is not read, so nullptr gives the same colour.
QColor ostrelScaffoldBackground(const QWidget*) { return QColor::fromRgba(style::kSecondaryPageBackground); }
QColor ostrelMainScreenBackground(const QWidget*) { return QColor::fromRgba(style::kMainScreenBackground); }
QColor ostrelMainScreenPaneSurface(const QWidget*) { return QColor::fromRgba(style::kSurface); }

// With no selector, Qt applies these declarations to the widget and its descendants alike. The
// 20px repeats kDialogRadius and has to change with it.
QString itemSectionCardDecoration(const QWidget*) {
  return QStringLiteral("background-color: white; border: none; border-radius: 20px;");
}

// Works on a copy of the palette, so the other roles keep their colours.
void setBackground(QWidget* widget, const QColor& color) {
  widget->setAutoFillBackground(true);
  QPalette p = widget->palette();
  p.setColor(QPalette::Window, color);
  widget->setPalette(p);
}

}  // namespace ostrel
