#include "app/ui/widgets/focus_ring.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "app/settings/settings_widgets.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_switch.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;

// A small form of the kit's controls in a scrolling page, in Tab order: a
// text field, a primary button, a drop-down, a switch, an outlined button.
struct KitForm {
  KitForm() {
    installFocusRings();
    window = std::make_unique<QWidget>();
    window->resize(420, 260);
    setBackground(window.get(), QColor::fromRgba(style::kSecondaryPageBackground));
    auto* page = new QWidget();
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    field = new OstrelTextField(OstrelInputDecoration{.labelText = "Name"});
    save = styledButton("Save", ostrelPrimaryButtonStyle(), "save");
    dropdown = new settings_ui::Dropdown("timer", {{1, "1 minute"}, {5, "5 minutes"}}, 1, nullptr);
    toggle = new OstrelSwitch();
    cancel = styledButton("Cancel", outlinedBtnStyle(), "cancel");
    for (QWidget* w : {static_cast<QWidget*>(field), static_cast<QWidget*>(save), static_cast<QWidget*>(dropdown),
                       static_cast<QWidget*>(toggle), static_cast<QWidget*>(cancel)})
      column->addWidget(w);
    scroll = new QScrollArea(window.get());
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
    scroll->setWidget(page);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    processPendingEvents();
  }

  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    processPendingEvents();
  }
  QWidget* ring() const { return focusRingOf(window.get()); }
  // The control's rectangle in the window's coordinates.
  QRect boxOf(const QWidget* w) const { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); }

  std::unique_ptr<QWidget> window;
  OstrelTextField* field = nullptr;
  QPushButton* save = nullptr;
  settings_ui::Dropdown* dropdown = nullptr;
  OstrelSwitch* toggle = nullptr;
  QPushButton* cancel = nullptr;
  QScrollArea* scroll = nullptr;
};

// The keyboard's way through a form: each control it lands on shows the
// kit's ring just outside it; the text field shows its own outline, the
// switch its own ring; a click ends the rings until the keyboard moves on.
TEST(FocusRingTest, TheKeyboardsFocusIsRingedAndAClickEndsIt) {
  KitForm form;
  form.window->resize(420, 420);  // everything in view
  processPendingEvents();
  QTest::mouseClick(form.field->edit(), Qt::LeftButton);
  processPendingEvents();
  EXPECT_EQ(form.ring(), nullptr) << "a click into a field";

  struct Step {
    QWidget* focused;
    bool ringed;
  };
  const Step steps[] = {{form.save, true}, {form.dropdown, true}, {form.toggle, false}, {form.cancel, true}};
  for (const Step& step : steps) {
    form.press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), step.focused);
    SCOPED_TRACE(step.focused->metaObject()->className());
    if (!step.ringed) {
      EXPECT_EQ(form.ring(), nullptr);
      continue;
    }
    ASSERT_NE(form.ring(), nullptr);
    EXPECT_EQ(form.ring()->geometry(), form.boxOf(step.focused).adjusted(-3, -3, 3, 3));
  }
  form.press(Qt::Key_Backtab);
  form.press(Qt::Key_Backtab);
  ASSERT_EQ(QApplication::focusWidget(), form.dropdown);
  testing::saveScreenshot(form.window.get(), "focus_ring_kit_form");

  // The ring in the kit's colour on the page, just above the drop-down.
  const QImage shot = form.window->grab().toImage();
  const QRect box = form.boxOf(form.dropdown);
  const QColor page = QColor::fromRgba(style::kSecondaryPageBackground);
  const QColor ring = shot.pixelColor(box.center().x(), box.top() - 2);
  EXPECT_GT(ring.blue() - ring.red(), page.blue() - page.red() + 20)
      << ring.name().toStdString() << " is not the accent over " << page.name().toStdString();
  EXPECT_EQ(shot.pixelColor(box.center().x(), box.top() - 5), page) << "nothing beyond the ring";

  QTest::mouseClick(form.save, Qt::LeftButton);
  processPendingEvents();
  EXPECT_EQ(QApplication::focusWidget(), form.save);
  EXPECT_EQ(form.ring(), nullptr) << "focus given by a click";
  form.press(Qt::Key_Tab);
  EXPECT_NE(form.ring(), nullptr);
}

