#include "app/item/type_on_device_dialog.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::processPendingEvents;
using testing::UiTestWindow;
using testing::waitUntil;

struct Shown {
  std::shared_ptr<testing::Captured<bool>> done;
  QWidget* dialog = nullptr;
};

Shown show(UiTestWindow& w, const QString& label, const QString& text) {
  Shown s;
  s.done = capture(showTypeOnDeviceDlg(w.rootPage, label, text));
  EXPECT_TRUE(waitUntil([&] { return (s.dialog = w.window->findChild<QWidget*>("typeOnDeviceDialog")) != nullptr; }));
  processPendingEvents();
  return s;
}

TEST(TypeOnDeviceDialogTest, TitleGridAndWidthFollowTheWindow) {
  testing::TestServices services;
  UiTestWindow w({400, 700});
  Shown s = show(w, "  Wi-Fi password ", "O0l1 I|x\r\ny");
  EXPECT_EQ(s.dialog->findChild<QLabel*>("typeOnDeviceTitle")->text(), "Wi-Fi password");
  auto* grid = s.dialog->findChild<TypeOnDeviceGrid*>();
  EXPECT_EQ(grid->characters(), (QStringList{"O", "0", "l", "1", " ", "I", "|", "x", "↵", "y"}));
  auto* content = s.dialog->findChild<QScrollArea*>("typeOnDeviceContent");
  EXPECT_EQ(content->width(), 312);
  testing::saveScreenshot(w.window.get(), "type_on_device_dialog");

  w.window->resize(800, 300);
  processPendingEvents();
  EXPECT_EQ(content->width(), 480);
  EXPECT_LE(content->height(), static_cast<int>(300 * 0.55));

  s.dialog->findChild<QPushButton*>("typeOnDeviceClose")->click();
  ASSERT_TRUE(waitUntil([&] { return s.done->done; }));
}

TEST(TypeOnDeviceDialogTest, BlankLabelAndEmptyTextStillShow) {
  testing::TestServices services;
  UiTestWindow w({600, 600}, "fr");
  Shown s = show(w, "   ", "");
  EXPECT_EQ(s.dialog->findChild<QLabel*>("typeOnDeviceTitle")->text(), "Saisir sur un autre appareil");
  EXPECT_TRUE(s.dialog->findChild<TypeOnDeviceGrid*>()->characters().isEmpty());
  EXPECT_GT(s.dialog->findChild<TypeOnDeviceGrid*>()->sizeHint().height(), 0);
  testing::saveScreenshot(w.window.get(), "type_on_device_dialog_empty_fr");
  s.dialog->findChild<QPushButton*>("typeOnDeviceClose")->click();
  ASSERT_TRUE(waitUntil([&] { return s.done->done; }));
}

}  // namespace
}  // namespace ostrel
