#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <array>

class QAbstractButton;
class QAbstractScrollArea;
class QPlainTextEdit;
class QPushButton;
class QLabel;

namespace ostrel {

// The one visual vocabulary of every screen and dialog. Colours are ARGB;
// sizes are logical pixels.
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
inline constexpr QRgb kErrorRed = 0xFFD32F2F;
// The light theme's roles that had a colour under several names.
inline constexpr QRgb kText = 0xFF222127;     // plain ink (keys, menus, the drawer)
inline constexpr QRgb kDanger = 0xFFE53935;   // destructive actions, refused states
inline constexpr QRgb kWarning = 0xFFE67E22;  // in progress, attention
inline constexpr QRgb kSuccess = 0xFF2E7D32;  // done, connected, allowed
// The light values of the roles below; on a dark page themedInk gives the
// dark ones.
inline constexpr QRgb kGlyph = 0xFF6B6B6B;            // icons, grey marks and small grey texts (4.5:1 on the pages)
inline constexpr QRgb kLink = 0xFF1A73E8;             // links, views of a file, data flows
inline constexpr QRgb kControl = 0xFFF3F4F8;          // fills of keys, chips, badges, small controls
inline constexpr QRgb kControlEdge = 0xFFD3D8E8;      // their outlines, tracks
inline constexpr QRgb kAccentContainer = 0xFFD8E2FF;  // chosen and highlighted fills
inline constexpr QRgb kDangerTint = 0xFFFFEBEE;       // behind a refusal or a destructive action
inline constexpr QRgb kDangerEdge = 0xFFEF9A9A;
inline constexpr QRgb kOnDangerTint = 0xFFAE1313;  // text and glyphs on the danger tint
inline constexpr QRgb kWarningTint = 0xFFFFF3E0;
inline constexpr QRgb kOnWarningTint = 0xFF8A4B00;
inline constexpr QRgb kSuccessTint = 0xFFE8F5E9;
inline constexpr QRgb kTagFill = 0xFFF3FF9B;  // tag chips and chosen tags
inline constexpr QRgb kTagInk = 0xFF1F7803;
inline constexpr QRgb kNoteFill = 0xFFFFF8E1;  // a privacy or security note
inline constexpr QRgb kNoteEdge = 0xFFFFE082;
inline constexpr QRgb kNoteInk = 0xFF5D4300;
// The same in both themes.
inline constexpr QRgb kShadow = 0xFF000000;  // drawn at an opacity of its own
inline constexpr QRgb kScrim = 0x8A000000;   // under a dialog
inline constexpr QRgb kTooltipFill = 0xFF616161;
inline constexpr QRgb kFocusRing = 0x556092FF;
inline constexpr QRgb kScrollHandle = 0x3C112A57;  // thin scroll bars without arrows
inline constexpr QRgb kStrengthWeak = 0xFFFF5722;
inline constexpr QRgb kStrengthFair = 0xFFFF8F00;
inline constexpr QRgb kStrengthGood = 0xFF689F38;
inline constexpr QRgb kStrengthStrong = 0xFF388E3C;
// The colours an item's icon can be given (stored with the item).
inline constexpr std::array<QRgb, 16> kIconColors{
    0xFFF44336, 0xFFE91E63, 0xFF9C27B0, 0xFF673AB7, 0xFF3F51B5, 0xFF2196F3, 0xFF00BCD4, 0xFF009688,
    0xFF4CAF50, 0xFFCDDC39, 0xFFFFC107, 0xFFFF9800, 0xFFFF5722, 0xFF795548, 0xFF607D8B, 0xFF000000};
inline constexpr QRgb kIconDefaultColor = kIconColors[1];
// A QR code's modules stay black on white whatever the theme: scanners expect it.
inline constexpr QRgb kQrDark = 0xFF000000;
inline constexpr QRgb kQrLight = 0xFFFFFFFF;

// A colour with its alpha replaced by `alpha` (0..255), for constants.
constexpr QRgb alpha(QRgb color, int alpha) { return (color & 0x00FFFFFFu) | (QRgb(alpha & 0xFF) << 24); }

inline constexpr int kDialogRadius = 20;  // dialogs and section cards
inline constexpr int kControlRadius = 6;  // buttons and text fields
inline constexpr int kButtonMinHeight = 42;

// A colour at opacity x: the colour with its alpha replaced by x (0..1).
QColor withOpacity(QRgb color, qreal opacity);
QColor withOpacity(const QColor& color, qreal opacity);
// A see-through colour as it shows over the opaque `below`.
QColor shownOver(const QColor& top, const QColor& below);
// "rgba(r, g, b, a)" for style sheets.
QString qss(QRgb color);
QString qss(const QColor& color);
// A kit ink as drawn in the context's theme (see themedInk), for style sheets.
QString qss(const QWidget* context, QRgb ink);

// Style sheet rules for a thin vertical scroll bar without arrows, for panels
// that scroll inside cards and dialogs.
QString thinVerticalScrollBarQss();

// The default sans font at a pixel size, weight and letter spacing.
QFont font(int pixelSize, int weight = 400, qreal letterSpacing = 0);
// Sets a label's font and text colour (a kit ink in its dark value on a dark page).
void applyText(QLabel* label, const QFont& font, const QColor& color);
// The text wrapped at a width, kept to at most maxLines lines: when more would
// follow, the last line shown ends in an ellipsis, as a one-line text does.
// kept, when given, is how many characters of the text stand before it.
QString elidedToLines(const QString& text, const QFont& font, int width, int maxLines, int* kept = nullptr);
// The colour as drawn in the context's theme: the light inks (title, text,
// body, hint) and status colours (danger, error red, warning, success) become
// the dark palette's on a dark page; any other colour stays.
QColor themedInk(const QWidget* context, const QColor& color);
// The accent as the ink of a text or glyph drawn on `background`: the light
// theme's accent, or the dark theme's where it reads at `floor` there, else
// the dark title ink (a desktop's dark surfaces may be light enough to take
// the dark accent below the floor, qt6ct's grey #5C5B5A to 3.1:1).
QColor accentInkOn(const QWidget* context, const QColor& background, double floor);
// Keeps the placeholders of the program's fields readable on any desktop: a
// desktop placeholder colour below 4.5:1 on its field (a dark scheme that
// gives none leaves Qt's light default, about 1.3:1 on a dark field) is
// replaced by the theme's hint ink. Checked now and whenever the desktop's
// palette changes; calling it again does nothing more.
void keepPlaceholdersReadable();
// Gives a field its text ink and the theme's hint ink for its placeholder,
// through its palette: a style sheet's "color" would also set the
// placeholder, to that ink at half opacity (3.2:1 on white). The field's
// style sheet must leave "color" out.
void setFieldInks(QWidget* field, const QColor& text);

// The colour scheme of the theme the context is drawn in. The theme belongs
// to the shell; here it is read from the context's palette: a dark window
// colour means the dark theme, and its roles stand for the scheme's colours.
struct ColorScheme {
  bool dark = false;
  QColor surface;               // Window
  QColor onSurface;             // WindowText
  QColor outline;               // Mid
  QColor surfaceContainerHigh;  // AlternateBase
  QColor card;                  // Base
  static ColorScheme of(const QWidget* context);
};

// The kit's colours by role, in the light or the dark theme. The theme is
// the desktop's: a context whose palette has a dark window colour gets the
// dark roles. Screens take their colours from here rather than from file-local
// constants, so one name is one colour and the dark theme holds.
struct Palette {
  bool dark = false;
  QColor title;     // headings and what the user typed
  QColor text;      // plain ink
  QColor body;      // running text
  QColor muted;     // hints, counters, secondary glyphs
  QColor hairline;  // borders and dividers
  QColor hover;     // under the pointer
  QColor accent;
  QColor accentTint;    // soft buttons, icon chips
  QColor onAccentTint;  // text on the accent tint (a soft button's)
  QColor onAccent;      // text on the accent
  QColor danger;
  QColor dangerText;  // red text on a page or card (4.5:1, where danger keeps 3:1)
  QColor warning;
  QColor success;
  QColor page;      // secondary pages
  QColor mainPage;  // the main screen
  QColor surface;   // cards, dialogs, bars
  QColor glyph;
  QColor link;
  QColor control;
  QColor controlEdge;
  QColor accentContainer;
  QColor dangerTint;
  QColor dangerEdge;
  QColor onDangerTint;
  QColor warningTint;
  QColor onWarningTint;
  QColor successTint;
  QColor onSuccessTint;  // glyphs on the success tint
  QColor tagFill;
  QColor tagInk;
  QColor noteFill;
  QColor noteEdge;
  QColor noteInk;

