#include "app/ui/widgets/ostrel_check_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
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

// A column of `width` holding a button, then the check box, as a dialog has.
struct Column {
  explicit Column(const QString& label, int width = 260) {
    installFocusRings();
    window = std::make_unique<QWidget>();
    window->setFixedWidth(width);
    setBackground(window.get(), Qt::white);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(12, 12, 12, 12);
    before = new QPushButton("Before");
    box = new OstrelCheckBox(label);
    layout->addWidget(before);
    layout->addWidget(box);
    layout->addStretch(1);
    window->resize(width, 200);
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    processPendingEvents();
  }
  // Whether the ring's colour shows just outside the box.
  bool ringShown() const {
    const QImage drawn = box->grab().toImage();
    const QRect around = box->indicatorRect().toRect().adjusted(-2, -2, 2, 2);
    return drawn.pixelColor(around.left(), around.center().y()) != QColor(Qt::white);
  }

  std::unique_ptr<QWidget> window;
  QPushButton* before = nullptr;
  OstrelCheckBox* box = nullptr;
};

// A French label too long for a narrow dialog wraps under itself; it is never
// cut, and the box may narrow down to its longest word.
TEST(OstrelCheckBoxTest, ALongLabelWrapsInsteadOfBeingCut) {
  const QString label = QString::fromUtf8("Supprimer aussi les données de sauvegarde enregistrées à cet emplacement");
  Column narrow(label, 260);
  OstrelCheckBox* box = narrow.box;
  const QFontMetrics metrics(box->font());
  EXPECT_LT(box->minimumSizeHint().width(), box->sizeHint().width());
  EXPECT_LE(box->width(), 260 - 24);
  const int lines = box->height() / metrics.lineSpacing();
  EXPECT_GE(lines, 2) << "one line of " << metrics.horizontalAdvance(label) << " px in " << box->width();
  EXPECT_GE(box->height(), box->heightForWidth(box->width()));
  testing::saveScreenshot(narrow.window.get(), "ostrel_check_box_wrapped");

  Column wide(QStringLiteral("Remember"), 400);
  EXPECT_EQ(wide.box->height(), wide.box->sizeHint().height()) << "a short label keeps one row";
}

// "&&" in a label stands for one ampersand, as in buttons.
TEST(OstrelCheckBoxTest, ADoubledAmpersandIsOneAmpersandWide) {
  OstrelCheckBox box(QStringLiteral("Punctuation (!#$%&&...)"));
  const QFontMetrics metrics(box.font());
  const int one = OstrelCheckBox::kLabelIndent + metrics.horizontalAdvance(QStringLiteral("Punctuation (!#$%&...)"));
  EXPECT_NEAR(box.sizeHint().width(), one, 2);
  EXPECT_LT(box.sizeHint().width(), one + metrics.horizontalAdvance(u'&'));
}

// The whole row takes a click, Space toggles it, and the three states draw
// differently; the ring shows once the keyboard brought the focus only.
TEST(OstrelCheckBoxTest, ClicksSpaceStatesAndTheKeyboardsRing) {
  Column column(QStringLiteral("Select all"));
  OstrelCheckBox* box = column.box;
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 4, box->height() / 2));
  EXPECT_TRUE(box->isChecked()) << "a click on the label's side";
  processPendingEvents();
  EXPECT_FALSE(column.ringShown()) << "the mouse brought the focus";

  column.before->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(column.before, Qt::Key_Tab);
  processPendingEvents();
  ASSERT_TRUE(box->hasFocus());
  EXPECT_TRUE(column.ringShown());
  QTest::keyClick(box, Qt::Key_Space);
  EXPECT_FALSE(box->isChecked());

  box->setTristate(true);
  QImage drawn[3];
  for (const Qt::CheckState state : {Qt::Unchecked, Qt::PartiallyChecked, Qt::Checked}) {
    box->setCheckState(state);
    drawn[state] = box->grab(box->indicatorRect().toRect()).toImage();
  }
  EXPECT_NE(drawn[Qt::Unchecked], drawn[Qt::PartiallyChecked]);
  EXPECT_NE(drawn[Qt::PartiallyChecked], drawn[Qt::Checked]);
  EXPECT_EQ(drawn[Qt::Checked].pixel(12, 15), style::kAccent) << "the box is filled with the accent";
  EXPECT_EQ(drawn[Qt::Unchecked].pixel(9, 9), qRgb(255, 255, 255)) << "an empty box is white inside";
  testing::saveScreenshot(column.window.get(), "ostrel_check_box_states");
}

}  // namespace
}  // namespace ostrel
