/*
 * Drives the secure share dialog from its setup form to the system share sheet and checks what
 * would leave the device. A recording sheet and a queued picker take the place of the system's
 * own, so a test can parse the recorded file bytes and decrypt them as the recipient would, with
 * the password or the trusted device's identity. The dialog loads its device list after opening,
 * so tests wait for the finished setup before they press a button. Other tests measure the layout,
 * walk through the refused inputs and try the choice between plain and secure sharing. The last
 * one holds the sheet open while the dialog is cancelled and deleted.
 */
#include "app/sharing/secure_share_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include "app/sharing/share_flows.h"
#include "app/ui/navigation/pending_result.h"
#include "app/ui/widgets/ostrel_option_card.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/utils/worker_pool.h"
#include "core/crypto/base64.h"
#include "core/sharing/share_file.h"
#include "core/sync/device_identity.h"
#include "platform/fake/queued_file_picker.h"
#include "tests/support/data_home_sandbox.h"
#include "tests/support/looks_scan.h"
#include "tests/support/qt_wait.h"
#include "tests/support/recording_share_sheet.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::waitUntil;

// Copies the decrypted bytes into an ordinary string by length, so they can be compared with the
// text that was typed.
std::string textOf(const SecureBytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// The instructions sent with a share file say how this program opens one on
// a desktop (the file manager, Open With), never with a phone's words.
void expectDesktopWords(const QString& instructions, const QString& language) {
  // Any language other than "fr" is checked against the English words.
  const bool french = language == "fr";
  EXPECT_TRUE(instructions.contains(french ? "gestionnaire de fichiers" : "file manager"))
      << instructions.toStdString();
  EXPECT_TRUE(instructions.contains(french ? "Ouvrir avec → Ostrel Vault" : "Open With → Ostrel Vault"))
      << instructions.toStdString();
  // The phone phrases of both languages are refused in both runs, so an instruction in the wrong
  // language is caught too. They hold non-ASCII arrows, hence the explicit UTF-8 conversion.
  for (const char* phoneWords : {"Tap ", "Touchez", "Files app", "depuis Fichiers", "Share →", "Partager →"})
    EXPECT_FALSE(instructions.contains(QString::fromUtf8(phoneWords))) << phoneWords;
}

// The parameter is the window's language. The fixture starts without a trusted device, so a test
// that wants the device mode calls trustRecipient before it opens the dialog.
class SecureShareDialogTest : public ::testing::TestWithParam<QString> {
 protected:
  SecureShareDialogTest() { hideOstrelToast(); }

  // The shown widget of that name (a closed dialog may linger until deleted).
  template <class T>
  T* find(const char* name) const {
    // Visible widgets win, so a closed dialog that still exists does not hide the new one. Without
    // a visible match the hidden widget is returned, which lets tests check that something is
    // present but not shown.
    for (T* widget : window.window->findChildren<T*>(QLatin1String(name))) {
      if (widget->isVisible()) return widget;
    }
    return window.window->findChild<T*>(QLatin1String(name));
  }
  // The dialog once its device list is loaded and it has grown to show it.
  void waitForSetup() {
    // An enabled button is not enough, because the dialog may still be growing. The visible region
    // is what its ancestors leave uncut: with a size hint of 400 and 250 pixels on show, the wait
    // goes on. A timeout ends this helper but not the calling test.
    ASSERT_TRUE(waitUntil([&] {
      auto* action = find<QPushButton>("secureShareAction");
      auto* setup = find<QWidget>("secureShareSetup");
      return action != nullptr && action->isEnabled() && action->isVisible() && setup != nullptr &&
             setup->visibleRegion().boundingRect().height() >= setup->sizeHint().height();
    }));
  }
  // Stores the recipient's certificate as a paired device would be stored. The dialog reads its
  // list on opening, so this has to come first.
  void trustRecipient() {
    services->trustManager().trustDevice(recipient.deviceId, recipient.deviceName, recipient.certificate,
                                         recipient.fingerprint);
  }
  // Gives no value when fewer shares were recorded than asked for. Otherwise it parses the bytes
  // the sheet received, so the checks apply to what was sent and not to the dialog's own state.
  std::optional<OstrelSharePayload> sharedPayload(std::size_t index = 0) const {
    if (sheet->shares.size() <= index) return std::nullopt;
    return OstrelSharePayload::parseJsonString(sheet->shares[index].fileBytes.toStdString());
  }

  testing::DataHomeSandbox sandbox{"secure-share"};
  // The test and the services share this sheet and the picker below. Both must be declared above
  // services, whose initialiser runs its lambda at once and copies them.
  std::shared_ptr<testing::RecordingShareSheet> sheet = std::make_shared<testing::RecordingShareSheet>();
  std::shared_ptr<platform::QueuedFilePicker> picker = std::make_shared<platform::QueuedFilePicker>();
  testing::TestServices services{[this] {
    AppServices::Options options;
    options.shareSheet = sheet;
    options.filePicker = picker;
    return options;
  }()};
  testing::UiTestWindow window{{900, 760}, GetParam()};
  // Comes after services because it takes its time from their clock. The test holds the whole
  // identity, not just the certificate, so it can open a share as that device.
  DeviceIdentity recipient = DeviceIdentity::generate("Ana’s laptop", services->clock().nowMs());
};

TEST_P(SecureShareDialogTest, ATextWithAPasswordOpensWithThePasswordShownAfterwards) {
  auto done = capture(showSecuredTextShareFlow(window.rootPage));
  waitForSetup();
  // With no trusted device, the hint takes the place of the list and the device mode is not
  // offered, which leaves the password mode.
  EXPECT_TRUE(find<QLabel>("secureShareNoDevices")->isVisible());
  EXPECT_FALSE(find<QWidget>("secureShareModeDevice")->isVisible());
  // The text and the password below both have spaces around them, but are treated differently: the
  // text must arrive with its spaces, the password without.
  find<QPlainTextEdit>("secureShareText")->setPlainText("  wifi: hunter2  ");
  QLineEdit* password = find<QWidget>("secureSharePassword")->findChild<QLineEdit*>();
  EXPECT_FALSE(password->text().isEmpty()) << "starts with a generated password";
  password->setText("  s3cret pass ");
  EXPECT_TRUE(testing::saveScreenshot(window.window.get(), "secure_share_text_" + GetParam()));

  find<QPushButton>("secureShareAction")->click();
  find<QPushButton>("secureShareAction")->click();  // a second press while it runs does nothing
  // The field is used without a null check, so it has to exist while the setup is still shown. It
  // becomes visible once the share has gone through.
  ASSERT_TRUE(waitUntil([&] { return find<QWidget>("secureShareHandoffField")->isVisible(); }));
  // A single share after two presses shows that the second one started nothing.
  ASSERT_EQ(sheet->shares.size(), 1u);
  const auto& shared = sheet->shares[0].request;
  EXPECT_TRUE(shared.filePath.endsWith("/shared_text.ostrelshare"));
  EXPECT_EQ(shared.mimeType, "application/vnd.ostrel.vault.share");
  EXPECT_EQ(shared.subject, GetParam() == "fr" ? "Texte chiffré" : "Encrypted text");
  EXPECT_TRUE(shared.text.contains(".ostrelshare")) << "the instructions for the recipient";
  expectDesktopWords(shared.text, GetParam());

  QLineEdit* handoff = find<QWidget>("secureShareHandoffField")->findChild<QLineEdit*>();
  // The outer spaces are gone and the inner one stays: "  s3cret pass " becomes "s3cret pass".
  EXPECT_EQ(handoff->text(), "s3cret pass") << "trimmed";
  EXPECT_EQ(handoff->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(testing::saveScreenshot(window.window.get(), "secure_share_handoff_" + GetParam()));

  const std::optional<OstrelSharePayload> payload = sharedPayload();
  ASSERT_TRUE(payload.has_value());
  // Opens the share with the trimmed password. Encryption must have used that same form, or the
  // password shown for handing on would not open the file.
  const OstrelShareDecryptOutcome opened = decryptOstrelShareWithPassword(*payload, "s3cret pass");
  ASSERT_EQ(opened.result, OstrelShareDecryptResult::success);
  EXPECT_EQ(textOf(*opened.text), "  wifi: hunter2  ") << "the text exactly as typed";

  // After a password share the dialog stays open so the password can be passed on, and its task
  // ends when Close is pressed.
  find<QPushButton>("secureShareClose")->click();
  EXPECT_TRUE(waitUntil([&] { return done->done; }));
}

// The dialog is sized while its device list loads; what appears afterwards
// must be shown whole, not squeezed into the loading spinner's space.
TEST_P(SecureShareDialogTest, OnceTheDevicesHaveLoadedTheWholeSetupIsShownWithUncutActions) {
  // The pass without a device has to come first, because a device trusted in one pass stays
  // trusted in the services for the next.
  for (const bool withDevice : {false, true}) {
    SCOPED_TRACE(withDevice ? "with a trusted device" : "without");
    if (withDevice) trustRecipient();
    auto done = capture(showSecuredTextShareFlow(window.rootPage));
    waitForSetup();
    QWidget* setup = find<QWidget>("secureShareSetup");
    ASSERT_NE(setup, nullptr);
    EXPECT_TRUE(waitUntil([&] { return setup->visibleRegion().boundingRect().height() >= setup->sizeHint().height(); }))
        << "shown " << setup->visibleRegion().boundingRect().height() << " of " << setup->sizeHint().height();
    for (const char* name : {"secureShareAction", "secureShareCancel"}) {
      auto* button = find<QPushButton>(name);
      EXPECT_GE(button->width(), button->sizeHint().width()) << name << ": its label is cut";
    }
    find<QPushButton>("secureShareCancel")->click();
    // The flow must have ended before the next pass opens a dialog with the same widget names.
    ASSERT_TRUE(waitUntil([&] { return done->done; }));
  }
}

TEST_P(SecureShareDialogTest, AnItemForATrustedDeviceOpensOnThatDeviceAndTheDialogCloses) {
  trustRecipient();
  // The dialog is opened directly with its content: the second string is the text to encrypt, and
  // the third becomes the subject of the share.
  auto done = capture(showSecureShareDialog(
      window.rootPage, {SecureShareContent::Kind::item, "Mail\n\nLogin\nUser: ana", "Mail", nullptr, {}}));
  waitForSetup();
  // A trusted device makes the device mode the starting choice, so the list is shown and the
  // password field hidden without a click.
  EXPECT_TRUE(find<QWidget>("secureShareDevices")->isVisible());
  EXPECT_FALSE(find<QWidget>("secureSharePassword")->isVisible());
  EXPECT_TRUE(testing::saveScreenshot(window.window.get(), "secure_share_item_device_" + GetParam()));
  // The device choice is drawn as the kit's fields.
  auto* device = find<QComboBox>("secureShareDevices");
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(testing::drawnAsKitField(device));
  find<QPushButton>("secureShareAction")->click();
  // The dialog closes by itself here. There is no password to hand on, so the phase that shows one
  // is left out.
  ASSERT_TRUE(waitUntil([&] { return done->done; }));
  ASSERT_EQ(sheet->shares.size(), 1u);
  EXPECT_TRUE(sheet->shares[0].request.filePath.endsWith("/shared_item.ostrelshare"));
  EXPECT_EQ(sheet->shares[0].request.subject, "Mail");
  expectDesktopWords(sheet->shares[0].request.text, GetParam());
  const std::optional<OstrelSharePayload> payload = sharedPayload();
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->mode, "device");
  // Decrypts with the recipient's identity and not this device's, which proves that the share was
  // made for the device chosen in the list.
  const OstrelShareDecryptOutcome opened = decryptOstrelShareWithIdentity(*payload, recipient);
  ASSERT_EQ(opened.result, OstrelShareDecryptResult::success);
  EXPECT_EQ(textOf(*opened.text), "Mail\n\nLogin\nUser: ana");
}

// The two ways to encrypt ("Chiffrer pour un appareil de confiance", "Chiffrer
// avec un mot de passe" in French) read whole: a long label wraps in its
// segment, the segments keep equal widths, and the setup still shows whole.
TEST_P(SecureShareDialogTest, TheModeSegmentsReadWholeAtEveryWidth) {
  trustRecipient();
  for (const QSize size : {QSize(1100, 760), QSize(560, 760)}) {
    SCOPED_TRACE(size.width());
    // The window is resized before the dialog opens, so the dialog is laid out for this width from
    // the start.
    window.window->resize(size);
    auto done = capture(showSecureShareDialog(
        window.rootPage, {SecureShareContent::Kind::item, "Mail\n\nLogin\nUser: ana", "Mail", nullptr, {}}));
    waitForSetup();
    auto* device = find<QToolButton>("secureShareModeDevice");
    auto* password = find<QToolButton>("secureShareModePassword");
    ASSERT_TRUE(device != nullptr && password != nullptr);
    EXPECT_EQ(device->width(), password->width());
    EXPECT_EQ(device->height(), password->height());
    // Each label, wrapped inside its segment's padding (12 by 6 and the
    // border) in the bolder weight of a chosen segment, fits it whole.
    for (QToolButton* segment : {device, password}) {
      SCOPED_TRACE(segment->text().toStdString());
      // Takes the 12 by 6 padding and 1 pixel of border off each side. A segment of 200 by 46
      // leaves 174 by 32 for its label.
      const QRect room = segment->rect().adjusted(13, 7, -13, -7);
      // The height of 1000 leaves the wrapping bound by the width alone. A single word wider than
      // the room then shows up as too much width, and an extra line as too much height. Weight 600
      // is measured because a label that fits in the normal weight could still be cut once its
      // segment is chosen.
      const QRect wrapped = QFontMetrics(style::font(13, 600))
                                .boundingRect(QRect(room.topLeft(), QSize(room.width(), 1000)),
                                              Qt::AlignHCenter | Qt::TextWordWrap, segment->text());
      EXPECT_LE(wrapped.width(), room.width()) << "a word of the label is cut";
      EXPECT_LE(wrapped.height(), room.height()) << "a line of the label is cut";
    }
    QWidget* setup = find<QWidget>("secureShareSetup");
    // Taller wrapped segments must make the dialog grow, not push the rest of the setup out of
    // view.
    EXPECT_GE(setup->visibleRegion().boundingRect().height(), setup->sizeHint().height());
    password->click();
    // Choosing the other segment must bring up the password field, which the device mode keeps
    // hidden.
    ASSERT_TRUE(waitUntil([&] { return find<QWidget>("secureSharePassword")->isVisible(); }));
    EXPECT_TRUE(testing::saveScreenshot(window.window.get(),
                                        QString("secure_share_modes_%1_%2").arg(GetParam()).arg(size.width())));
    find<QPushButton>("secureShareCancel")->click();
    ASSERT_TRUE(waitUntil([&] { return done->done; }));
  }
}

// All steps run in one dialog, so each refusal must leave it usable for the next. Every step
// expects a different toast, so a message left from the step before cannot end a wait early.
TEST_P(SecureShareDialogTest, EachMissingInputSaysWhatIsMissingAndKeepsTheDialog) {
  auto done = capture(showSecuredTextShareFlow(window.rootPage));
  waitForSetup();
  const AppLocalizations& texts = appTextsOrEnglish(window.rootPage);

  // Spaces alone count as no text.
  find<QPlainTextEdit>("secureShareText")->setPlainText("   ");
  find<QPushButton>("secureShareAction")->click();
  ASSERT_TRUE(waitUntil([&] { return testing::shownToastText() == texts.secureShareEnterText(); }));

  // Switching the source to a file makes the text irrelevant, so the complaint is now about the
  // file that has not been chosen.
  find<QToolButton>("secureShareSourceFile")->click();
  find<QPushButton>("secureShareAction")->click();
  ASSERT_TRUE(waitUntil([&] { return testing::shownToastText() == texts.secureShareChooseFileToEncrypt(); }));

  // The path does not exist. Choosing it still shows its name, and the failure appears when the
  // action tries to read it.
  picker->answers.push_back(QStringLiteral("/nonexistent/dir/report.final.pdf"));
  find<QPushButton>("secureShareChooseFile")->click();
  ASSERT_TRUE(waitUntil([&] { return find<QLabel>("secureSharePickedName")->text() == "report.final.pdf"; }));
  find<QPushButton>("secureShareAction")->click();
  ASSERT_TRUE(waitUntil([&] { return testing::shownToastText() == texts.secureShareCouldNotReadFile(); }));

  QLineEdit* password = find<QWidget>("secureSharePassword")->findChild<QLineEdit*>();
  QTemporaryDir dir;
  // Has the same file name as the failed pick, so the label cannot show that the choice changed.
  // The wait after this pick therefore watches the picker's queue run empty.
  const QString picked = dir.filePath("report.final.pdf");
  {
    // The enclosing block closes the file before it is picked, so the eight bytes are on disk when
    // the dialog reads them.
    QFile file(picked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.7");
  }
  picker->answers.push_back(picked);
  find<QPushButton>("secureShareChooseFile")->click();
  ASSERT_TRUE(waitUntil([&] { return picker->answers.empty(); }));
  // The password is trimmed, so three spaces leave an empty one, and no share can be created from
  // it.
  password->setText("   ");
  find<QPushButton>("secureShareAction")->click();
  ASSERT_TRUE(waitUntil([&] { return testing::shownToastText() == texts.secureShareCouldNotCreate(); }));

  // From here on the input is complete and the sheet itself fails. The dialog must go back to its
  // setup instead of showing the password for a share that did not go out.
  sheet->failWith = "no sheet";
  password->setText("pw");
  hideOstrelToast();
  find<QPushButton>("secureShareAction")->click();
  ASSERT_TRUE(waitUntil([&] { return testing::shownToastText() == texts.secureShareCouldNotPrepare(); }));
  EXPECT_TRUE(find<QPushButton>("secureShareAction")->isVisible()) << "still in the setup phase";
  // The failing sheet still records its request. One entry also shows that none of the four
  // refused attempts reached it.
  ASSERT_EQ(sheet->shares.size(), 1u);
  // Only the last extension is replaced: "report.final.pdf" becomes "report.final.ostrelshare".
  // The full original name travels inside the payload, where the recipient's side can read it.
  EXPECT_TRUE(sheet->shares[0].request.filePath.endsWith("/report.final.ostrelshare"));
  EXPECT_EQ(sheet->shares[0].request.subject, GetParam() == "fr" ? "Fichier chiffré" : "Encrypted file");
  const std::optional<OstrelSharePayload> payload = sharedPayload();
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->originalFileName, "report.final.pdf");
  EXPECT_TRUE(QFile::exists(picked)) << "a file picked outside our folders is never touched";

  find<QPushButton>("secureShareCancel")->click();
  EXPECT_TRUE(waitUntil([&] { return done->done; }));
}

TEST_P(SecureShareDialogTest, TheItemFlowAsksHowAndSharesThePlainTextWhenInsecure) {
  auto done = capture(showItemShareFlow(window.rootPage, "Mail\nUser: ana", "Mail"));
  OstrelOptionCard* plain = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (plain = find<OstrelOptionCard>("shareKindPlain")) != nullptr; }));
  EXPECT_TRUE(testing::saveScreenshot(window.window.get(), "share_kind_" + GetParam()));
  plain->click();
  ASSERT_TRUE(waitUntil([&] { return done->done; }));
  ASSERT_EQ(sheet->shares.size(), 1u);
  // An empty path means that no file was made: the plain choice sends the text alone, exactly as
  // given.
  EXPECT_TRUE(sheet->shares[0].request.filePath.isEmpty());
  EXPECT_EQ(sheet->shares[0].request.text, "Mail\nUser: ana");

  // Opens the choice dialog without the flow around it, to check the values it returns.
  auto secure = capture(showShareItemModeDialog(window.rootPage));
  ASSERT_TRUE(waitUntil([&] { return find<OstrelOptionCard>("shareKindSecure") != nullptr; }));
  find<OstrelOptionCard>("shareKindSecure")->click();
  ASSERT_TRUE(waitUntil([&] { return secure->done; }));
  EXPECT_EQ(secure->value, std::optional<bool>(true));

  auto closed = capture(showShareItemModeDialog(window.rootPage));
  ASSERT_TRUE(waitUntil([&] { return find<QToolButton>("shareKindClose") != nullptr; }));
  find<QToolButton>("shareKindClose")->click();
  ASSERT_TRUE(waitUntil([&] { return closed->done; }));
  // Closing without a choice gives no value at all, so a caller can tell it from an answer.
  EXPECT_EQ(closed->value, std::nullopt);
}

