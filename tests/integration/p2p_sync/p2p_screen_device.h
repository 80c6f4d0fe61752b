#pragma once

// One device of the session screen's tests: its own services (vaults, sync
// identity and trusted devices in a private folder, a queued file picker, a
// recording share sheet), a window in its language, and the screen pushed in
// it over the relay (no WebRTC stack).

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/p2p_sync/p2p_sync_screen.h"
#include "app/sync/vault_sync_list_item.h"
#include "app/ui/navigation/modal_layer.h"
#include "core/controllers/controller.h"
#include "core/vault/vault.h"
#include "core/vault/vault_list.h"
#include "platform/fake/queued_file_picker.h"
#include "tests/support/english_text_scan.h"
#include "tests/support/qt_wait.h"
#include "tests/support/recording_share_sheet.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel::testing {

// Holds every read of a device's trust store (on the workers) until the test
// lets it go, so that a test can act while a trust check is under way.
class TrustStoreGate {
 public:
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.wait(lock, [this] { return !held_; });
    --waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int waiting_ = 0;
};

struct ScreenDevice {
  ScreenDevice(std::string name, const QString& windowLanguage, QSize size = {720, 760})
      : language(windowLanguage), window(size, windowLanguage) {
    AppServices::Options options;
    const std::filesystem::path dir = folder.path().toStdString();
    std::filesystem::create_directories(dir / "Vaults");
    // A trust store that stops answering, when the test says so.
    options.syncStorageDir = [dir, failing = trustStoreFails, gate = trustStoreGate] {
      gate->pass();
      if (*failing) throw std::runtime_error("the trust store cannot be read");
      return dir;
    };
    options.vaultsDirectory = [dir] { return dir / "Vaults"; };
    options.filePicker = files;
    options.shareSheet = shares;
    services = std::make_unique<TestServices>(std::move(options));
    app().settings().loadRecord();
    app().attachTo(window.window.get());
    app().rootNavigatorKey()->attach(window.navigator, window.navigator);
    auto settings = std::make_shared<Settings>(*app().settings().settings());
    settings->deviceName = std::move(name);
    // No server until the test names one: never the built-in default.
    settings->signalingServers.clear();
    app().settings().saveSettings(settings);
  }
  ~ScreenDevice() { app().controller().openVaultList().closeVaults(); }

  AppServices& app() { return **services; }

  void useServer(const QString& url) {
    auto settings = std::make_shared<Settings>(*app().settings().settings());
    settings->signalingServers = {{url.toStdString(), false, false}};
    app().settings().saveSettings(settings);
  }
  std::vector<SignalingServer> storedServers() { return app().settings().settings()->signalingServers; }

  // A vault with one item, open in this window.
  std::string addVault(const std::string& name) {
    const std::filesystem::path path =
        std::filesystem::path(folder.path().toStdString()) / "Vaults" / (name + ".ostrel");
    Vault created;
    created.create(path, "pw");
    created.addItem({{"title", "Item of " + name}});
    created.close();
    auto vault = std::make_unique<Vault>();
    vault->open(path, std::nullopt, "pw");
    app().controller().openVaultList().openVault(std::move(vault));
    app().controller().vaultList().update();
    return app().controller().vaultList().byName(name)->vaultId;
  }

  // `relayCredentials` false: the server gives none, as a failing one would.
  // `embedded`: as the shell's section, not a pushed screen.
  void open(P2pSyncSession::Inputs inputs = {}, bool relayCredentials = true, bool embedded = false) {
    P2PSyncScreen::Options options;
    options.inputs = std::move(inputs);
    options.embedded = embedded;
    AppServices* own = &app();
    QWidget* context = window.window.get();
    options.dependencies = [own, context, relayCredentials, answerTimeout = requestAnswerTimeout] {
      P2pSyncSession::Dependencies d = p2pSessionDependencies(*own, context);
      d.requestAnswerTimeout = answerTimeout;
      if (relayCredentials)
        d.iceConfiguration = [](QString, bool) -> QCoro::Task<platform::RtcConfiguration> { co_return {}; };
      else
        d.iceConfiguration = [](QString, bool) -> QCoro::Task<platform::RtcConfiguration> {
          throw std::runtime_error("503 Service Unavailable");
          co_return {};
        };
      d.fallbackDelay = std::chrono::milliseconds(300);
      return d;  // no WebRTC stack here: the relay carries the session
    };
    screen = new P2PSyncScreen(std::move(options));
    pushed = capture(window.navigator->push(screen));
  }

