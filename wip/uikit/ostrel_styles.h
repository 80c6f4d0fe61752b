#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QString>

class QAbstractButton;
class QLabel;
class QWidget;

namespace ostrel {

// The one visual vocabulary of every screen and dialog (light theme).
// Colours are ARGB; sizes are logical pixels.
namespace style {

inline constexpr QRgb kAccent = 0xFF6092FF;
inline constexpr QRgb kAccentTint = 0x1A6092FF;  // soft buttons, icon chips
inline constexpr QRgb kTitleInk = 0xFF13055A;
inline constexpr QRgb kBodyInk = 0xCC222127;
inline constexpr QRgb kHintInk = 0x99222127;
inline constexpr QRgb kHairline = 0x1A112A57;  // dialog borders, field outlines, footer divider
inline constexpr QRgb kSecondaryPageBackground = 0xFFE9F0FF;
inline constexpr QRgb kMainScreenBackground = 0xFFF4F6FF;
inline constexpr QRgb kSurface = 0xFFFFFFFF;
inline constexpr QRgb kWhite70 = 0xB3FFFFFF;
inline constexpr QRgb kWhite12 = 0x1FFFFFFF;
inline constexpr QRgb kMediumGrey = 0xFF757575;
inline constexpr QRgb kErrorRed = 0xFFD32F2F;

inline constexpr int kDialogRadius = 20;  // dialogs and section cards
inline constexpr int kControlRadius = 6;  // buttons and text fields
inline constexpr int kButtonMinHeight = 42;

// A colour at opacity x: the colour with its alpha replaced by x (0..1).
QColor withOpacity(QRgb color, qreal opacity);
// "rgba(r, g, b, a)" for style sheets.
QString qss(QRgb color);
QString qss(const QColor& color);

// The default sans font at a pixel size, weight and letter spacing.
QFont font(int pixelSize, int weight = 400, qreal letterSpacing = 0);
// Sets a label's font and text colour.
void applyText(QLabel* label, const QFont& font, QRgb color);

}  // namespace style

// Shared button styles (style sheets, created once and shared).
const QString& elevatedBtnStyle();
const QString& ostrelPrimaryButtonStyle();  // the very same style as elevatedBtnStyle
const QString& ostrelSoftFilledButtonStyle();
const QString& outlinedBtnStyle();
const QString& secondaryScreenFooterElevatedStyle();  // = ostrelPrimaryButtonStyle
const QString& secondaryScreenFooterOutlinedStyle();  // = ostrelSoftFilledButtonStyle
// Gives a button one of the styles above (with its 42 px minimum height).
void applyButtonStyle(QAbstractButton* button, const QString& style);

// Page backgrounds and card surfaces.
QColor ostrelScaffoldBackground(const QWidget* context);
QColor ostrelMainScreenBackground(const QWidget* context);
QColor ostrelMainScreenPaneSurface(const QWidget* context);
// Style sheet of a section card: white, radius 20, no border.
QString itemSectionCardDecoration(const QWidget* context);

// Paints a widget's background with a style sheet colour (sets the styled
// background attribute so plain QWidgets honour it).
void setBackground(QWidget* widget, const QColor& color);

}  // namespace ostrel
