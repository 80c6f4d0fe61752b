/*
 * Runs the QR scan screen inside a test window, mostly through its paste field, and calls
 * onDetected directly where several codes must arrive at once. A test starts the screen's task
 * with capture, waits until screen() finds a visible widget, acts on it, and reads the captured
 * value once the task is done. Of the checked results, raw mode alone gives back a text; a
 * preview, a pop or Escape ends in nullopt. Invalid join codes skip the screen and go straight to
 * the router. The suite at the end repeats each test in English and French.
 */
#include "app/sharing/qr_scan_screen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "app/app/qr_scan_entries.h"
#include "app/sharing/inbound_qr_router.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::waitUntil;

class QrScanScreenTest : public ::testing::TestWithParam<QString> {
 protected:
  // The toast is reached through free functions, not through this window, so one left by an
  // earlier test could otherwise be read here.
  QrScanScreenTest() { hideOstrelToast(); }
  // Looks the page up on each call, because a test may open it more than once. The result is null
  // while no such page exists, so callers wait before using it.
  QrScanScreen* screen() const { return window.window->findChild<QrScanScreen*>("qrScanScreen"); }
  // A failed ASSERT leaves this helper alone; the calling test carries on. The text is passed on
  // untrimmed.
  void paste(const QString& text) {
    ASSERT_TRUE(waitUntil([&] { return screen() != nullptr && screen()->isVisible(); }));
    screen()->findChild<QLineEdit*>()->setText(text);
    screen()->findChild<QPushButton*>("qrScanUsePasted")->click();
  }

  // Declared before services because the scheduler lambda pushes into it: members are destroyed in
  // reverse order, so the vector outlives the services.
  std::vector<std::function<void()>> clearings;
  testing::TestServices services{
      AppServices::Options{.clipboardScheduler = [this](std::chrono::milliseconds, std::function<void()> task) {
        // The scheduled task is stored and not run, so the copied text is still on the clipboard
        // when the test reads it.
        clearings.push_back(std::move(task));
      }}};
  testing::UiTestWindow window{{820, 720}, GetParam()};
};

TEST_P(QrScanScreenTest, WithoutACameraTheTextIsPastedAndPreviewed) {
  auto done = capture(showQrScanScreen(window.rootPage, {}));
  ASSERT_TRUE(waitUntil([&] { return screen() != nullptr && screen()->isVisible(); }));
  auto* unavailable = screen()->findChild<QLabel*>("qrScanCameraUnavailable");
  EXPECT_TRUE(unavailable->isVisible());
  EXPECT_EQ(unavailable->text(), appTextsOrEnglish(window.rootPage).qrScanCameraUnavailable());
  screen()->findChild<QPushButton*>("qrScanSeeMore")->click();
  EXPECT_TRUE(screen()->findChild<QLabel*>("qrScanPrivacyDetails")->isVisible());
  EXPECT_TRUE(testing::saveScreenshot(window.window.get(), "qr_scan_screen_" + GetParam()));

  // One character over the preview's limit: the label must show 500 of the 501 and then an
  // ellipsis, while Copy must still put all 501 on the clipboard. The spaces pasted around the
  // text may appear in neither.
  const QString long501 = QString(501, u'x');
  paste("  " + long501 + "  ");
  QWidget* sheet = nullptr;
  ASSERT_TRUE(
      waitUntil([&] { return (sheet = window.window->findChild<QWidget*>("inboundQrPreviewSheet")) != nullptr; }));
  EXPECT_EQ(sheet->findChild<QLabel*>("inboundQrPreview")->text(), QString(500, u'x') + QString(u'…'));
  EXPECT_TRUE(testing::saveScreenshot(window.window.get(), "qr_inbound_preview_" + GetParam()));
  sheet->findChild<QPushButton*>("inboundQrCopy")->click();
  ASSERT_TRUE(waitUntil([&] { return done->done; })) << "the scanner closes after the preview";
  EXPECT_EQ(QApplication::clipboard()->text(), long501);
  // The preview has already dealt with the text, so the opener gets no value outside raw mode.
  EXPECT_EQ(done->value, std::nullopt);
}

