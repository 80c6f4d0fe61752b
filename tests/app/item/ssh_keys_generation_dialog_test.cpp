/*
 * Drives the SSH key generation dialog through its real widgets, from typed inputs to the pair its
 * task yields. The fixture opens the dialog in a test window with a generator handed in: either a
 * recording fake, whose shared flags can make it wait or throw, or the real one. Results arrive
 * asynchronously, so tests poll with waitUntil before reading them. open() has to run before the
 * edit, combo and sizes helpers, because they go through the dialog pointer it sets.
 */
#include "app/item/ssh_keys_generation_dialog.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <mutex>

#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/errors.h"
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

struct Call {
  SshKeyAlgorithmKind kind;
  std::string comment;
  std::string passphrase;
};

// Records the calls (from the worker) and answers a small fixed pair.
struct RecordingGenerator {
  // The state sits behind shared pointers so that the closure from generator(), and any copy of
  // it, writes to the same list and reads the same flags as the test's instance. The flags are
  // atomic because the test thread flips them while a call may be spinning on them.
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
  std::shared_ptr<std::atomic<bool>> fail = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> hold = std::make_shared<std::atomic<bool>>(false);

  // The closure captures the pointers rather than this, so it stays valid even if it outlives the
  // struct.
  SshKeyGenerator generator() const {
    return [lock = lock, calls = calls, fail = fail, hold = hold](SshKeyAlgorithmKind kind, std::string_view comment,
                                                                  std::string_view passphrase) {
      {
        // The lock covers only the push. If it were held through the wait below, recorded() would
        // block the test thread, which is the one that has to clear hold.
        const std::lock_guard guard(*lock);
        calls->push_back({kind, std::string(comment), std::string(passphrase)});
      }
      while (hold->load()) std::this_thread::yield();
      // Tested after the call is recorded and released, so a failing call still shows up in the
      // list.
      if (fail->load()) throw Error("generator failed");
      SshGeneratedKeyPair pair;
      pair.publicKeyLine = "ssh-ed25519 AAAA " + std::string(comment);
      pair.comment = std::string(comment);
      pair.passphrase = SecureBytes::fromText(passphrase);
      return pair;
    };
  }
  // Returns a copy made under the lock, so the caller can read it while the worker appends.
  std::vector<Call> recorded() const {
    const std::lock_guard guard(*lock);
    return *calls;
  }
};

class SshKeysDialogTest : public ::testing::Test {
 protected:
  using Result = std::shared_ptr<testing::Captured<std::optional<SshGeneratedKeyPair>>>;

  // Starts the dialog's task and polls until the widget exists, storing it in the dialog member on
  // the way. The check is an EXPECT because gtest's ASSERT macros need a function that returns
  // void.
  Result open(const QString& passphrase, SshKeyGenerator generator) {
    auto result = capture(showSshKeysGenerationDlg(w.rootPage, passphrase, std::move(generator)));
    EXPECT_TRUE(waitUntil([&] { return (dialog = w.window->findChild<SshKeysGenerationDialog*>()) != nullptr; }));
    processPendingEvents();
    return result;
  }
  // The name is the field's Qt object name, and findChild gives null for an unknown one, so
  // renaming a field in the dialog needs the same change here.
  QLineEdit* edit(const char* name) { return dialog->findChild<OstrelTextField*>(name)->edit(); }
  QComboBox* combo(const char* name) { return dialog->findChild<QComboBox*>(name); }
  QStringList sizes() {
    QStringList out;
    for (int i = 0; i < combo("sshKeySize")->count(); ++i) out << combo("sshKeySize")->itemText(i);
    return out;
  }
  // setCurrentIndex does not emit activated, which Qt reserves for a choice made by the user, so
  // the signal is sent by hand to imitate one.
  static void choose(QComboBox* box, int index) {
    box->setCurrentIndex(index);
    emit box->activated(index);
  }
  // The toast is hidden so that the next test cannot find it. Events are flushed after the window
  // goes, while the services member is still alive.
  void TearDown() override {
    hideOstrelToast();
    window.reset();
    processPendingEvents();
  }

