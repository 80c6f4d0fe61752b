/*
 * Checks that a text drawn as a QR code can be read back, that the sheet around it shows, copies
 * and refuses texts as it should, and that a secret does not linger in freed memory. The widget is
 * tested alone first, then the whole sheet through a fixture that holds back the delayed clipboard
 * clearings. The sheet's task completes when the sheet closes, so tests keep it captured and wait
 * on it. The scan and memory tests skip themselves where their tool or build is missing.
 */
#include "app/ui/qr/qr_payload_sheet.h"

#include <gtest/gtest.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "app/ui/navigation/modal_layer.h"
#include "app/ui/qr/qr_code_widget.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "tests/support/freed_secret_watch.h"
#include "tests/support/qr_image_scan.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::UiTestWindow;
using testing::waitUntil;

using testing::scanQrImage;

TEST(QrCodeWidgetTest, DrawsACodeThatScansBackToTheText) {
  if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) {
    GTEST_SKIP() << "zbarimg (package zbar-tools) is not installed";
  }
  // Covers a payment link, a text with a non-ASCII letter and backslash escapes, and one of
  // exactly the greatest length allowed.
  const QString texts[] = {
      QStringLiteral("bitcoin:1BoatSLRHtKNngkdXEeobR76b6LuBD8d1?amount=0.5&label=Rent+May"),
      QStringLiteral("WIFI:T:WPA;S:Caf\u00e9\\;Net;P:p\\:w;;"),
      QString(kQrMaxPayloadLength, u'x'),
  };
  for (const QString& text : texts) {
    QrCodeWidget widget(text, 600);
    ASSERT_TRUE(widget.isValid());
    EXPECT_EQ(scanQrImage(widget.grab().toImage()), text) << text.left(40).toStdString();
  }
}

// libqrencode keeps a copy of the text it encodes and frees it unwiped, out
// of our reach; the widget must add no copy of its own to that one.
TEST(QrCodeWidgetTest, DrawingASecretFreesNoCopyBeyondTheLibrarysOwn) {
  if (!testing::FreedSecretWatch::available()) GTEST_SKIP() << "needs the AddressSanitizer build (OSTREL_SANITIZE=ON)";
  static constexpr std::string_view kKey = "JBSWY3DPEHPK3PXPQRSTUVWX";
  static constexpr std::string_view kUri = "otpauth://totp/Bank:me?secret=JBSWY3DPEHPK3PXPQRSTUVWX&issuer=Bank";
  int library = 0;
  {
    // Takes the baseline: the text is encoded without any widget, and the hits are the copies that
    // encoding alone frees unwiped. The scope ends this watch before the next one starts.
    const testing::FreedSecretWatch watch(kKey);
    (void)encodeQrText(kUri, QrErrorCorrection::low);
    library = watch.hits();
  }
  QString text = QString::fromUtf8(kUri.data(), static_cast<qsizetype>(kUri.size()));
  // Armed after the QString is made, and the widget lives in an inner scope, so whatever the
  // widget frees on destruction is counted before the hits are read, while the caller's own string
  // is still alive.
  const testing::FreedSecretWatch watch(kKey);
  {
    const QrCodeWidget widget(text, 220, QrErrorCorrection::low);
    EXPECT_TRUE(widget.isValid());
  }
  EXPECT_EQ(watch.hits(), library);
}

class QrPayloadSheetTest : public ::testing::Test {
 protected:
  void TearDown() override { hideOstrelToast(); }
  // Clearings are kept here: the event loop's timer would outlive these services.
  std::vector<std::function<void()>> clearings;
  // The scheduler ignores the delay and only stores the task, so no clearing runs by itself during
  // a test. Its lambda uses clearings, which therefore has to be declared first.
  testing::TestServices services{
      AppServices::Options{.clipboardScheduler = [this](std::chrono::milliseconds, std::function<void()> task) {
        clearings.push_back(std::move(task));
      }}};
};