  static Palette lightTheme();
  static Palette darkTheme(const QWidget* context = nullptr);
  static Palette of(const QWidget* context);
};

}  // namespace style

// Shared button styles (style sheets, created once and shared).
const QString& elevatedBtnStyle();
const QString& ostrelPrimaryButtonStyle();  // the very same style as elevatedBtnStyle
const QString& ostrelSoftFilledButtonStyle();
// The primary button's shape in the danger colour: the confirm of a question
// that removes, deletes or erases something.
const QString& ostrelDestructiveButtonStyle();
const QString& outlinedBtnStyle();
const QString& secondaryScreenFooterElevatedStyle();  // = ostrelPrimaryButtonStyle
const QString& secondaryScreenFooterOutlinedStyle();  // = ostrelSoftFilledButtonStyle
// A thin vertical scroll bar without arrows, for lists that keep their width.
const QString& thinVerticalScrollBarStyle();
// Gives a scrolling view the kit's thin bars without arrows, both ways, in
// place of the platform's arrowed ones; what its bars already say stays.
void useThinScrollBars(QAbstractScrollArea* area);
// The height that shows the edit's text up to `maxLines` whole lines (at
// least one), so its bar appears only for text beyond them.
int plainTextHeightForLines(const QPlainTextEdit* edit, int maxLines);
// Gives a button one of the styles above (with its 42 px minimum height).
void applyButtonStyle(QAbstractButton* button, const QString& style);
// A push button with that text, one of the styles above and an object name.
QPushButton* styledButton(const QString& text, const QString& style, const QString& objectName);

