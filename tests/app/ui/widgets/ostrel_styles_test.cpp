/*
 * Checks the look and layout rules of dialogs, buttons, text fields and tooltips. Appearance is
 * read from grabbed pixels and compared with a computed colour or a brightness limit, while layout
 * is read from margins, positions and named child widgets. The button test goes through the
 * helpers that render on a white canvas and blend a translucent colour over white. The tooltip
 * tests need no widgets, since placement is computed from plain sizes and points.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"

namespace ostrel {
namespace {

// What a user would see of a widget: it rendered alone on white.
QImage renderOnWhite(QWidget* widget) {
  QWidget canvas;
  canvas.setAutoFillBackground(true);
  setBackground(&canvas, Qt::white);
  auto* layout = new QVBoxLayout(&canvas);
  layout->setContentsMargins(10, 10, 10, 10);
  widget->setParent(&canvas);
  layout->addWidget(widget);
  // The 200 x 60 floor keeps the grab large enough for fixed sampling points even when the widget
  // itself is small.
  canvas.resize(canvas.sizeHint().expandedTo(QSize(200, 60)));
  canvas.show();
  QImage image = canvas.grab().toImage();
  // Detaching has to come before the canvas goes out of scope: a QWidget deletes its children, and
  // the caller still reads the widget after this returns.
  widget->setParent(nullptr);
  return image;
}

// Compares channel by channel, leaving alpha out; the tolerance absorbs rounding from blending and
// painting.
void expectColorNear(QColor actual, QColor expected, int tolerance = 3) {
  EXPECT_NEAR(actual.red(), expected.red(), tolerance) << actual.name(QColor::HexArgb).toStdString();
  EXPECT_NEAR(actual.green(), expected.green(), tolerance) << actual.name(QColor::HexArgb).toStdString();
  EXPECT_NEAR(actual.blue(), expected.blue(), tolerance) << actual.name(QColor::HexArgb).toStdString();
}

// `color` at its alpha over white.
QColor overWhite(QColor color) {
  // Equals alpha * c + (1 - alpha) * 255. At alpha 0.4 a channel of 0 becomes 255 - 0.4 * 255 =
  // 153, and a channel of 255 stays 255.
  const auto mix = [&](int c) { return static_cast<int>(std::lround(255 - color.alphaF() * (255 - c))); };
  return QColor(mix(color.red()), mix(color.green()), mix(color.blue()));
}

TEST(OstrelAlertDialogTest, TitleAreaOnlyWhenATitleIsGiven) {
  struct Case {
    QString titleText;
    bool titleView;
    bool expectTitle;
  };
  for (const Case& c : {Case{"", false, false}, Case{"Delete item?", false, true}, Case{"", true, true}}) {
    OstrelAlertDialog::Params params;
    params.titleText = c.titleText;
    if (c.titleView) params.title = new QLabel("custom");
    params.content = new QLabel("body");
    OstrelAlertDialog dialog(params);
    // The flag and the widget tree are checked together, so hasTitle() cannot drift from whether
    // the area was really built.
    EXPECT_EQ(dialog.hasTitle(), c.expectTitle);
    EXPECT_EQ(dialog.findChild<QWidget*>("ostrelDialogTitleArea") != nullptr, c.expectTitle);
  }
}

TEST(OstrelAlertDialogTest, OwnContentPaddingReplacesOnlyThatPadding) {
  OstrelAlertDialog::Params params;
  params.titleText = "Title";
  params.content = new QLabel("body");
  params.contentPadding = QMargins(20, 8, 20, 0);
  params.actions = {new QPushButton("OK")};
  OstrelAlertDialog dialog(params);
  dialog.show();
  auto* content = dialog.findChild<QWidget*>("ostrelDialogContentArea");
  auto* title = dialog.findChild<QWidget*>("ostrelDialogTitleArea");
  auto* actions = dialog.findChild<QWidget*>("ostrelDialogActions");
  // Only the content margins come from the params; the title and action margins below are the
  // style's own and must not move with them.
  EXPECT_EQ(content->layout()->contentsMargins(), QMargins(20, 8, 20, 0));
  EXPECT_EQ(title->layout()->contentsMargins(), QMargins(20, 20, 20, 0));
  EXPECT_EQ(actions->layout()->contentsMargins(), QMargins(20, 8, 20, 16));
}

TEST(OstrelAlertDialogTest, SurfaceAndBorderFollowTheTheme) {
  struct Case {
    bool dark;
    QColor surface;
    QColor border;
  };
  const QColor darkSurface(0x2B, 0x2B, 0x30);
  // fromRgba takes alpha in the top byte, so the borders are 0x1A (26/255, about 10 %) of a dark
  // blue and 0x1F (31/255, about 12 %) of white.
  for (const Case& c :
       {Case{false, Qt::white, QColor::fromRgba(0x1A112A57)}, Case{true, darkSurface, QColor::fromRgba(0x1FFFFFFF)}}) {
    OstrelAlertDialog::Params params;
    params.titleText = "Title";
    params.content = new QLabel("body");
    OstrelAlertDialog dialog(params);
    // The palette changes after construction, so surface and border must follow the dialog's
    // current palette, not one remembered from when it was built.
    if (c.dark) {
      QPalette palette;
      palette.setColor(QPalette::Window, darkSurface);
      palette.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
      dialog.setPalette(palette);
    }
    EXPECT_EQ(OstrelDialogStyle::surface(&dialog), c.surface);
    EXPECT_EQ(OstrelDialogStyle::border(&dialog).rgba(), c.border.rgba());
    dialog.resize(300, 200);
    const QImage image = dialog.grab().toImage();
    expectColorNear(image.pixelColor(150, 100), c.surface, 2);
  }
}

TEST(OstrelDialogStyleTest, ActionRowPutsTheDismissiveButtonLeftAtEqualWidth) {
  auto* cancel = new QPushButton("Cancel");
  auto* confirm = new QPushButton("Delete everything now");
  // The confirming button is passed first yet must end up on the right.
  std::unique_ptr<QWidget> row(OstrelDialogStyle::actionRow(confirm, cancel));
  row->resize(412, 42);
  row->show();
  EXPECT_LT(cancel->x(), confirm->x());
  EXPECT_EQ(cancel->width(), confirm->width());
  EXPECT_EQ(confirm->x() - (cancel->x() + cancel->width()), 12);
  // The 412 px row less the 12 px gap leaves 400, so 200 for each button; the much longer confirm
  // label must not take a larger share.
  EXPECT_EQ(cancel->width(), 200);
}

TEST(ButtonStyleTest, DisabledPrimaryButtonShowsFadedAccentAndDimmedText) {
  auto* button = new QPushButton("Continue");
  applyButtonStyle(button, ostrelPrimaryButtonStyle());
  button->setEnabled(false);
  button->setFixedSize(160, 42);
  const QImage image = renderOnWhite(button);
  EXPECT_GE(button->height(), style::kButtonMinHeight);
  const QColor background = overWhite(style::withOpacity(style::kAccent, 0.4));
  expectColorNear(image.pixelColor(10 + 6, 10 + 21), background);
  // The text: white at 70 % over that background, never full white.
  int brightest = 0;
  // Antialiased glyph edges mix with the background, so the maximum over the label's area finds a
  // solid stroke, which carries the text's real colour.
  for (int x = 10 + 30; x < 10 + 130; ++x)
    for (int y = 10 + 10; y < 10 + 32; ++y) brightest = std::max(brightest, image.pixelColor(x, y).red());
  // A background red of 150, for example, gives 178.5 + 45 = 223.5, cut to 223.
  const int textRed = static_cast<int>(0.7 * 255 + 0.3 * background.red());
  EXPECT_NEAR(brightest, textRed, 6);
}

TEST(ButtonStyleTest, SharedStylesAreTheSameObjects) {
  // Addresses are compared, not contents: the accessors must return references to one shared
  // object, and an equal copy would fail.
  EXPECT_EQ(&ostrelPrimaryButtonStyle(), &elevatedBtnStyle());
  EXPECT_EQ(&secondaryScreenFooterElevatedStyle(), &ostrelPrimaryButtonStyle());
  EXPECT_EQ(&secondaryScreenFooterOutlinedStyle(), &ostrelSoftFilledButtonStyle());
}

TEST(OstrelTextFieldTest, OutlineIsAccentWhileFocusedAndHairlineOtherwise) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* focused = new OstrelTextField({.labelText = "Name", .hintText = "Your name"});
  auto* idle = new OstrelTextField({.labelText = "Name"});
  auto* disabled = new OstrelTextField({.labelText = "Name"});
  disabled->setEnabled(false);
  layout->addWidget(focused);
  layout->addWidget(idle);
  layout->addWidget(disabled);
  window.resize(300, 200);
  window.show();
  window.activateWindow();
  focused->edit()->setFocus();
  // Focus arrives only once the window is active, which may take some event loop turns; the edge
  // colours mean nothing before that.
  ASSERT_TRUE(testing::waitUntil([&] { return focused->edit()->hasFocus(); }));
  const auto leftEdge = [](OstrelTextField* field) {
    const QImage image = field->grab().toImage();
    return image.pixelColor(0, image.height() / 2 + 3);
  };
  // Red alone tells the two outlines apart, being low in the accent and close to white in the
  // hairline.
  EXPECT_LT(leftEdge(focused).red(), 200);  // the accent's strong blue
  EXPECT_GT(leftEdge(idle).red(), 215);     // the faint hairline
  EXPECT_GT(leftEdge(disabled).red(), 215);
  EXPECT_TRUE(focused->labelFloats());
  EXPECT_FALSE(idle->labelFloats());
  EXPECT_EQ(focused->edit()->placeholderText(), "Your name");
  // While the label does not float, it stands in the field as the placeholder; the hint takes that
  // place only after the label has moved up.
  EXPECT_EQ(idle->edit()->placeholderText(), "Name");
  testing::saveScreenshot(&window, "text_fields");
}

TEST(TooltipPlacementTest, CopyTooltipGoesRightOfTheControlWhenItFits) {
  struct Case {
    const char* name;
    QPointF target;
    QPointF expected;
  };
  // A 1000 x 600 window, a 32 px button, an 80 x 24 tooltip, offset 24 below.
  const Case cases[] = {
      {"200 px from the right edge: to the right, centred", {1000 - 200 - 16, 300}, {1000 - 200 + 8, 288}},
      {"50 px from the right edge: the usual rule, below", {1000 - 50 - 16, 300}, {934 - 40, 324}},
      {"near the top: never above 10 px", {300, 5}, {324, 10}},
      {"near the bottom: at least 10 px above it", {300, 595}, {324, 566}},
  };
  for (const Case& c : cases) {
    // The target is the control's centre. In the first case it is x = 784, so the right edge is
    // 800 and the tooltip starts 8 px on, at 808, with y = 300 - 12 = 288. In the second, 950 + 8
    // + 80 = 1038 passes the window's 1000, so it goes below, centred at 934 - 40 = 894. The last
    // two clamp y: -7 becomes 10, and 583 becomes 600 - 10 - 24 = 566.
    TooltipPlacement placement{c.target, {32, 32}, {80, 24}, {1000, 600}, 24, true};
    EXPECT_EQ(copyFieldTooltipPosition(placement), c.expected) << c.name;
  }
}

TEST(TooltipPlacementTest, UsualRuleGoesAboveWhenBelowDoesNotFit) {
  TooltipPlacement placement{{500, 590}, {32, 32}, {80, 24}, {1000, 600}, 24, true};
  // Below would end at 590 + 24 + 24 = 638, past the 600 px window, so the tooltip's bottom sits
  // 24 px above the target instead, with its top at 542.
  EXPECT_EQ(defaultTooltipPosition(placement), QPointF(460, 590 - 24 - 24));
  placement.target = {5, 300};
  // Centring gives 5 - 40 = -35, which is held to the 10 px margin.
  EXPECT_EQ(defaultTooltipPosition(placement).x(), 10);
}

}  // namespace
}  // namespace ostrel
