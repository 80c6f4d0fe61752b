#include "app/l10n/language_controller.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace ostrel {
namespace {

TEST(LanguageController, NotifiesEveryListenerOnEachChange) {
  LanguageController controller;
  QSignalSpy spy(&controller, &LanguageController::changed);
  int rebuilds = 0;
  QObject::connect(&controller, &LanguageController::changed, &controller, [&rebuilds] { ++rebuilds; });
  controller.changeLanguage("fr");
  controller.changeLanguage("fr");  // the same code still notifies: it stores nothing to compare with
  controller.changeLanguage("default");
  EXPECT_EQ(spy.count(), 3);
  EXPECT_EQ(rebuilds, 3);
}

}  // namespace
}  // namespace ostrel
