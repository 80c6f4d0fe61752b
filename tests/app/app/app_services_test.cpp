#include "app/app/app_services.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/app/pending_key_store.h"
#include "platform/fake/fake_secure_key_store.h"
#include "tests/support/qt_wait.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::TestServices;
using testing::waitUntil;

TEST(AppServicesTest, ScreensFindTheServicesOfTheirOwnWindow) {
  TestServices first;
  TestServices second;  // made last: what widgets outside any window reach
  testing::UiTestWindow w;
  first->attachTo(w.window.get());
  EXPECT_EQ(&AppServices::of(w.rootPage), first.services.get());
  auto* loose = new QLabel();
  EXPECT_EQ(&AppServices::of(loose), second.services.get());
  delete loose;
}

TEST(AppServicesTest, LoadReadsTheStoredSettingsAndTheSiteArrivesFromAWorker) {
  TestServices services;
  services.prefs->seed(kAppSettingsKey, R"({"locale":"fr","deviceName":"Desk"})");
  services.keys->seed(kDefaultPassphraseDerivationSiteKey, " site.example ");
  services->load();
  EXPECT_EQ(services->language(), "fr");
  EXPECT_EQ(services->settings().settings()->deviceName, "Desk");
  ASSERT_TRUE(waitUntil([&] { return services->settings().defaultPassphraseDerivationSite().has_value(); }));
  EXPECT_EQ(services->settings().defaultPassphraseDerivationSite(), "site.example");
  // New vaults record the settings' device name and the services' clock.
  const VaultContext context = services->vaultContext();
  EXPECT_EQ(context.deviceName(), "Desk");
  EXPECT_EQ(context.clock, &services.clock);
}

TEST(AppServicesTest, ADeletedVaultsSecretsAreForgottenOffTheUiThread) {
  TestServices services;
  QTemporaryDir dir;
  auto vault = std::make_unique<Vault>(services->vaultContext());
  vault->create(std::filesystem::path(dir.path().toStdString()) / "Gone.ostrel", "pw");
  const std::string id = vault->id();
  services.keys->seed("key_" + id, "wrapped");
  services.keys->seed("vault_password_tip_" + id, "tip");
  services->controller().openVaultList().openVault(std::move(vault));
  services->controller().openVaultList().deleteVault(id);
  ASSERT_TRUE(waitUntil([&] { return !services.keys->contains("key_" + id); }));
  EXPECT_TRUE(waitUntil([&] { return !services.keys->contains("vault_password_tip_" + id); }));
}

TEST(PendingKeyStoreTest, CallsWaitForTheChosenStoreAndAnAbandonedOneFailsClosed) {
  auto pending = std::make_shared<PendingKeyStore>();
  auto chosen = std::make_shared<platform::FakeSecureKeyStore>();
  chosen->seed("k", "v");
  std::atomic<bool> asked = false;
  std::atomic<bool> answered = false;
  QFuture<std::string> read = QtConcurrent::run([pending, &asked, &answered] {
    asked = true;
    std::string value = pending->read("k").value();
    answered = true;
    return value;
  });
  ASSERT_TRUE(waitUntil([&] { return asked.load(); }));
  // A read that did not wait for the bus would answer within this.
  EXPECT_FALSE(waitUntil([&] { return answered.load(); }, 50));
  pending->resolve(chosen);
  read.waitForFinished();
  EXPECT_EQ(read.result(), "v");
  pending->resolve(std::make_shared<platform::FakeSecureKeyStore>());  // the first answer stays
  EXPECT_TRUE(pending->read("k").isFound());

  PendingKeyStore abandoned;
  abandoned.abandon();
  EXPECT_TRUE(abandoned.read("k").isUnavailable());
  EXPECT_FALSE(abandoned.write("k", "v"));
  EXPECT_FALSE(abandoned.keepsEntriesAfterExit());
}