  P2pSyncSession& session() { return *screen->session(); }
  QWidget* dialog(const char* name) {
    auto* layer = qobject_cast<ModalLayer*>(window.host->topEntry(OverlayLayer::Dialogs));
    return layer && !layer->isClosing() ? layer->findChild<QWidget*>(name) : nullptr;
  }
  template <class T = QWidget>
  T* child(const char* name) {
    return screen->findChild<T*>(name);
  }
  bool shows(const char* name) {
    auto* widget = screen->findChild<QWidget*>(name);
    return widget && widget->isVisibleTo(screen);
  }
  void click(const char* name) {
    auto* button = child<QAbstractButton>(name);
    ASSERT_NE(button, nullptr) << name;
    button->click();
  }
  QStringList toasts() {
    QStringList texts;
    // The toasts on screen: a replaced one may linger hidden until it is deleted.
    for (QLabel* label : window.window->findChildren<QLabel*>("ostrelToastMessage"))
      if (label->isVisibleTo(window.window.get())) texts << label->text();
    return texts;
  }
  VaultSyncListItem* row(const std::string& vaultId) {
    for (auto* item : screen->findChildren<VaultSyncListItem*>())
      if (item->property("vaultId").toString().toStdString() == vaultId && !item->isHidden()) return item;
    return nullptr;
  }
  QString subtitle(const std::string& vaultId) {
    VaultSyncListItem* item = row(vaultId);
    return item && item->subtitle()->isVisibleTo(item) ? item->subtitle()->text() : QString();
  }
  void chat(const QString& line) {
    child<QLineEdit>("p2pChatInput")->setText(line);
    click("p2pChatSend");
  }
  // Every state worth a screenshot is also read as the user reads it: in a
  // French window no catalogue text may still show in English, whether on
  // the screen, in its dialogs or in its toasts.
  void shot(const QString& name) {
    processPendingEvents();
    saveScreenshot(window.window.get(), name);
    if (language != QLatin1String("fr")) return;
    const QStringList english = englishShown();
    EXPECT_TRUE(english.isEmpty()) << name.toStdString() << ": " << english.join(" | ").toStdString();
  }
  // The session's status line is English on purpose (only its connection
  // errors have French): a status that reads like a catalogue text is no
  // untranslated one.
  QStringList englishShown() {
    QStringList found = EnglishCatalogueScan().findIn(window.window.get());
    if (screen && !session().status().isEmpty()) {
      const QString status = QStringLiteral(": ") + session().status();
      found.removeIf([&](const QString& entry) { return entry.endsWith(status); });
    }
    // A screen opened from a scanned code runs a session of its own, whose
    // English "Connected to server" also reads like the Wi-Fi "Connected to %1".
    found.removeIf(
        [](const QString& entry) { return entry == QStringLiteral("wifiConnectedTo: Connected to server"); });
    return found;
  }

  QString language;
  // How long a direct request of this device waits for an answer.
  std::chrono::milliseconds requestAnswerTimeout{60'000};
  QTemporaryDir folder;
  std::shared_ptr<std::atomic<bool>> trustStoreFails = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<TrustStoreGate> trustStoreGate = std::make_shared<TrustStoreGate>();
  std::shared_ptr<platform::QueuedFilePicker> files = std::make_shared<platform::QueuedFilePicker>();
  std::shared_ptr<RecordingShareSheet> shares = std::make_shared<RecordingShareSheet>();
  // The window (and the screen in it) goes before the services it uses.
  std::unique_ptr<TestServices> services;
  UiTestWindow window;
  P2PSyncScreen* screen = nullptr;
  std::shared_ptr<Captured<std::optional<QVariant>>> pushed;
};

}  // namespace ostrel::testing