// When the focused control hides (a dialog closing), Qt hands the focus on
// as if by Tab: no key moved it, so no ring shows after a click.
TEST(FocusRingTest, AFocusHandedOnByAHiddenControlShowsNoRingAfterAClick) {
  KitForm form;
  form.window->resize(420, 420);
  processPendingEvents();
  QTest::mouseClick(form.save, Qt::LeftButton);
  processPendingEvents();
  ASSERT_EQ(QApplication::focusWidget(), form.save);
  form.save->hide();
  processPendingEvents();
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(form.ring(), nullptr) << "a ring on " << QApplication::focusWidget()->metaObject()->className();
  // A Tab is the keyboard's again.
  for (int i = 0; i < 4 && QApplication::focusWidget() != form.cancel; ++i) form.press(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), form.cancel);
  EXPECT_NE(form.ring(), nullptr);
  form.save->show();
}

// The ring is the sign of the control the keys act on: a page, a panel, a
// dialog's body or a scrolling area that holds the focus (given by the code
// after the keyboard showed rings) never shows it; a control drawn by hand
// without children does.
TEST(FocusRingTest, ContainersNeverShowTheRing) {
  KitForm form;
  form.window->resize(420, 420);
  auto* panel = new QWidget(form.window.get());
  panel->setObjectName("panel");
  panel->setFocusPolicy(Qt::StrongFocus);
  auto* inner = new QPushButton("Inner");
  (new QHBoxLayout(panel))->addWidget(inner);
  auto* leaf = new QWidget(form.window.get());
  leaf->setFocusPolicy(Qt::StrongFocus);
  leaf->setGeometry(300, 300, 40, 20);
  form.window->layout()->addWidget(panel);
  panel->show();
  leaf->show();
  form.scroll->setFocusPolicy(Qt::StrongFocus);
  processPendingEvents();
  form.save->setFocus(Qt::TabFocusReason);
  processPendingEvents();
  ASSERT_NE(form.ring(), nullptr) << "the keyboard showed the rings";

  struct Case {
    QWidget* focused;
    bool ringed;
  };
  const Case cases[] = {
      {panel, false}, {form.scroll, false}, {form.scroll->widget(), false}, {inner, true}, {leaf, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.focused->metaObject()->className());
    c.focused->setFocusPolicy(Qt::StrongFocus);
    c.focused->setFocus(Qt::OtherFocusReason);
    processPendingEvents();
    ASSERT_EQ(QApplication::focusWidget(), c.focused);
    EXPECT_EQ(form.ring() != nullptr, c.ringed);
  }
}

// A button looks the same focused or not: the ring outside it is the only
// sign, never a rectangle of the platform's style drawn inside.
TEST(FocusRingTest, ButtonsDrawNoFocusRectangleOfTheirOwn) {
  KitForm form;
  form.window->resize(420, 420);
  processPendingEvents();
  for (QWidget* control : {form.save, form.cancel}) {
    SCOPED_TRACE(control->metaObject()->className());
    form.field->edit()->setFocus(Qt::OtherFocusReason);
    processPendingEvents();
    const QImage idle = control->grab().toImage();
    while (QApplication::focusWidget() != control) form.press(Qt::Key_Tab);
    EXPECT_EQ(control->grab().toImage(), idle);
  }
}

// In a scrolling page the ring ends where the page's view ends.
TEST(FocusRingTest, TheRingStaysInsideTheScrollingPage) {
  KitForm form;
  form.window->resize(420, 150);
  processPendingEvents();
  form.field->edit()->setFocus(Qt::OtherFocusReason);
  form.press(Qt::Key_Tab);
  form.press(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), form.dropdown);
  // Scrolled so that the drop-down's lower half is under the view's edge.
  QScrollBar* bar = form.scroll->verticalScrollBar();
  const QRect viewport = form.boxOf(form.scroll->viewport());
  bar->setValue(bar->value() + form.boxOf(form.dropdown).center().y() - viewport.bottom());
  processPendingEvents();
  ASSERT_NE(form.ring(), nullptr);
  EXPECT_EQ(form.ring()->geometry().bottom(), viewport.bottom());
  EXPECT_EQ(form.ring()->geometry().top(), form.boxOf(form.dropdown).top() - 3) << "it followed the scroll";
}

}  // namespace
}  // namespace ostrel
