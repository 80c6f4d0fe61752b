#include "app/app/bootstrap.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>

#include "app/app_lock/app_lock_platform_auth.h"
#include "app/app_lock/app_lock_service.h"
#include "app/channels/macos_window_title.h"
#include "app/controllers/controller_keys.h"
#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/utils/device_owner_authentication.h"
#include "app/utils/language_controller.h"
#include "channels/c_messenger.h"
#include "core/controllers/controller.h"
#include "core/log.h"
#include "core/settings/preferences.h"
#include "core/settings/secure_key_store.h"
#include "core/settings/settings_service.h"
#include "platform/linux/pam_local_authentication.h"
#include "platform/linux/qsettings_preference_store.h"
#include "platform/linux/secure_key_store_factory.h"

namespace ostrel {
namespace {

std::unique_ptr<AppRuntime>& runtimeSlot() {
  static std::unique_ptr<AppRuntime> runtime;
  return runtime;
}

void onPluginRegistered(void* appData, const char* name) {
  static_cast<QStringList*>(appData)->append(QString::fromUtf8(name));
}

// The stores every service reads, bound before anything uses them. Returns
// whether the key store fell back to memory.
bool bindPlatformStores() {
  platform::SecureKeyStoreChoice keyStore = platform::openSecureKeyStore();
  SecureKeyStore::bind(keyStore.store);
  if (keyStore.inMemory)
    log::warn("keystore", std::string(platform::kInMemoryKeyStoreNotice) + " (" + keyStore.reason + ")");
  Preferences::bind(std::make_shared<platform::QSettingsPreferenceStore>());
  return keyStore.inMemory;
}

}  // namespace

AppRuntime* AppRuntime::instance() { return runtimeSlot().get(); }

int bootstrap(const OstrelHostContext* context) {
  if (context == nullptr) return 1;
  if (context->argc > 1 && context->argv[1] != nullptr && std::strcmp(context->argv[1], "multi_window") == 0) return 0;

  auto runtime = std::make_unique<AppRuntime>();
  runtime->messenger_ = std::make_unique<channels::ImportedMessenger>(context->messenger);
  if (context->register_plugins) context->register_plugins(context->host_data, &onPluginRegistered, &runtime->plugins_);
  runtime->keyStoreInMemory_ = bindPlatformStores();
  if (runtime->plugins_.contains(QStringLiteral("local_auth")))
    DeviceOwnerAuthentication::bind(std::make_shared<platform::PamLocalAuthentication>());
  // Created now, so the open-vault list records and forgets through the stores just bound.
  Controller::instance();

  auto* content = static_cast<QWidget*>(context->content_widget);
  auto* root = new QWidget(content);
  root->setObjectName("ostrelApp");
  if (content) {
    if (!content->layout()) {
      auto* layout = new QVBoxLayout(content);
      layout->setContentsMargins(0, 0, 0, 0);
    }
    content->layout()->addWidget(root);
  }
  // The root holds the window's layers: pages, dialogs, keyboard, lock, toasts.
  // The root speaks the language of the settings and follows every change.
  auto* languages = new LanguageController(root);
  new AppLocaleBinding(root, languages, [] { return QString::fromStdString(SettingsService::instance().locale()); });
  auto* navigator = new Navigator();
  navigator->setRootPage(new QWidget());
  OverlayHost::ensure(root)->insert(navigator, OverlayLayer::Pages);
  root->show();
  runtime->root_ = root;
  ControllerKeys::instance().setRootContext(root);
  // Device-owner authentication asks the host first; the App's own prompt
  // shows in the root when the host cannot.
  QPointer<QWidget> promptContext(root);
  AppLockService::instance().bindPlatformAuth(
      std::make_shared<AppLockPlatformAuth>(runtime->messenger(), [promptContext] { return promptContext.data(); }));

  // The runtime must go before QApplication tears down the widgets and the hub.
  if (auto* app = QCoreApplication::instance()) {
    QObject::connect(app, &QCoreApplication::aboutToQuit, [] {
      AppLockService::instance().bindPlatformAuth(nullptr);
      runtimeSlot().reset();
    });
  }
  runtimeSlot() = std::move(runtime);

  // After the first frame, as the host expects.
  QTimer::singleShot(0, [] {
    if (auto* rt = AppRuntime::instance()) applyMacosWindowTitle(rt->messenger());
  });
  return 0;
}

}  // namespace ostrel
