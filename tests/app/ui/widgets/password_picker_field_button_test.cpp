#include "app/ui/widgets/password_picker_field_button.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <vector>

#include "app/sharing/qr_scan_screen.h"
#include "app/ui/passphrase/passphrase_derivation_screen.h"
#include "app/ui/widgets/passphrase_derive_field_button.h"
#include "app/ui/widgets/password_qr_scan_field_button.h"
#include "tests/support/qt_wait.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::UiTestWindow;
using testing::waitUntil;

// A picker button, how many of its pickers are open, and how to leave one.
struct PickerKind {
  const char* name;
  std::function<PasswordPickerFieldButton*(QLineEdit*, std::function<void()>)> make;
  std::function<qsizetype(UiTestWindow&)> openPickers;
  std::function<void(UiTestWindow&)> cancel;
};

const std::vector<PickerKind>& pickerKinds() {
  static const std::vector<PickerKind> all = {
      {"passphrase",
       [](QLineEdit* field, std::function<void()> onApplied) -> PasswordPickerFieldButton* {
         return new PassphraseDeriveFieldButton(field, true, std::move(onApplied));
       },
       [](UiTestWindow& w) { return w.window->findChildren<PassphraseDerivationBody*>().size(); },
       [](UiTestWindow& w) { w.navigator->pop(); }},
      {"QR",
       [](QLineEdit* field, std::function<void()> onApplied) -> PasswordPickerFieldButton* {
         return new PasswordQrScanFieldButton(field, true, std::move(onApplied));
       },
       [](UiTestWindow& w) { return w.window->findChildren<QrScanScreen*>().size(); },
       [](UiTestWindow& w) { w.navigator->pop(); }},
  };
  return all;
}

// Deleted pickers leave only through deferred deletes, which a nested
// event loop does not deliver by itself.
bool waitClosed(const PickerKind& kind, UiTestWindow& w) {
  return waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return kind.openPickers(w) == 0;
  });
}

// A second press while the picker is open opens no second one; once it is
// left, the field is as it was and the button opens a picker again.
TEST(PasswordPickerFieldButtonTest, OpensOnePickerAtATimeAndAgainOnceItIsLeft) {
  for (const PickerKind& kind : pickerKinds()) {
    SCOPED_TRACE(kind.name);
    testing::TestServices services;
    UiTestWindow w;
    auto* column = new QVBoxLayout(w.rootPage);
    auto* field = new QLineEdit("old");
    int applied = 0;
    PasswordPickerFieldButton* button = kind.make(field, [&] { ++applied; });
    column->addWidget(field);
    column->addWidget(button);

    button->click();
    ASSERT_TRUE(waitUntil([&] { return kind.openPickers(w) == 1; }));
    button->click();
    processPendingEvents();
    EXPECT_EQ(kind.openPickers(w), 1);

    kind.cancel(w);
    ASSERT_TRUE(waitClosed(kind, w));
    processPendingEvents();
    EXPECT_EQ(field->text(), "old");
    EXPECT_EQ(applied, 0);

    button->click();
    EXPECT_TRUE(waitUntil([&] { return kind.openPickers(w) == 1; }));
    kind.cancel(w);
    ASSERT_TRUE(waitClosed(kind, w));
  }
}

}  // namespace
}  // namespace ostrel
