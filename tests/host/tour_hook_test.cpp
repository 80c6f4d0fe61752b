#include "host/tour_hook.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "tests/support/qt_wait.h"

namespace ostrel::host {
namespace {

// A field the tour types into is a named frame around a line edit; the tour
// waits for its keyboard and checks what it typed arrived.
TEST(TourHook, EditAnswersWhetherANamedFieldHasTheKeyboardAndItsLength) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  QLineEdit* inner[2] = {};
  for (int i = 0; i < 2; ++i) {
    auto* frame = new QWidget;
    frame->setObjectName(i == 0 ? "password" : "password-confirm");
    inner[i] = new QLineEdit(frame);
    column->addWidget(frame);
  }
  auto* bare = new QLineEdit;
  bare->setObjectName("plain");
  column->addWidget(bare);
  auto* hidden = new QLineEdit;
  hidden->setObjectName("hidden");
  column->addWidget(hidden);
  hidden->hide();
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  const TourHook hook(&window, QString());

  inner[0]->setFocus();
  inner[0]->setText("s3cret");
  testing::processPendingEvents();
  const std::pair<QString, QString> cases[] = {
      {"edit password", "1 6"}, {"edit password-confirm", "0 0"}, {"edit plain", "0 0"},
      {"edit hidden", "none"},  {"edit nothing", "none"},
  };
  for (const auto& [request, expected] : cases) EXPECT_EQ(hook.answer(request), expected) << request.toStdString();

  inner[1]->setFocus();
  inner[1]->setText("ab");
  testing::processPendingEvents();
  EXPECT_EQ(hook.answer("edit password"), "0 6");
  EXPECT_EQ(hook.answer("edit password-confirm"), "1 2");
  // Never the text itself.
  EXPECT_FALSE(hook.answer("edit password").contains("s3cret"));
}

}  // namespace
}  // namespace ostrel::host
