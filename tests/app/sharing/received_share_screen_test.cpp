// The received-share screen as its user meets it: a share file opened with
// this device's key or after its password, a text added to a vault as an
// item, and a file saved where the user chooses.

#include "app/sharing/received_share_screen.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>

#include "app/item/item_screen.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/crypto/encryption.h"
#include "core/sharing/share_file.h"
#include "core/sync/device_identity.h"
#include "core/sync/peer_envelope.h"
#include "core/utils/files.h"
#include "core/vault/vault.h"
#include "platform/fake/queued_file_picker.h"
#include "tests/support/data_home_sandbox.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::capture;
using testing::waitUntil;

// Copies by length, so a zero byte does not end the text early.
std::string bytesText(const Bytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// open() leaves two handles behind: closed, the captured task of the screen, and screen, a plain
// pointer to the page. waitShown and visible work through screen, so it has to be set again
// whenever a page is popped and another opened.
class ReceivedShareScreenTest : public ::testing::TestWithParam<QString> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    savedParams = vaultArgon2idWriteParams();
    // Lowers the key derivation cost for vaults, so creating one in a test is quick. The setting
    // is reached through free functions and outlives the fixture, which is why the old values are
    // saved first and restored in TearDown.
    setVaultArgon2idWriteParams({8, 1, 1});
    services->attachTo(w.window.get());
    // showReceivedShareScreen gets just the navigator and a path, so the services are attached to
    // the window and the navigator before a test opens it.
    services->rootNavigatorKey()->attach(w.navigator, w.navigator);
    hideOstrelToast();
  }
  // Pages go before the vaults, so no item page is still open on a vault being closed.
  void TearDown() override {
    while (w.navigator->depth() > 1) w.navigator->pop();
    services->controller().openVaultList().closeVaults();
    setVaultArgon2idWriteParams(savedParams);
  }

  const AppLocalizations& texts() const { return appTextsOrEnglish(w.rootPage); }
  fs::path folder() const { return dir.path().toStdString(); }
  // With the default name, a second share in the same test overwrites the first file. The content
  // is written as raw bytes, so it may be broken JSON or not text at all.
  QString writeShare(const std::string& json, const std::string& name = "shared.ostrelshare") {
    const fs::path path = folder() / name;
    utils::writeFile(path, asBytes(json));
    return QString::fromStdString(path.string());
  }
  // A share of `input` for this device's own key.
  std::string forThisDevice(const OstrelSharePlainInput& input) {
    // Builds the share as a sender would, from the key in this device's certificate. Opening it
    // then depends on the matching private key held by the trust manager.
    const auto identity = services->trustManager().getDeviceIdentity();
    return *encryptOstrelShareForDevice(*certificateX25519Key(identity->certificate), input);
  }
  // A page that does not appear is not reported here: screen ends up null, and the waitShown that
  // follows fails on its null check.
  void open(const QString& path) {
    closed = capture(showReceivedShareScreen(w.navigator, path));
    waitUntil([&] { return (screen = qobject_cast<ReceivedShareScreen*>(w.navigator->topPage())) != nullptr; });
  }
  // The long limit leaves time for decryption, which has to finish before a text or file can be
  // shown.
  bool waitShown(ReceivedShareScreen::Shown shown) {
    return waitUntil([&] { return screen && screen->shown() == shown; }, 60000);
  }
  // Widgets of one name may exist while hidden, so the first visible one is returned, or null when
  // none is.
  template <class T>
  T* visible(const char* name) const {
    for (T* widget : screen->findChildren<T*>(QLatin1String(name)))
      if (widget->isVisible()) return widget;
    return nullptr;
  }
  // Pending events run first so the picture shows the current state. The result is dropped, so a
  // failed screenshot does not fail the test.
  void shot(const QString& name) {
    QCoreApplication::processEvents();
    testing::saveScreenshot(w.window.get(), name + "_" + GetParam());
  }
  std::int64_t openVault(const std::string& name) {
    auto created = std::make_unique<Vault>();
    created->create(folder() / "Vaults" / (name + ".ostrel"), "pw");
    // The hash is read before the move, because created is null afterwards. Tests use it to find
    // the vault again in the open list, which then owns it.
    const std::int64_t hash = created->idHash();
    services->controller().openVaultList().openVault(std::move(created));
    return hash;
  }
  testing::DataHomeSandbox sandbox{"received-share"};
  QTemporaryDir dir;
  Argon2idParams savedParams;
  // Shared with the services, so a test can queue answers and read the recorded requests while the
  // screen uses the same picker. It must stay above services, whose initialiser copies it.
  std::shared_ptr<platform::QueuedFilePicker> picker = std::make_shared<platform::QueuedFilePicker>();
  // The lambda is called on the spot, during construction, so it may read just the members
  // declared before it.
  testing::TestServices services{[this] {
    AppServices::Options options;
    options.filePicker = picker;
    return options;
  }()};
  testing::UiTestWindow w{{900, 700}, GetParam()};
  ReceivedShareScreen* screen = nullptr;
  std::shared_ptr<testing::Captured<bool>> closed;
};

