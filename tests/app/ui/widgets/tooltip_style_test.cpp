#include "app/ui/widgets/tooltip_style.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QToolTip>

#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::waitUntil;

QLabel* shownTooltip() {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->inherits("QTipLabel") && top->isVisible()) return qobject_cast<QLabel*>(top);
  return nullptr;
}

// Tooltips are the kit's dark rounded boxes with white text, not the
// platform's pale-yellow ones with a black border.
TEST(TooltipStyleTest, TooltipsTakeTheKitsLook) {
  installKitTooltipStyle();
  installKitTooltipStyle();  // a second call adds nothing
  testing::UiTestWindow w({400, 200}, "fr");
  auto* button = new QPushButton("+", w.rootPage);
  button->show();
  QToolTip::showText(button->mapToGlobal(QPoint(4, 4)), "Ajouter un élément", button);
  QLabel* tip = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (tip = shownTooltip()) != nullptr; }));
  EXPECT_EQ(tip->styleSheet(), kitTooltipStyleSheet());

  const QImage shot = tip->grab().toImage();
  testing::saveScreenshot(tip, "tooltip");
  // Inside the rounded corners, above the text: the box's own colour.
  const QColor box = shot.pixelColor(QPoint(shot.width() / 2, 1));
  EXPECT_EQ(box, QColor(0x61, 0x61, 0x61)) << box.name().toStdString();
  // Some of the text is white.
  int white = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (shot.pixelColor(x, y).lightness() > 230) ++white;
  EXPECT_GT(white, 10);
  QToolTip::hideText();
}

}  // namespace
}  // namespace ostrel