// Covers the tests built on the fixture above. The plain TEST further down has no parameter and
// runs once, in English.
INSTANTIATE_TEST_SUITE_P(Languages, SecureShareDialogTest, ::testing::Values("en", "fr"));

// A sheet that stays open until the test lets it return.
class HeldShareSheet : public ShareSheet {
 public:
  // The request is taken by value, so the coroutine frame keeps its own copy while it is
  // suspended.
  QCoro::Task<> share(QWidget*, ShareSheetRequest request) override {
    // Both fields are set before the wait below, so the test can see that the sheet is open and
    // which file it was given while the share is still held.
    ++opened;
    filePath = request.filePath;
    // Suspends here until the test completes the gate, which keeps the dialog's share unfinished
    // for as long as the test needs.
    co_await gate;
  }
  int opened = 0;
  QString filePath;
  PendingResult gate;
};

// The dialog can go while its share is still on its way (Cancel during the
// key derivation, the window closing under the sheet): the share that then
// returns finds it gone and touches nothing of it.
TEST(SecureShareDialogGoneTest, AShareReturningAfterTheDialogWentTouchesNothing) {
  testing::DataHomeSandbox sandbox{"secure-share-gone"};
  auto sheet = std::make_shared<HeldShareSheet>();
  testing::TestServices services{[&] {
    AppServices::Options options;
    options.shareSheet = sheet;
    return options;
  }()};
  testing::UiTestWindow window{{900, 760}, "en"};
  auto done = capture(showSecuredTextShareFlow(window.rootPage));
  // A QPointer becomes null when its widget is deleted, so the polling lambda cannot be left with
  // a dangling button.
  QPointer<QPushButton> action;
  ASSERT_TRUE(waitUntil([&] {
    action = window.window->findChild<QPushButton*>("secureShareAction");
    return action && action->isEnabled() && action->isVisible();
  }));
  window.window->findChild<QPlainTextEdit*>("secureShareText")->setPlainText("door code 4711");
  window.window->findChild<QWidget*>("secureSharePassword")->findChild<QLineEdit*>()->setText("pw");
  action->click();
  // Encryption is over at this point and the share is waiting inside the sheet, which is the state
  // the Cancel below has to meet.
  ASSERT_TRUE(waitUntil([&] { return sheet->opened == 1; }));

  // Watching this button is how the test later proves that the dialog has been deleted and not
  // just hidden.
  QPointer<QPushButton> cancel = window.window->findChild<QPushButton*>("secureShareCancel");
  ASSERT_TRUE(cancel);
  cancel->click();
  // The flow must end on Cancel without waiting for the sheet, whose gate is still shut.
  ASSERT_TRUE(waitUntil([&] { return done->done; }));
  // Lets the deferred deletion happen. This has to come before the gate opens; otherwise the share
  // could return to a dialog that still exists, and the test would prove nothing.
  testing::processPendingEvents();
  ASSERT_FALSE(cancel) << "the dialog is deleted";
  // Resumes the held share now that its dialog is gone.
  sheet->gate.complete(std::nullopt);
  // The staged file goes on a worker; the share's end then runs on the loop.
  ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(sheet->filePath) && appWorkers().activeThreadCount() == 0; }));
  // Runs that last part on the loop. Any use of the deleted dialog's widgets would happen during
  // this call, inside the test.
  testing::processPendingEvents();
  EXPECT_EQ(sheet->opened, 1);
}

}  // namespace
}  // namespace ostrel