TEST_P(ReceivedShareScreenTest, ATextForThisDeviceOpensAtOnceAndBecomesAnItemOfTheChosenVault) {
  // Personal is opened before Work, and the buttons are expected in that order, which makes
  // adds[1] the button for Work.
  openVault("Personal");
  const std::int64_t work = openVault("Work");
  const std::string text = "Door code\n\nNotes\n4711";
  open(writeShare(forThisDevice({.plainText = text})));
  ASSERT_TRUE(waitShown(ReceivedShareScreen::Shown::text));
  EXPECT_EQ(visible<QLabel>("receivedShareText")->text(), QString::fromStdString(text));
  // The buttons follow the open vaults, which may settle a turn later on a busy machine.
  std::vector<QPushButton*> adds;
  const bool both = waitUntil([&] {
    // Starts afresh on each poll. Without this, one visible button seen in two polls would count
    // as two and end the wait too early.
    adds.clear();
    for (auto* add : screen->findChildren<QPushButton*>("receivedShareAddTo"))
      if (add->isVisible()) adds.push_back(add);
    return adds.size() == 2;
  });
  ASSERT_TRUE(both) << "one button per open vault, found " << adds.size();
  EXPECT_EQ(adds[1]->text(), texts().receivedShareAddTo("Work"));
  shot("received_share_text");

  adds[1]->click();
  ItemScreen* item = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (item = qobject_cast<ItemScreen*>(w.navigator->topPage())) != nullptr; }));
  EXPECT_TRUE(waitUntil([&] { return closed->done; })) << "the share screen made way for the item";
  shot("received_share_item");
  ASSERT_TRUE(item->saveButton()->isEnabled()) << "a new item, unsaved from the start";
  item->saveButton()->click();
  // The open list owns the vault, so it is fetched by its hash. Its count starts at 0 and reaches
  // 1 once the item is stored.
  Vault* vault = services->controller().openVaultList().byIdHash(work);
  ASSERT_TRUE(waitUntil([&] { return vault->itemsCount() == 1; }));
  // Depth 1 means that both the item page and the share page have left the stack.
  EXPECT_TRUE(waitUntil([&] { return w.navigator->depth() == 1; }));
}

// A save that cannot store the item says why and keeps the item screen open.
TEST_P(ReceivedShareScreenTest, ATextThatCannotBeStoredSaysWhyAndKeepsTheItemScreen) {
  const std::int64_t work = openVault("Work");
  open(writeShare(forThisDevice({.plainText = "Door code 4711"})));
  ASSERT_TRUE(waitShown(ReceivedShareScreen::Shown::text));
  QPushButton* add = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (add = visible<QPushButton>("receivedShareAddTo")) != nullptr; }));
  add->click();
  ItemScreen* item = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (item = qobject_cast<ItemScreen*>(w.navigator->topPage())) != nullptr; }));
  // The chosen vault closes while the item is edited.
  services->controller().openVaultList().closeVault(work);
  item->saveButton()->click();
  ASSERT_TRUE(waitUntil([&] { return currentOstrelToast() != nullptr; }));
  EXPECT_EQ(testing::shownToastText(), texts().targetVaultNotOpen());
  EXPECT_EQ(currentOstrelToast()->kind(), ToastKind::error);
  // The item page must still be on top after the failed save, or what was typed would be lost with
  // it.
  EXPECT_EQ(w.navigator->topPage(), item) << "the edits stay";
  hideOstrelToast();
}