TEST_F(QrPayloadSheetTest, ShowsTitleSubtitleAndCopiesTheText) {
  UiTestWindow w({480, 720});
  // Starts from an empty clipboard, so the text found there later must come from the click.
  QGuiApplication::clipboard()->clear();
  auto done =
      capture(showQrPayloadSheet(w.rootPage, QStringLiteral("ethereum:0xabc?value=1"),
                                 QStringLiteral("Payment / receive QR"), {QStringLiteral("Ethereum · 0xabc"), true}));
  QWidget* sheet = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (sheet = w.window->findChild<QWidget*>("qrPayloadSheet")) != nullptr; }));
  EXPECT_EQ(sheet->findChild<QLabel*>("qrTitle")->text(), "Payment / receive QR");
  EXPECT_EQ(sheet->findChild<QLabel*>("qrSubtitle")->text(), "Ethereum · 0xabc");
  EXPECT_NE(sheet->findChild<QLabel*>("qrSensitiveWarning"), nullptr);
  testing::processPendingEvents();
  testing::saveScreenshot(w.window.get(), "qr_payload_sheet");

  QTest::mouseClick(sheet->findChild<QPushButton*>("qrCopyEncodedText"), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "ethereum:0xabc?value=1");
  EXPECT_EQ(clearings.size(), 1u) << "the copy is cleared later like every other";
  ASSERT_TRUE(waitUntil([&] { return done->done; })) << "copying closes the sheet";
  ASSERT_NE(currentOstrelToast(), nullptr);
  EXPECT_EQ(currentOstrelToast()->message(), "Copied");
  EXPECT_EQ(currentOstrelToast()->kind(), ToastKind::info);
}

TEST_F(QrPayloadSheetTest, BlankTextShowsNothingAndTooLongShowsTheToast) {
  UiTestWindow w;
  struct Case {
    QString text;
    bool toast;
  };
  // The second text is one character over the limit. The third is exactly at it, but é takes two
  // bytes in UTF-8, so it needs twice as many bytes as it has characters.
  const Case cases[] = {
      {QStringLiteral("   "), false},
      {QString(kQrMaxPayloadLength + 1, u'a'), true},
      {QString(kQrMaxPayloadLength, u'\u00e9'), true},  // in length, yet too many bytes for one code
  };
  for (const Case& c : cases) {
    hideOstrelToast();
    auto done = capture(showQrPayloadSheet(w.rootPage, c.text, QStringLiteral("T")));
    // Checked without waiting: when there is no sheet to show, the task must already be finished
    // as the call returns.
    EXPECT_TRUE(done->done);
    EXPECT_EQ(w.window->findChild<QWidget*>("qrPayloadSheet"), nullptr);
    // An assertion, since the message check below would dereference a null toast if an expected
    // one were missing.
    ASSERT_EQ(currentOstrelToast() != nullptr, c.toast);
    if (c.toast) {
      EXPECT_EQ(currentOstrelToast()->message(),
                "Text is too long for a single QR code. Copy it instead or shorten the value.");
    }
  }
}

// A set-up key shown as a code is wiped however the sheet ends. The watch is
// armed once the sheet is up: drawing the code hands the text to the QR
// library, whose own copy we cannot reach.
TEST_F(QrPayloadSheetTest, ASensitiveTextIsWipedWhenTheSheetCloses) {
  if (!testing::FreedSecretWatch::available()) GTEST_SKIP() << "needs the AddressSanitizer build (OSTREL_SANITIZE=ON)";
  static constexpr std::string_view kKey = "JBSWY3DPEHPK3PXPQRSTUVWX";
  const char* const buttons[] = {"qrClose", "qrCopyEncodedText"};
  // Both ways out are tried, because the copy button handles the text itself before the sheet
  // closes.
  for (const char* button : buttons) {
    UiTestWindow w({480, 720});
    QGuiApplication::clipboard()->clear();
    // The sheet's own copy: nothing here keeps the text.
    auto done = capture(showQrPayloadSheet(
        w.rootPage, QStringLiteral("otpauth://totp/Bank:me?secret=%1&issuer=Bank").arg(QLatin1String(kKey)),
        QStringLiteral("Authenticator setup"), {.treatAsSensitive = true}));
    QWidget* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = w.window->findChild<QWidget*>("qrPayloadSheet")) != nullptr; }));
    // Turns null by itself once the sheet is destroyed.
    const QPointer<QWidget> gone(sheet);
    {
      const testing::FreedSecretWatch watch(kKey);
      QTest::mouseClick(sheet->findChild<QPushButton*>(button), Qt::LeftButton);
      ASSERT_TRUE(waitUntil([&] { return done->done; })) << button;
      // Drops the finished task while the watch is still armed, so a copy of the text kept in it
      // would be counted too.
      done.reset();
      testing::processPendingEvents();
      // Must hold before the hits mean anything: the watch counts freed memory, so a sheet that
      // was still alive would give zero without proving a wipe.
      ASSERT_TRUE(gone.isNull()) << button << ": the sheet, and the copy button's capture, are gone";
      EXPECT_EQ(watch.hits(), 0) << button << ": the text was freed unwiped";
    }
    // After the copy button the clipboard still holds the key. It is emptied only now, outside the
    // watch's scope, so freeing that copy is not counted against the sheet.
    QGuiApplication::clipboard()->clear();
    clearings.clear();
  }
}

}  // namespace
}  // namespace ostrel