TEST_P(QrScanScreenTest, RawModeHandsBackTheFirstTextOnly) {
  auto done = capture(showQrScanScreen(window.rootPage, {.returnRawText = true}));
  ASSERT_TRUE(waitUntil([&] { return screen() != nullptr && screen()->isVisible(); }));
  // A string of spaces and a null string: neither may make the screen busy, or the real code that
  // follows would be ignored.
  screen()->onDetected({QStringLiteral("  "), QString()});
  EXPECT_FALSE(screen()->busy()) << "blank codes are ignored";
  // The leading blank is passed over, the second entry is taken and the third dropped. The taken
  // text is a join link, yet raw mode returns it unchanged instead of routing it.
  screen()->onDetected(
      {QStringLiteral(" "), QStringLiteral("ostrel://lan-join?v=1&host=10.0.0.2"), QStringLiteral("second")});
  ASSERT_TRUE(waitUntil([&] { return done->done; }));
  EXPECT_EQ(done->value, std::optional<QString>("ostrel://lan-join?v=1&host=10.0.0.2")) << "not acted upon";

  auto back = capture(showQrScanScreen(window.rootPage, {.returnRawText = true}));
  ASSERT_TRUE(waitUntil([&] { return screen() != nullptr && screen()->isVisible(); }));
  // Popping the page must still finish its task, or an opener awaiting the text would never
  // resume.
  window.navigator->pop();
  ASSERT_TRUE(waitUntil([&] { return back->done; }));
  EXPECT_EQ(back->value, std::nullopt);
}

TEST_P(QrScanScreenTest, JoinCodesGoToTheOpenerOrGetTheInvalidCodeToast) {
  QStringList taken;
  // takesJoinCode claims the link by its prefix, and onJoinCode then receives it whole.
  auto done = capture(showQrScanScreen(
      window.rootPage, {.takesJoinCode = [](const QString& text) { return text.startsWith("ostrel://lan-join"); },
                        .onJoinCode = [&](const QString& text) { taken << text; }}));
  paste("ostrel://lan-join?v=1&host=10.0.0.2");
  ASSERT_TRUE(waitUntil([&] { return done->done; }));
  EXPECT_EQ(taken, QStringList{"ostrel://lan-join?v=1&host=10.0.0.2"});

  const AppLocalizations& texts = appTextsOrEnglish(window.rootPage);
  struct Case {
    QString text, toast;
  };
  // These payloads go straight to the router, with no opener to claim them. Each scheme has its
  // own message, and a recognised but invalid code must not fall through to the preview sheet. The
  // LAN link, for example, has a host but port 0.
  for (const Case& c : {Case{"ostrel://p2p-join?v=1&code=KM3P78", texts.inboundQrInvalidP2p()},
                        Case{"ostrel://lan-join?v=1&host=10.0.0.2&port=0", texts.inboundQrInvalidLan()},
                        Case{"otpauth://hotp/x?secret=JBSWY3DP", texts.inboundQrInvalidOtpauth()}}) {
    // Clears the previous case's toast, so the text read below belongs to this payload.
    hideOstrelToast();
    auto routed = capture(handleInboundQrPayload(window.rootPage, c.text));
    ASSERT_TRUE(waitUntil([&] { return routed->done; }));
    EXPECT_EQ(testing::shownToastText(), c.toast) << c.text.toStdString();
    EXPECT_EQ(window.window->findChild<QWidget*>("inboundQrPreviewSheet"), nullptr);
  }
  // The task starts running inside the call, and blank text ends it before it suspends, so done is
  // checked without waiting.
  auto blank = capture(handleInboundQrPayload(window.rootPage, "   "));
  EXPECT_TRUE(blank->done);
}

// Opened from a field inside a dialog the screen is an entry above it, not
// a page: Escape still leaves it (and only it), giving no text.
TEST_P(QrScanScreenTest, EscapeLeavesTheScreenOpenedAboveADialog) {
  auto* dialog = new QWidget();
  dialog->setObjectName("someDialog");
  window.host->insert(dialog, OverlayLayer::Dialogs);
  auto picked = capture(pickPasswordFromQr(dialog));
  ASSERT_TRUE(waitUntil([&] { return screen() != nullptr && screen()->isVisible(); }));
  EXPECT_EQ(window.host->topEntry(OverlayLayer::Dialogs), screen());
  auto* field = screen()->findChild<QLineEdit*>();
  field->setFocus();
  // Keys go to the focused widget as they would from a keyboard. focusWidget() is null when the
  // application has no focus, and then the field gets the key directly.
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : field, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return picked->done; }));
  EXPECT_EQ(picked->value, std::nullopt);
  EXPECT_EQ(window.host->topEntry(OverlayLayer::Dialogs), dialog) << "the dialog beneath stays";
  // The test put this entry into the host itself, so it takes it out again.
  window.host->remove(dialog);
}