TEST_P(ReceivedShareScreenTest, APasswordShareRefusesAWrongPasswordThenOpensWithTheRightOne) {
  const std::string text = "wifi: hunter2";
  open(writeShare(*encryptOstrelShareWithPassword("right pass", {.plainText = text})));
  ASSERT_TRUE(waitShown(ReceivedShareScreen::Shown::password));
  // The same edit is kept through both attempts and read once more after the text has opened, so
  // the form must outlive its own state.
  QLineEdit* password = visible<OstrelTextField>("receivedSharePassword")->edit();
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  QTest::keyClicks(password, "wrong pass");
  shot("received_share_password");
  visible<QPushButton>("receivedShareDecrypt")->click();
  // Waits for the toast rather than the state: the state is password before and after a failed
  // attempt, so waiting for it would return at once.
  ASSERT_TRUE(waitUntil([&] { return testing::shownToastText() == texts().receivedShareWrongPassword(); }, 60000));
  EXPECT_EQ(screen->shown(), ReceivedShareScreen::Shown::password) << "the form stays for another try";
  EXPECT_EQ(password->text(), "wrong pass");
  EXPECT_TRUE(visible<QPushButton>("receivedShareDecrypt")->isEnabled());

  password->setText("right pass");
  // Return has to submit the form just as the button did in the first attempt.
  QTest::keyClick(password, Qt::Key_Return);
  ASSERT_TRUE(waitShown(ReceivedShareScreen::Shown::text));
  EXPECT_EQ(screen->receivedText(), QString::fromStdString(text));
  EXPECT_TRUE(password->text().isEmpty()) << "the password is wiped once it opened the share";
  // The text page shows once its hint is laid out, after the state changed.
  EXPECT_TRUE(waitUntil([&] { return visible<QLabel>("receivedShareNoVault") != nullptr; }))
      << "no vault open to add it to";
}

TEST_P(ReceivedShareScreenTest, AFileIsSavedOnlyWhereTheUserChoosesUnderItsSafeName) {
  const std::string content = "%PDF-1.4 not really";
  // The name inside the share comes from the sender. Its "../../" must be dropped, leaving
  // "statement.pdf" both on the label and as the name suggested to the picker.
  open(writeShare(forThisDevice({.plainBytes = asBytes(content), .originalFileName = "../../statement.pdf"})));
  ASSERT_TRUE(waitShown(ReceivedShareScreen::Shown::file));
  EXPECT_EQ(visible<QLabel>("receivedShareFileName")->text(), "statement.pdf") << "no path from outside";
  shot("received_share_file");

  const fs::path target = folder() / "saved" / "statement.pdf";
  fs::create_directories(target.parent_path());
  // The answer is queued before the click, so it is there when the screen asks for a location.
  picker->answers.push_back(QString::fromStdString(target.string()));
  visible<QPushButton>("receivedShareSaveFile")->click();
  ASSERT_TRUE(waitUntil([&] { return testing::shownToastText() == texts().receivedShareFileSaved(); }));
  ASSERT_EQ(picker->requests.size(), 1u);
  EXPECT_EQ(picker->requests[0].suggestedName, "statement.pdf");
  EXPECT_EQ(bytesText(utils::readFile(target)), content);
}

TEST_P(ReceivedShareScreenTest, FilesThatDoNotOpenSayWhy) {
  // A valid share made for a key this device does not hold, so it can be read as a share but not
  // decrypted.
  const DeviceIdentity other = DeviceIdentity::generate("Other", services->clock().nowMs());
  struct Case {
    std::string json;
    QString message;
  };
  // The cases fail at different stages: a real share for another device, JSON that is no usable
  // share, and bytes that are not valid UTF-8, since 0xff cannot occur in it.
  const std::vector<Case> cases{
      {*encryptOstrelShareForDevice(*certificateX25519Key(other.certificate), {.plainText = "x"}),
       texts().receivedShareOtherDevice()},
      {R"({"ostrelShare": 3})", texts().receivedShareNotAShare()},
      {"\xff\xfe not text", texts().receivedShareCouldNotRead()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    services->trustManager().getDeviceIdentity();  // this device has a key of its own
    open(writeShare(c.json));
    ASSERT_TRUE(waitShown(ReceivedShareScreen::Shown::message));
    EXPECT_EQ(screen->message(), c.message);
    // Comparing addresses picks out the first case; this works because the loop takes its elements
    // by reference.
    if (&c == &cases.front()) shot("received_share_other_device");
    w.navigator->pop();
    ASSERT_TRUE(waitUntil([&] { return closed->done; }));
    // The popped page may be deleted, so the pointer is dropped before the next case opens a new
    // one.
    screen = nullptr;
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, ReceivedShareScreenTest, ::testing::Values(QString("en"), QString("fr")));

}  // namespace
}  // namespace ostrel