// A store whose writes wait at a gate until it opens or the calls are
// abandoned (then they fail, as a cancelled D-Bus call does).
class GatedKeyStore : public platform::FakeSecureKeyStore {
 public:
  platform::StoreResult write(std::string_view key, std::string_view value) override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_ || abandons_ > 0; });
    if (abandons_ > 0) return platform::StoreResult::failure("cancelled");
    lock.unlock();
    return FakeSecureKeyStore::write(key, value);
  }
  void abandonCalls() override {
    const std::lock_guard lock(mutex_);
    ++abandons_;
    changed_.notify_all();
  }
  void open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool entered() const {
    const std::lock_guard lock(mutex_);
    return entered_;
  }
  int abandons() const {
    const std::lock_guard lock(mutex_);
    return abandons_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
  int abandons_ = 0;
};

// At exit, a key-store call out at the chosen store gets a grace to end (a
// healthy Secret Service answers in milliseconds: what was being saved is
// kept), and one still out after it is abandoned (a hung service would hold
// the program's end for each call's D-Bus timeout). Later calls fail too.
TEST(PendingKeyStoreTest, AtExitACallOutGetsItsGraceThenIsAbandoned) {
  struct Case {
    const char* name;
    bool opensDuringGrace;
    std::chrono::milliseconds grace;
  };
  for (const Case& c : {Case{"answers in time", true, std::chrono::milliseconds(30000)},
                        Case{"never answers", false, std::chrono::milliseconds(50)}}) {
    SCOPED_TRACE(c.name);
    auto chosen = std::make_shared<GatedKeyStore>();
    auto pending = std::make_shared<PendingKeyStore>();
    pending->resolve(chosen);
    QFuture<bool> writing = QtConcurrent::run([pending] { return pending->write("k", "v").ok(); });
    ASSERT_TRUE(waitUntil([&] { return chosen->entered(); }));
    std::atomic<bool> quitDone = false;
    std::thread quitting([pending, grace = c.grace, &quitDone] {
      pending->abandon(grace);
      quitDone = true;
    });
    if (c.opensDuringGrace) {
      // Not abandoned while the grace runs.
      EXPECT_FALSE(waitUntil([&] { return chosen->abandons() > 0; }, 100));
      chosen->open();
    }
    writing.waitForFinished();
    quitting.join();
    EXPECT_TRUE(quitDone);
    EXPECT_EQ(writing.result(), c.opensDuringGrace);
    EXPECT_EQ(chosen->valueOf("k").has_value(), c.opensDuringGrace);
    EXPECT_EQ(chosen->abandons(), 1) << "later calls are abandoned as well";
  }
}

TEST(AppServicesTest, AServersUntrustedCertificateIsPinnedOnceAndOnlyWhenItIsAllowed) {
  TestServices services;
  services->load();
  auto settings = std::make_shared<Settings>(*services->settings().settings());
  settings->signalingServers = {{"wss://relaxed", true, true}, {"wss://strict", true, false}};
  services->settings().saveSettings(settings);
  const std::string first(64, 'a');
  services->pinSignalingCertificate("wss://relaxed", first);
  services->pinSignalingCertificate("wss://relaxed", std::string(64, 'b'));  // a pin already there stays
  services->pinSignalingCertificate("wss://strict", first);
  const auto& servers = services->settings().settings()->signalingServers;
  EXPECT_EQ(servers[0].pinnedCertificateSha256, first);
  EXPECT_EQ(servers[1].pinnedCertificateSha256, "");
  // Kept in the stored settings, so the next run holds the server to it.
  EXPECT_NE(services.prefs->getString(kAppSettingsKey).value_or("").find(first), std::string::npos);
  // The manager connects to that server with the pin.
  EXPECT_EQ(
      services->signalingConnections().connectionOptions("wss://relaxed").pinnedCertificateSha256.toHex().toStdString(),
      first);
}

}  // namespace
}  // namespace ostrel