// The outline of a text field: radius 6, a side of `color` and `width`.
struct OstrelOutlineBorder {
  QColor color = QColor::fromRgba(style::kHairline);
  qreal width = 1;
};
OstrelOutlineBorder ostrelOutlineBorder(QColor color = QColor::fromRgba(style::kHairline), qreal width = 1);

// Page backgrounds and card surfaces.
QColor ostrelScaffoldBackground(const QWidget* context);
QColor ostrelMainScreenBackground(const QWidget* context);
QColor ostrelMainScreenPaneSurface(const QWidget* context);

// The look of an item section card: a fill, radius 20 and an optional border.
struct CardDecoration {
  QColor fill;
  int radius = style::kDialogRadius;
  QColor border;  // invalid = no border
};
CardDecoration itemSectionCardDecoration(const QWidget* context);
// A surface around `child` in the section card look, clipped to its rounded
// shape. The shell takes the child.
QWidget* itemSectionCardShell(const QWidget* context, QWidget* child);

// Paints a widget's background in a plain colour.
void setBackground(QWidget* widget, const QColor& color);

// Tooltip placement for the controls of an item's fields.
struct TooltipPlacement {
  QPointF target;     // the centre of the control, in window coordinates
  QSizeF targetSize;  // the control's size
  QSizeF tooltipSize;
  QSizeF overlaySize;  // the window's
  qreal verticalOffset = 0;
  bool preferBelow = true;
};
// The usual placement: centred on the target, below it (or above when it
// does not fit there or prefers to), kept 10 px inside the window.
QPointF defaultTooltipPosition(const TooltipPlacement& placement);
// Right of the control and vertically centred on it when it fits 10 px
// inside the window, else the usual placement.
QPointF copyFieldTooltipPosition(const TooltipPlacement& placement);

}  // namespace ostrel
