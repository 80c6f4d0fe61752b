/*
 * Turns the light theme's fixed colours and the desktop's palette into inks, style sheets, fonts
 * and placements for the widgets. ColorScheme::of judges whether the page under a widget is dark;
 * Palette::of, themedInk and the background helpers build on that answer. Colours are resolved at
 * the moment of the call, so what was written into a label, sheet or card stays as it is until the
 * caller asks again. Button sheets are built once and returned by reference, while the light or
 * dark choice between them is made on each call. The later helpers measure text heights, wrap
 * cards and place tooltips.
 */
#include "app/ui/widgets/ostrel_styles.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ostrel {
namespace style {

// Replaces the alpha rather than multiplying it: a colour already at 50 % given 0.5 stays at 50 %.
QColor withOpacity(const QColor& color, qreal opacity) {
  QColor c = color;
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}

QColor withOpacity(QRgb color, qreal opacity) { return withOpacity(QColor::fromRgba(color), opacity); }

// Blends by the alpha of `top` and takes `below` as opaque, ignoring its alpha, so the result is
// opaque too. Black at 25 % over white gives 0 * 0.25 + 1 * 0.75 = 0.75 in each channel.
QColor shownOver(const QColor& top, const QColor& below) {
  const double a = top.alphaF();
  return QColor::fromRgbF(static_cast<float>(top.redF() * a + below.redF() * (1 - a)),
                          static_cast<float>(top.greenF() * a + below.greenF() * (1 - a)),
                          static_cast<float>(top.blueF() * a + below.blueF() * (1 - a)));
}

// The alpha is written as an integer from 0 to 255, as the channels are: 40 % opacity becomes 102.
QString qss(const QColor& c) {
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QString qss(QRgb color) { return qss(QColor::fromRgba(color)); }

// The ink is resolved for the context's theme now and frozen in the string, so a sheet made from
// it has to be rebuilt after a theme change.
QString qss(const QWidget* context, QRgb ink) { return qss(themedInk(context, QColor::fromRgba(ink))); }

QString thinVerticalScrollBarQss() {
  return QStringLiteral(
             "QScrollBar:vertical { width: 6px; background: transparent; margin: 0; }"
             "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
             "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
             "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
      .arg(qss(kScrollHandle));
}

QFont font(int pixelSize, int weight, qreal letterSpacing) {
  QFont f;
  f.setPixelSize(pixelSize);
  f.setWeight(static_cast<QFont::Weight>(weight));
  if (letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  return f;
}

// Wraps the text as a label would and, if it needs more than maxLines, returns the whole lines
// before the last one plus that last line elided. `kept`, if given, receives how many characters
// of the source remain visible. A maxLines of 0 still gives one elided line for text that isn't
// empty.
QString elidedToLines(const QString& text, const QFont& font, int width, int maxLines, int* kept) {
  QString laidOut = text;
  // QTextLayout handles a single paragraph, so breaks become line separators. The swap is one
  // character for one, which keeps line.textStart() valid as an index into `text`.
  laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(laidOut, font);
  QTextOption wrapping;
  wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(wrapping);
  layout.beginLayout();
  int lines = 0;
  int lastStart = 0;
  bool more = false;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width decides where this line ends, so it must be set before the next createLine asks
    // for the text after it.
    line.setLineWidth(width);
    // Getting one line beyond the limit is the proof that text is left over; lastStart still
    // points at the last line allowed.
    if (lines == maxLines) {
      more = true;
      break;
    }
    lastStart = line.textStart();
    ++lines;
  }
  layout.endLayout();
  if (!more) {
    if (kept) *kept = static_cast<int>(text.size());
    return text;
  }
  // Everything from the last line on is joined into one line for elidedText. The ellipsis appended
  // below makes the result end in one even when the rest, its breaks now spaces, fits the width.
  QString rest = text.mid(lastStart);
  rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
  const QString last = QFontMetrics(font).elidedText(rest + QChar(0x2026), Qt::ElideRight, width);
  // elidedText keeps a prefix and adds one ellipsis character.
  if (kept) *kept = lastStart + std::max<int>(0, static_cast<int>(last.size()) - 1);
  // With lastStart 40 and a last line of "some wor…" (9 characters), kept is 40 + 8 = 48.
  return text.left(lastStart) + last;
}

// The ink is chosen from the palettes of the label and its ancestors as they are now, so place the
// label on its page first and call again when the theme changes.
void applyText(QLabel* label, const QFont& f, const QColor& color) {
  label->setFont(f);
  QPalette p = label->palette();
  const QColor ink = themedInk(label, color);
  p.setColor(QPalette::WindowText, ink);
  p.setColor(QPalette::Text, ink);
  label->setPalette(p);
}

namespace {

// Used both as the dark palette's accent and as the test ink in ColorScheme::of, so a surface is
// judged by the accent that will be drawn on it.
constexpr QRgb kDarkAccent = 0xFF8AB0FF;

// Relative luminance as the WCAG defines it: each channel is made linear, then weighted. The
// weights add up to 1, so black gives 0 and white 1.
double luminanceOf(const QColor& c) {
  const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// `ink` (with its alpha) over the opaque `field`, as a contrast ratio.
double contrastOver(const QColor& ink, const QColor& field) {
  // A see-through ink reads fainter than its own RGB suggests, so it is blended with the field
  // before being measured.
  const double a = ink.alphaF();
  const QColor shown = QColor::fromRgbF(static_cast<float>(ink.redF() * a + field.redF() * (1 - a)),
                                        static_cast<float>(ink.greenF() * a + field.greenF() * (1 - a)),
                                        static_cast<float>(ink.blueF() * a + field.blueF() * (1 - a)));
  // The 0.05 keeps the division defined on black and bounds the ratio: black on white gives 1.05 /
  // 0.05 = 21. Dividing the larger by the smaller makes the result at least 1, whichever of the
  // two is lighter.
  const double x = luminanceOf(shown) + 0.05;
  const double y = luminanceOf(field) + 0.05;
  return x > y ? x / y : y / x;
}

// Replaces the application's placeholder ink in those colour groups where it reads below 4.5:1 on
// the group's own Base colour. Dark or light is judged by the application palette, not by a
// widget's page.
void mendPlaceholders() {
  QPalette palette = QApplication::palette();
  const QColor hint =
      palette.color(QPalette::Window).lightness() < 128 ? Palette::darkTheme().muted : QColor::fromRgba(kHintInk);
  bool changed = false;
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    // The light hint ink reads 4.3:1 on white: it is the design's own, and
    // kept once set.
    const QColor placeholder = palette.color(group, QPalette::PlaceholderText);
    if (placeholder == hint || contrastOver(placeholder, palette.color(group, QPalette::Base)) >= 4.5) continue;
    palette.setColor(group, QPalette::PlaceholderText, hint);
    changed = true;
  }
  // Setting the palette raises ApplicationPaletteChange, which PlaceholderWatch answers by calling
  // this again. The test for `hint` above and this flag end that loop, even where the hint itself
  // stays below 4.5:1.
  if (changed) QApplication::setPalette(palette);
}

// Repeats the mending whenever the application palette changes, since a new desktop theme brings
// its own placeholder ink. Events are passed on, not consumed.
class PlaceholderWatch : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A filter on the application object sees the events of other objects too; the first test
    // limits the work to the application's own.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) mendPlaceholders();
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

// Does nothing until the application object exists. Later calls install no second filter, but they
// do check the palette again.
void keepPlaceholdersReadable() {
  if (qApp == nullptr) return;
  // The watch is a child of the application and dies with it; the QPointer then turns null, so a
  // new application object gets a new watch.
  static QPointer<PlaceholderWatch> watch;
  if (!watch) {
    watch = new PlaceholderWatch(qApp);
    qApp->installEventFilter(watch);
  }
  // The filter catches only later changes, so the current palette is mended here.
  mendPlaceholders();
}

// Sets the text ink exactly as given, without themedInk, and takes the hint from the theme of the
// field's page. The Disabled group is left alone, so a disabled field keeps the inks it had.
void setFieldInks(QWidget* field, const QColor& text) {
  QPalette palette = field->palette();
  const QColor hint = Palette::of(field).muted;
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Text, text);
    palette.setColor(group, QPalette::PlaceholderText, hint);
  }
  field->setPalette(palette);
}

QColor themedInk(const QWidget* context, const QColor& color) {
  if (!ColorScheme::of(context).dark) return color;
  // The light theme's inks are the roles' light values: on a dark page the
  // role's dark value is drawn (navy on dark grey would not read).
  const Palette dark = Palette::darkTheme(context);
  // The match is on the exact RGBA value. A constant whose alpha was changed, as by withOpacity,
  // reaches the default and comes back unchanged, so map the ink first and fade it afterwards.
  switch (color.rgba()) {
    case kTitleInk:
      return dark.title;
    case kText:
      return dark.text;
    case kBodyInk:
      return dark.body;
    case kHintInk:
      return dark.muted;
    // The status colours are the light theme's too: the dark ones keep 3:1.
    case kDanger:
    case kErrorRed:
      return dark.danger;
    case kWarning:
      return dark.warning;
    case kSuccess:
      return dark.success;
    case kGlyph:
      return dark.glyph;
    case kLink:
      return dark.link;
    case kControl:
      return dark.control;
    case kControlEdge:
      return dark.controlEdge;
    case kAccentContainer:
      return dark.accentContainer;
    case kDangerTint:
      return dark.dangerTint;
    case kDangerEdge:
      return dark.dangerEdge;
    case kOnDangerTint:
      return dark.onDangerTint;
    case kWarningTint:
      return dark.warningTint;
    case kOnWarningTint:
      return dark.onWarningTint;
    case kSuccessTint:
      return dark.successTint;
    case kTagFill:
      return dark.tagFill;
    case kTagInk:
      return dark.tagInk;
    case kNoteFill:
      return dark.noteFill;
    case kNoteEdge:
      return dark.noteEdge;
    case kNoteInk:
      return dark.noteInk;
    case kHairline:
      return dark.hairline;
    default:
      return color;
  }
}

// On a light page the accent is returned without measuring. On a dark one it has to reach `floor`
// against the background, which is taken as opaque; otherwise the title ink stands in, itself
// unmeasured.
QColor accentInkOn(const QWidget* context, const QColor& background, double floor) {
  const Palette inks = Palette::of(context);
  if (!inks.dark || contrastOver(inks.accent, background) >= floor) return inks.accent;
  return inks.title;
}

ColorScheme ColorScheme::of(const QWidget* context) {
  // A style sheet's "background: transparent" makes the widget's own window
  // colour transparent black: the page it stands on is the first ancestor
  // with a colour of its own.
  const QWidget* page = context;
  while (page != nullptr && page->palette().color(QPalette::Window).alpha() == 0) page = page->parentWidget();
  // If no ancestor has a window colour of its own, the context's palette is used, and without a
  // context the application's default one.
  const QPalette palette = page != nullptr ? page->palette() : context != nullptr ? context->palette() : QPalette();
  ColorScheme scheme;
  // Lightness runs from 0 to 255, so the split lies at the middle: a window of #3D3D3D has 61 and
  // counts as dark.
  scheme.dark = palette.color(QPalette::Window).lightness() < 128;
  scheme.surface = palette.color(QPalette::Window);
  scheme.onSurface = palette.color(QPalette::WindowText);
  scheme.outline = palette.color(QPalette::Mid);
  // A desktop's alternate rows stand for the highest container while they
  // stay a dark surface: qt6ct's "darker" makes them mid grey (#5C5B5A),
  // where the dark accent reads 3.1:1 and the light one 2.3:1; the window
  // colour stands in there.
  const QColor alternate = palette.color(QPalette::AlternateBase);
  // A light scheme takes the alternate colour without the contrast test, which concerns the dark
  // accent only.
  scheme.surfaceContainerHigh =
      !scheme.dark || contrastOver(QColor::fromRgba(kDarkAccent), alternate) >= 4.5 ? alternate : scheme.surface;
  scheme.card = palette.color(QPalette::Base);
  return scheme;
}

// Needs no context, as its roles are fixed colours; the dark theme takes its surfaces from the
// desktop.
Palette Palette::lightTheme() {
  Palette p;
  p.title = QColor::fromRgba(kTitleInk);
  p.text = QColor::fromRgba(kText);
  p.body = QColor::fromRgba(kBodyInk);
  p.muted = QColor::fromRgba(kHintInk);
  p.hairline = QColor::fromRgba(kHairline);
  // The first byte is the alpha: 0x0A is 10 of 255, about 4 %, so the hover is a faint veil over
  // whatever lies under it.
  p.hover = QColor::fromRgba(0x0A222127);
  p.accent = QColor::fromRgba(kAccent);
  p.accentTint = QColor::fromRgba(kAccentTint);
  p.onAccentTint = QColor::fromRgba(kAccent);
  p.onAccent = QColor(Qt::white);
  p.danger = QColor::fromRgba(kDanger);
  p.dangerText = QColor::fromRgba(0xFFC62828);
  p.warning = QColor::fromRgba(kWarning);
  p.success = QColor::fromRgba(kSuccess);
  p.page = QColor::fromRgba(kSecondaryPageBackground);
  p.mainPage = QColor::fromRgba(kMainScreenBackground);
  p.surface = QColor::fromRgba(kSurface);
  p.glyph = QColor::fromRgba(kGlyph);
  p.link = QColor::fromRgba(kLink);
  p.control = QColor::fromRgba(kControl);
  p.controlEdge = QColor::fromRgba(kControlEdge);
  p.accentContainer = QColor::fromRgba(kAccentContainer);
  p.dangerTint = QColor::fromRgba(kDangerTint);
  p.dangerEdge = QColor::fromRgba(kDangerEdge);
  p.onDangerTint = QColor::fromRgba(kOnDangerTint);
  p.warningTint = QColor::fromRgba(kWarningTint);
  p.onWarningTint = QColor::fromRgba(kOnWarningTint);
  p.successTint = QColor::fromRgba(kSuccessTint);
  p.onSuccessTint = QColor::fromRgba(kSuccess);
  p.tagFill = QColor::fromRgba(kTagFill);
  p.tagInk = QColor::fromRgba(kTagInk);
  p.noteFill = QColor::fromRgba(kNoteFill);
  p.noteEdge = QColor::fromRgba(kNoteEdge);
  p.noteInk = QColor::fromRgba(kNoteInk);
  return p;
}

// Returns the dark inks even when the context's page is light. In that case page, mainPage and
// surface fall back to fixed dark greys, so the inks still have a dark ground to match.
Palette Palette::darkTheme(const QWidget* context) {
  const ColorScheme scheme = ColorScheme::of(context);
  Palette p;
  p.dark = true;
  p.title = QColor::fromRgba(0xFFE6E8FF);
  p.text = QColor::fromRgba(0xFFECECF1);
  // White at 0xDE, 222 of 255 or about 87 %; the muted ink below uses 0x99, 60 %. Being
  // see-through, both take on some of the surface under them, which contrastOver allows for.
  p.body = QColor::fromRgba(0xDEFFFFFF);
  p.muted = QColor::fromRgba(0x99FFFFFF);
  p.hairline = QColor::fromRgba(kWhite12);
  p.hover = QColor::fromRgba(0x14FFFFFF);
  p.accent = QColor::fromRgba(kDarkAccent);
  // The RGB of kDarkAccent written out again at 20 % (0x33 is 51 of 255); change the two together.
  p.accentTint = QColor::fromRgba(0x338AB0FF);
  // Lighter than the accent, on a fainter tint than the icon chips': the
  // accent on its 20 % tint reads 3.5:1 over a grey desktop card (#3D3D3D).
  p.onAccentTint = QColor::fromRgba(0xFFB8CEFF);
  p.onAccent = QColor::fromRgba(0xFF0B1533);
  p.danger = QColor::fromRgba(0xFFEF6B68);
  p.dangerText = QColor::fromRgba(0xFFF28B82);
  p.warning = QColor::fromRgba(0xFFFFB74D);
  p.success = QColor::fromRgba(0xFF81C784);
  // The surfaces are the desktop's own, as the page backgrounds already are.
  p.page = scheme.dark ? scheme.surface : QColor::fromRgba(0xFF1E1F24);
  p.mainPage = scheme.dark ? scheme.surfaceContainerHigh : QColor::fromRgba(0xFF26272D);
  p.surface = scheme.dark ? scheme.card : QColor::fromRgba(0xFF2B2C33);
  // 4.5:1 on a hovered row of a grey desktop card (#3D3D3D) too.
  p.glyph = QColor::fromRgba(0xFFBDC0C7);
  p.link = QColor::fromRgba(0xFF8AB4F8);
  p.control = QColor::fromRgba(0xFF383940);
  p.controlEdge = QColor::fromRgba(0xFF5F6368);
  p.accentContainer = QColor::fromRgba(0xFF2F4678);
  // Tints stay see-through: the page under them keeps its own darkness.
  p.dangerTint = QColor::fromRgba(0x33EF6B68);
  p.dangerEdge = QColor::fromRgba(0x80EF6B68);
  p.onDangerTint = QColor::fromRgba(0xFFFFB4AB);
  p.warningTint = QColor::fromRgba(0x33FFB74D);
  p.onWarningTint = QColor::fromRgba(0xFFFFCC80);
  p.successTint = QColor::fromRgba(0x3381C784);
  p.onSuccessTint = QColor::fromRgba(0xFFA5D6A7);
  p.tagFill = QColor::fromRgba(0xFF3D4220);
  p.tagInk = QColor::fromRgba(0xFFD4EC8E);
  p.noteFill = QColor::fromRgba(0xFF3A3322);
  p.noteEdge = QColor::fromRgba(0xFF6E5C2C);
  p.noteInk = QColor::fromRgba(0xFFFFE08A);
  return p;
}

// Built anew from the widget's current page on each call, so a theme change shows in the next
// call. Keep the result in a local when several roles are needed.
Palette Palette::of(const QWidget* context) {
  return ColorScheme::of(context).dark ? darkTheme(context) : lightTheme();
}

}  // namespace style

namespace {

// The arguments are declarations, and `normal` must end in a semicolon because the shared shape
// follows it. The order of the rules matters: at equal weight the later one wins, so pressed beats
// hover while the pointer is over the button, and disabled comes last.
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
  // Built on the first call and kept, so the returned reference stays valid. darker(106) divides
  // the colour's brightness by 1.06, about 6 % dimmer for hover; 112 gives about 11 % for pressed.
  static const QString sheet = buttonSheet(
      QStringLiteral("background-color: %1; color: white; border: none;").arg(qss(kAccent)),
      QStringLiteral("background-color: %1;").arg(qss(QColor::fromRgba(kAccent).darker(106))),
      QStringLiteral("background-color: %1;").arg(qss(QColor::fromRgba(kAccent).darker(112))),
      QStringLiteral("background-color: %1; color: %2;").arg(qss(withOpacity(kAccent, 0.4)), qss(kWhite70)));
  return sheet;
}

const QString& ostrelPrimaryButtonStyle() { return elevatedBtnStyle(); }

const QString& ostrelDestructiveButtonStyle() {
  using namespace style;
  // The red goes in directly, not through themedInk, so the button looks the same on light and
  // dark desktops.
  const QColor danger = QColor::fromRgba(kErrorRed);
  static const QString sheet = buttonSheet(
      QStringLiteral("background-color: %1; color: white; border: none;").arg(qss(danger)),
      QStringLiteral("background-color: %1;").arg(qss(danger.darker(106))),
      QStringLiteral("background-color: %1;").arg(qss(danger.darker(112))),
      QStringLiteral("background-color: %1; color: %2;").arg(qss(withOpacity(kErrorRed, 0.4)), qss(kWhite70)));
  return sheet;
}

// The soft and outlined buttons draw their text in the accent: on a dark
// desktop that is the dark palette's accent, which reads on a dark page.
const QString& ostrelSoftFilledButtonStyle() {
  using namespace style;
  // Ink and accent are separate parameters because the dark theme writes in a lighter blue than
  // the accent that tints its hover and pressed fills.
  const auto sheet = [](const QColor& ink, const QColor& accent, const QColor& tint) {
    return buttonSheet(QStringLiteral("background-color: %1; color: %2; border: none;").arg(qss(tint), qss(ink)),
                       QStringLiteral("background-color: %1;").arg(qss(withOpacity(accent, 0.16))),
                       QStringLiteral("background-color: %1;").arg(qss(withOpacity(accent, 0.22))),
                       QStringLiteral("background-color: %1; color: %2;")
                           .arg(qss(withOpacity(accent, 0.05)), qss(withOpacity(ink, 0.38))));
  };
  static const QString light =
      sheet(QColor::fromRgba(kAccent), QColor::fromRgba(kAccent), QColor::fromRgba(kAccentTint));
  static const QString dark = sheet(Palette::darkTheme().onAccentTint, Palette::darkTheme().accent,
                                    withOpacity(Palette::darkTheme().accent, 0.15));
  // Both sheets are ready after the first call; the choice follows the application's palette, not
  // the page of a particular button. A button that already has a sheet keeps it until it is given
  // another.
  return Palette::of(nullptr).dark ? dark : light;
}

const QString& outlinedBtnStyle() {
  using namespace style;
  // A style-sheet border is drawn inside the button's edge.
  const auto sheet = [](const QColor& accent) {
    // The single argument fills both places of %1, text and border. Hover and pressed change only
    // the fill and leave the rest to the first rule.
    return buttonSheet(
        QStringLiteral("background-color: transparent; color: %1; border: 1px solid %1;").arg(qss(accent)),
        QStringLiteral("background-color: %1;").arg(qss(withOpacity(accent, 0.08))),
        QStringLiteral("background-color: %1;").arg(qss(withOpacity(accent, 0.12))),
        QStringLiteral("color: %1; border-color: %1;").arg(qss(withOpacity(accent, 0.38))));
  };
  static const QString light = sheet(QColor::fromRgba(kAccent));
  static const QString dark = sheet(Palette::darkTheme().accent);
  return Palette::of(nullptr).dark ? dark : light;
}

const QString& thinVerticalScrollBarStyle() {
  static const QString sheet = style::thinVerticalScrollBarQss();
  return sheet;
}

// Gives the outer height at which the edit shows up to maxLines lines of its present text. Where
// lines wrap, the count depends on the current width, so ask again after a resize.
int plainTextHeightForLines(const QPlainTextEdit* edit, int maxLines) {
  // The lines' own laid-out heights, not the font's line spacing, which can
  // fall short of them: the bar then showed for the last whole line.
  const QAbstractTextDocumentLayout* layout = edit->document()->documentLayout();
  const qreal lineHeight = QFontMetricsF(edit->font()).height();
  qreal height = 0;
  int lines = 0;
  for (QTextBlock block = edit->document()->begin(); block.isValid() && lines < maxLines; block = block.next()) {
    // A block without laid-out lines reports 0; it is counted as one line of the font's height so
    // that it still takes up room.
    const int count = block.layout() != nullptr ? block.layout()->lineCount() : 0;
    if (count == 0) {
      height += lineHeight;
      ++lines;
      continue;
    }
    const int taken = std::min(count, maxLines - lines);
    // A block cut by the limit adds its share of the height: with 5 lines in 100 px and 2 still
    // allowed, 100 * 2 / 5 = 40 px.
    height += layout->blockBoundingRect(block).height() * taken / count;
    lines += taken;
  }
  // Reached with a maxLines of 0 or less: the edit still gets the height of one line.
  if (lines == 0) height = lineHeight;
  // The edit keeps its document margin above and below and one pixel more
  // before it counts a line as whole.
  const qreal margin = edit->document()->documentMargin();
  const QMargins chrome = edit->contentsMargins();
  // Rounded up, since losing a fraction of a pixel would make the last line count as cut: 57.6 of
  // text with a margin of 4 gives 57.6 + 8 + 1 = 66.6, so 67, before frame and contents margins.
  return static_cast<int>(std::ceil(height + 2 * margin + 1)) + 2 * edit->frameWidth() + chrome.top() + chrome.bottom();
}

void useThinScrollBars(QAbstractScrollArea* area) {
  static const QString horizontal =
      QStringLiteral(
          "QScrollBar:horizontal { height: 6px; background: transparent; margin: 0; }"
          "QScrollBar::handle:horizontal { background: %1; border-radius: 3px; min-width: 24px; }"
          "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
          "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }")
          .arg(style::qss(style::kScrollHandle));
  // A bar styled by its view (a wider grip, a gap) keeps its own sheet.
  QScrollBar* down = area->verticalScrollBar();
  // Each bar is tested for itself, so a view may style one and get the thin look on the other. The
  // test also makes a second call on the same area change nothing.
  if (down->styleSheet().isEmpty()) down->setStyleSheet(thinVerticalScrollBarStyle());
  QScrollBar* across = area->horizontalScrollBar();
  if (across->styleSheet().isEmpty()) across->setStyleSheet(horizontal);
}

const QString& secondaryScreenFooterElevatedStyle() { return ostrelPrimaryButtonStyle(); }
const QString& secondaryScreenFooterOutlinedStyle() { return ostrelSoftFilledButtonStyle(); }

// Replaces a sheet the button had before; it isn't merged with it.
void applyButtonStyle(QAbstractButton* button, const QString& sheet) {
  button->setStyleSheet(sheet);
  button->setMinimumHeight(style::kButtonMinHeight);
  button->setCursor(Qt::PointingHandCursor);
}

// The button has no parent yet: the caller has to put it into a layout or give it a parent, or
// else delete it.
QPushButton* styledButton(const QString& text, const QString& sheet, const QString& objectName) {
  auto* button = new QPushButton(text);
  button->setObjectName(objectName);
  applyButtonStyle(button, sheet);
  return button;
}

OstrelOutlineBorder ostrelOutlineBorder(QColor color, qreal width) { return OstrelOutlineBorder{color, width}; }

// Matches Palette::of(context).page in both themes; keep the two in step when one changes.
QColor ostrelScaffoldBackground(const QWidget* context) {
  const auto scheme = style::ColorScheme::of(context);
  return scheme.dark ? scheme.surface : QColor::fromRgba(style::kSecondaryPageBackground);
}

QColor ostrelMainScreenBackground(const QWidget* context) {
  const auto scheme = style::ColorScheme::of(context);
  return scheme.dark ? scheme.surfaceContainerHigh : QColor::fromRgba(style::kMainScreenBackground);
}

// On a dark desktop the pane takes the window colour, not the card colour of Palette::surface. It
// stands out from the main screen only while surfaceContainerHigh has not fallen back to that same
// window colour.
QColor ostrelMainScreenPaneSurface(const QWidget* context) {
  const auto scheme = style::ColorScheme::of(context);
  return scheme.dark ? scheme.surface : QColor::fromRgba(style::kSurface);
}

CardDecoration itemSectionCardDecoration(const QWidget* context) {
  const auto scheme = style::ColorScheme::of(context);
  // Only the dark card has an outline. The invalid QColor of the light one is what CardShell reads
  // as no border.
  if (scheme.dark) return {scheme.card, style::kDialogRadius, QColor::fromRgba(style::kWhite12)};
  return {QColor::fromRgba(style::kSurface), style::kDialogRadius, QColor()};
}

namespace {

// A rounded panel that paints the decoration it was built with. The colours are not looked up
// again, so a theme change needs a new shell.
class CardShell : public QWidget {
 public:
  explicit CardShell(CardDecoration decoration) : decoration_(std::move(decoration)) {
    setObjectName("itemSectionCardShell");
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    // Children never paint over the rounded corners.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), decoration_.radius, decoration_.radius);
    // The mask is in the widget's pixels and has to be cut anew at each size. It clips whole
    // pixels, so the smooth edge comes from the antialiased painting, not from here.
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
    QWidget::resizeEvent(event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(decoration_.border.isValid() ? QPen(decoration_.border, 1) : Qt::NoPen);
    p.setBrush(decoration_.fill);
    // Moving in by half a pixel puts the middle of the 1 px pen on pixel centres, so the outline
    // stays sharp and inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), decoration_.radius, decoration_.radius);
  }

 private:
  CardDecoration decoration_;
};

}  // namespace

// The layout makes the shell the child's parent, while the shell itself is returned without one,
// for the caller to place. `context` serves only to pick the colours.
QWidget* itemSectionCardShell(const QWidget* context, QWidget* child) {
  auto* shell = new CardShell(itemSectionCardDecoration(context));
  auto* layout = new QVBoxLayout(shell);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(child);
  return shell;
}

// A plain child widget does not paint its Window colour unless auto-fill is on. ColorScheme::of
// reads the same colour, so this also decides whether the widget, and children inheriting its
// palette, count as dark.
void setBackground(QWidget* widget, const QColor& color) {
  widget->setAutoFillBackground(true);
  QPalette p = widget->palette();
  p.setColor(QPalette::Window, color);
  widget->setPalette(p);
}

namespace {
constexpr qreal kTooltipMargin = 10;
constexpr qreal kTooltipGap = 8;

// Clamping that stays defined when the range is empty (the lower end wins).
qreal clampTo(qreal value, qreal low, qreal high) { return std::max(low, std::min(value, high)); }
}  // namespace

QPointF defaultTooltipPosition(const TooltipPlacement& p) {
  const QSizeF& size = p.overlaySize;
  const QSizeF& child = p.tooltipSize;
  const bool fitsBelow = p.target.y() + p.verticalOffset + child.height() <= size.height() - kTooltipMargin;
  const bool fitsAbove = p.target.y() - p.verticalOffset - child.height() >= kTooltipMargin;
  // If both sides fit, or neither does, the preference decides; otherwise the side that fits. In
  // an overlay 600 high with the target at 580, offset 24 and height 32, below would end at 636,
  // past 590, and above starts at 524, so it goes above at y = 524.
  const bool below = fitsAbove == fitsBelow ? p.preferBelow : fitsBelow;
  const qreal y = below ? std::min(p.target.y() + p.verticalOffset, size.height() - kTooltipMargin)
                        : std::max(p.target.y() - p.verticalOffset - child.height(), kTooltipMargin);
  qreal x;
  // Too wide to keep both margins, the tooltip is centred and may come closer to the edges than
  // the margin, or pass them equally.
  if (size.width() - kTooltipMargin * 2 < child.width()) {
    x = (size.width() - child.width()) / 2;
  } else {
    const qreal targetX = clampTo(p.target.x(), kTooltipMargin, size.width() - kTooltipMargin);
    // The nearest a centre may come to either side. With a width of 400 and a tooltip of 100 it is
    // 60: a target at 30 gives x = 10, one at 380 gives 290, and one at 200 is centred at 150.
    const qreal edge = child.width() / 2 + kTooltipMargin;
    if (targetX < edge) {
      x = kTooltipMargin;
    } else if (targetX > size.width() - edge) {
      x = size.width() - kTooltipMargin - child.width();
    } else {
      x = targetX - child.width() / 2;
    }
  }
  return {x, y};
}

// Puts the tooltip to the right of the target, centred on its height; `target` is the target's
// middle, hence the half width added. A target at 200, 40 wide, gives 200 + 20 + 8 = 228.
QPointF copyFieldTooltipPosition(const TooltipPlacement& p) {
  qreal x = p.target.x() + p.targetSize.width() / 2 + kTooltipGap;
  // Without room on the right it goes above or below instead: in an overlay 400 wide, x = 228 with
  // a tooltip of 100 ends at 328 and stays, while one of 300 would end at 528, past 390.
  if (x + p.tooltipSize.width() > p.overlaySize.width() - kTooltipMargin) return defaultTooltipPosition(p);
  // The test above has already kept the right margin, so only the left limit can still move x.
  x = clampTo(x, kTooltipMargin, p.overlaySize.width() - p.tooltipSize.width() - kTooltipMargin);
  // For a tooltip taller than the overlay less its margins the range is empty and the top margin
  // wins, so its beginning stays in view.
  const qreal y = clampTo(p.target.y() - p.tooltipSize.height() / 2, kTooltipMargin,
                          p.overlaySize.height() - p.tooltipSize.height() - kTooltipMargin);
  return {x, y};
}

}  // namespace ostrel