  // Members are built in order and destroyed in reverse, so the services exist before the window
  // and outlive it.
  testing::TestServices services;
  std::unique_ptr<UiTestWindow> window = std::make_unique<UiTestWindow>(QSize(640, 760));
  // Refers to the object window owns, so it is valid only until TearDown resets that pointer.
  UiTestWindow& w = *window;
  QPointer<SshKeysGenerationDialog> dialog;
  RecordingGenerator fake;
};

TEST(SshKeyKindTest, FamilyAndSizeChooseTheGeneratorKind) {
  struct Case {
    SshKeyFamily family;
    int bits;
    SshKeyAlgorithmKind kind;
  };
  const Case cases[] = {
      {SshKeyFamily::ed25519, 256, SshKeyAlgorithmKind::ed25519},
      {SshKeyFamily::rsa, 3072, SshKeyAlgorithmKind::rsa3072},
      {SshKeyFamily::rsa, 4096, SshKeyAlgorithmKind::rsa4096},
      {SshKeyFamily::ecdsa, 256, SshKeyAlgorithmKind::ecdsaP256},
      {SshKeyFamily::ecdsa, 384, SshKeyAlgorithmKind::ecdsaP384},
      {SshKeyFamily::ecdsa, 521, SshKeyAlgorithmKind::ecdsaP521},
  };
  for (const Case& c : cases) EXPECT_EQ(sshKeyAlgorithmKind(c.family, c.bits), c.kind) << c.bits;
}

// The preset passphrase fills both fields, so generating needs no typing there. The typed comment
// loses its outer spaces: "  me@host  " reaches both the generator and the pair as "me@host".
TEST_F(SshKeysDialogTest, PresetPassphraseAndTrimmedCommentReachTheGenerator) {
  auto result = open("block pass", fake.generator());
  EXPECT_EQ(edit("sshPassphrase")->text(), "block pass");
  EXPECT_EQ(edit("sshConfirmPassphrase")->text(), "block pass");
  EXPECT_EQ(edit("sshPassphrase")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(sizes(), QStringList{"256 bits"});
  testing::saveScreenshot(w.window.get(), "ssh_keys_generation_dialog");
  QTest::keyClicks(edit("sshComment"), "  me@host  ");
  dialog->generateButton()->click();
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
  ASSERT_TRUE(result->value);
  EXPECT_EQ(result->value->comment, "me@host");
  const auto calls = fake.recorded();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, SshKeyAlgorithmKind::ed25519);
  EXPECT_EQ(calls[0].comment, "me@host");
  EXPECT_EQ(calls[0].passphrase, "block pass");
}

