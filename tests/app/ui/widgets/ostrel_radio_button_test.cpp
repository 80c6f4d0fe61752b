#include "app/ui/widgets/ostrel_radio_button.h"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "app/ui/widgets/focus_ring.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;

// Two choices of one group under a button, as a dialog lists them.
struct Choices {
  Choices() {
    installFocusRings();
    window = std::make_unique<QWidget>();
    setBackground(window.get(), Qt::white);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(12, 12, 12, 12);
    before = new QPushButton("Before");
    layout->addWidget(before);
    auto* group = new QButtonGroup(window.get());
    for (const char* label : {"This folder", "Another folder"}) {
      auto* radio = new OstrelRadioButton(QString::fromUtf8(label));
      group->addButton(radio);
      layout->addWidget(radio);
      radios.push_back(radio);
    }
    layout->addStretch(1);
    window->resize(300, 200);
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    processPendingEvents();
  }
  static QImage mark(OstrelRadioButton* radio) { return radio->grab(radio->indicatorRect().toRect()).toImage(); }
  // Whether the ring's colour shows just left of the mark.
  static bool ringShown(OstrelRadioButton* radio) {
    const QImage drawn = radio->grab().toImage();
    const QRect around = radio->indicatorRect().toRect().adjusted(-2, -2, 2, 2);
    return drawn.pixelColor(around.left(), around.center().y()) != QColor(Qt::white);
  }

  std::unique_ptr<QWidget> window;
  QPushButton* before = nullptr;
  std::vector<OstrelRadioButton*> radios;
};

// The whole row takes a click and one choice of the group holds at a time;
// the chosen mark is an accent dot in a white ring, the other a white disc
// with a grey outline.
TEST(OstrelRadioButtonTest, AClickAnywhereOnTheRowChoosesItAndDrawsTheAccentDot) {
  Choices c;
  OstrelRadioButton* first = c.radios[0];
  OstrelRadioButton* second = c.radios[1];
  QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(first->width() - 4, first->height() / 2));
  EXPECT_TRUE(first->isChecked()) << "a click on the label's side";
  QTest::mouseClick(second, Qt::LeftButton, {}, second->indicatorRect().center().toPoint());
  EXPECT_TRUE(second->isChecked());
  EXPECT_FALSE(first->isChecked());

  const QImage chosen = Choices::mark(second);
  const QImage other = Choices::mark(first);
  const QPoint centre(9, 9);
  EXPECT_EQ(chosen.pixel(centre), style::kAccent) << "the dot";
  EXPECT_EQ(chosen.pixel(4, 9), qRgb(255, 255, 255)) << "white between the dot and the ring";
  EXPECT_EQ(chosen.pixel(1, 9), style::kAccent) << "the accent ring";
  EXPECT_EQ(other.pixel(centre), qRgb(255, 255, 255)) << "an empty mark is white inside";
  EXPECT_NE(other.pixel(1, 9), qRgb(255, 255, 255)) << "and has an outline";
  EXPECT_NE(other.pixel(1, 9), style::kAccent);
  EXPECT_FALSE(Choices::ringShown(second)) << "the mouse brought the focus";
  testing::saveScreenshot(c.window.get(), "ostrel_radio_button_states");
}

// The kit's ring shows round the mark once the keyboard brought the focus,
// and the arrows move the choice within the group.
TEST(OstrelRadioButtonTest, TheKeyboardBringsTheRingAndTheArrowsMoveTheChoice) {
  Choices c;
  c.radios[0]->setChecked(true);
  c.before->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(c.before, Qt::Key_Tab);
  processPendingEvents();
  ASSERT_TRUE(c.radios[0]->hasFocus());
  EXPECT_TRUE(Choices::ringShown(c.radios[0]));
  QTest::keyClick(c.radios[0], Qt::Key_Down);
  processPendingEvents();
  EXPECT_TRUE(c.radios[1]->isChecked());
  testing::saveScreenshot(c.window.get(), "ostrel_radio_button_keyboard");
}

}  // namespace
}  // namespace ostrel