// Escape leaves the page as it leaves every other page, from the paste
// field as from anywhere on the screen.
TEST_P(QrScanScreenTest, EscapeLeavesThePage) {
  for (const bool inField : {false, true}) {
    SCOPED_TRACE(inField);
    auto done = capture(showQrScanScreen(window.rootPage, {.returnRawText = true}));
    ASSERT_TRUE(waitUntil([&] { return screen() != nullptr && screen()->isVisible(); }));
    // The cast gives both branches a common pointer type; the two widget classes do not convert to
    // each other.
    QWidget* target = inField ? static_cast<QWidget*>(screen()->findChild<QLineEdit*>()) : screen();
    target->setFocus();
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : target, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return done->done; }));
    EXPECT_EQ(done->value, std::nullopt);
    // The next pass must start from the root page alone, so the emptied stack is awaited as well
    // as the result.
    ASSERT_TRUE(waitUntil([&] { return window.navigator->depth() == 1; }));
  }
}

// Without a camera the page says so in a compact card, not a tall empty
// frame, and the paste field reads as the way in rather than "Or paste…".
TEST_P(QrScanScreenTest, WithoutACameraThePageIsCompact) {
  for (const QSize size : {QSize(1100, 760), QSize(560, 760)}) {
    window.window->resize(size);
    auto done = capture(showQrScanScreen(window.rootPage, {.returnRawText = true}));
    ASSERT_TRUE(waitUntil([&] { return screen() != nullptr && screen()->isVisible(); }));
    // Lets pending layout work finish before positions and heights are measured.
    testing::processPendingEvents();
    auto* area = screen()->findChild<QWidget*>("qrScanCameraArea");
    auto* unavailable = screen()->findChild<QLabel*>("qrScanCameraUnavailable");
    EXPECT_TRUE(unavailable->isVisible());
    EXPECT_LE(area->height(), unavailable->sizeHint().height() + 64) << "no empty frame around one line";
    // The note and the paste card follow the notice, not the window's bottom edge.
    auto* note = screen()->findChild<QWidget*>("qrScanPrivacyNote");
    // Both edges are mapped into the screen's coordinates, since the widgets may have different
    // parents. With the camera area ending at y = 200, the note may start at 224 at the latest.
    const int noteTop = note->mapTo(screen(), QPoint()).y();
    const int areaBottom = area->mapTo(screen(), QPoint(0, area->height())).y();
    EXPECT_LE(noteTop - areaBottom, 24);
    auto* field = screen()->findChild<OstrelTextField*>("qrScanPasteField");
    const AppLocalizations& texts = appTextsOrEnglish(window.rootPage);
    EXPECT_EQ(field->labelText(), texts.qrScanPasteLabelAlone());
    EXPECT_FALSE(field->labelText().startsWith(GetParam() == "fr" ? "Ou " : "Or "));
    // The button stands level with the field's outline (it stood 5 px above).
    auto* use = screen()->findChild<QPushButton*>("qrScanUsePasted");
    // The button is compared with the field's outline, which starts kOutlineTop below the widget's
    // own top, and with the widget's bottom. One pixel of difference is accepted at either edge.
    const int outlineTop = field->mapTo(screen(), QPoint(0, OstrelTextField::kOutlineTop)).y();
    const int fieldBottom = field->mapTo(screen(), QPoint(0, field->height())).y();
    EXPECT_LE(std::abs(use->mapTo(screen(), QPoint()).y() - outlineTop), 1);
    EXPECT_LE(std::abs(use->mapTo(screen(), QPoint(0, use->height())).y() - fieldBottom), 1);
    EXPECT_TRUE(testing::saveScreenshot(window.window.get(),
                                        QString("qr_scan_no_camera_%1_%2").arg(GetParam()).arg(size.width())));
    window.navigator->pop();
    ASSERT_TRUE(waitUntil([&] { return done->done; }));
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, QrScanScreenTest, ::testing::Values("en", "fr"));

}  // namespace
}  // namespace ostrel