// RSA starts at 4096 and is set to 3072, ECDSA starts at 256 and is set to 384. Returning to each
// shows 3072 and 384 again, and the last one reaches the generator as ecdsaP384.
TEST_F(SshKeysDialogTest, EachFamilyKeepsItsLastSize) {
  auto result = open("", fake.generator());
  choose(combo("sshAlgorithm"), 1);  // RSA
  EXPECT_EQ(sizes(), (QStringList{"3072 bits", "4096 bits"}));
  EXPECT_EQ(combo("sshKeySize")->currentText(), "4096 bits");
  choose(combo("sshKeySize"), 0);
  choose(combo("sshAlgorithm"), 2);  // ECDSA
  EXPECT_EQ(combo("sshKeySize")->currentText(), "256 bits");
  choose(combo("sshKeySize"), 1);
  choose(combo("sshAlgorithm"), 1);
  EXPECT_EQ(combo("sshKeySize")->currentText(), "3072 bits");
  choose(combo("sshAlgorithm"), 0);
  EXPECT_EQ(sizes(), QStringList{"256 bits"});
  choose(combo("sshAlgorithm"), 2);
  EXPECT_EQ(combo("sshKeySize")->currentText(), "384 bits");
  // Enter in the confirmation generates.
  QTest::keyClick(edit("sshConfirmPassphrase"), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
  ASSERT_EQ(fake.recorded().size(), 1u);
  EXPECT_EQ(fake.recorded()[0].kind, SshKeyAlgorithmKind::ecdsaP384);
}

TEST_F(SshKeysDialogTest, MismatchAndFailureKeepTheDialogOpenWithItsInputs) {
  auto result = open("", fake.generator());
  // The trailing space is the whole difference from the confirmation, so passphrases must be
  // compared untrimmed, unlike the comment.
  QTest::keyClicks(edit("sshPassphrase"), "secret ");
  QTest::keyClicks(edit("sshConfirmPassphrase"), "secret");
  QTest::keyClick(edit("sshConfirmPassphrase"), Qt::Key_Return);
  processPendingEvents();
  ASSERT_NE(currentOstrelToast(), nullptr);
  EXPECT_EQ(currentOstrelToast()->message(), "Passphrase and confirmation do not match.");
  EXPECT_TRUE(fake.recorded().empty());
  EXPECT_FALSE(result->done);

  // With the mismatch toast gone, the wait below can only end on the failure toast.
  hideOstrelToast();
  // Adds the missing space, so the confirmation becomes "secret " and the click gets past the
  // comparison to the generator.
  QTest::keyClick(edit("sshConfirmPassphrase"), Qt::Key_Space);
  fake.fail->store(true);
  dialog->generateButton()->click();
  ASSERT_TRUE(waitUntil([&] { return currentOstrelToast() != nullptr; }));
  EXPECT_EQ(currentOstrelToast()->message(), "Could not generate SSH keys.");
  EXPECT_FALSE(dialog->isBusy());
  EXPECT_FALSE(result->done);
  EXPECT_EQ(edit("sshPassphrase")->text(), "secret ");

  dialog->cancelButton()->click();
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
  // Cancelling completes the task with an empty optional.
  EXPECT_FALSE(result->value);
}

TEST_F(SshKeysDialogTest, WhileBusyNothingElseStartsAndTheWindowStaysResponsive) {
  auto result = open("", fake.generator());
  // Set before the click, so the call cannot finish before the busy state is examined.
  fake.hold->store(true);
  dialog->generateButton()->click();
  // A recorded call proves the worker is inside the generator, where it stays until hold is
  // cleared.
  ASSERT_TRUE(waitUntil([&] { return !fake.recorded().empty(); }));
  EXPECT_TRUE(dialog->isBusy());
  EXPECT_FALSE(dialog->cancelButton()->isEnabled());
  EXPECT_FALSE(dialog->generateButton()->isEnabled());
  EXPECT_FALSE(combo("sshAlgorithm")->isEnabled());
  QTest::keyClick(edit("sshComment"), Qt::Key_Escape);
  QTest::mouseClick(ModalLayer::of(dialog), Qt::LeftButton, {}, {2, 2});  // outside the panel
  processPendingEvents();
  EXPECT_FALSE(result->done);
  testing::saveScreenshot(w.window.get(), "ssh_keys_generation_busy");
  fake.hold->store(false);
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
  EXPECT_TRUE(result->value);
  // Still one call: the attempts made while busy started nothing and queued nothing.
  EXPECT_EQ(fake.recorded().size(), 1u);
}

TEST_F(SshKeysDialogTest, GeneratesARealEd25519Pair) {
  auto result = open("", generateSshKeyPair);
  QTest::keyClicks(edit("sshComment"), "laptop");
  dialog->generateButton()->click();
  ASSERT_TRUE(waitUntil([&] { return result->done; }, 20000));
  ASSERT_TRUE(result->value);
  // rfind from position 0 can only match at the start, so a result of 0 means the line has this
  // prefix.
  EXPECT_EQ(result->value->publicKeyLine.rfind("ssh-ed25519 ", 0), 0u);
  EXPECT_TRUE(result->value->publicKeyLine.ends_with(" laptop"));
}

TEST(SshKeysDialogFrenchTest, SpeaksFrench) {
  testing::TestServices services;
  UiTestWindow fr({640, 760}, "fr");
  // Uses its own window because the fixture's is not opened in French. The generator only fills
  // the parameter, as the test cancels.
  auto result = capture(showSshKeysGenerationDlg(fr.rootPage, QString(), generateSshKeyPair));
  SshKeysGenerationDialog* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (dialog = fr.window->findChild<SshKeysGenerationDialog*>()) != nullptr; }));
  processPendingEvents();
  EXPECT_EQ(dialog->generateButton()->text(), "Générer");
  testing::saveScreenshot(fr.window.get(), "ssh_keys_generation_dialog_fr");
  dialog->cancelButton()->click();
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
}

}  // namespace
}  // namespace ostrel
