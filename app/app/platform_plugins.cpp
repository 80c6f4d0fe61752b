/*
 * Turns the plug-in names reported by the host into the objects and flags behind the App's
 * features. Registration hands the host a C callback with a pointer to a PlatformPlugins, and each
 * name that comes back is recorded and, if known, bound. An unknown name only lands in
 * `registered`; a feature whose name never came keeps its null pointer, empty function or false
 * flag.
 */
#include "app/app/platform_plugins.h"

#include <QDesktopServices>

#include "platform/linux/avahi_mdns.h"
#include "platform/linux/gst_rtc_link.h"
#include "platform/linux/pam_local_authentication.h"
#include "platform/linux/qsettings_preference_store.h"
#include "platform/linux/qt_file_picker.h"
#include "platform/linux/qt_network_info.h"

namespace ostrel {
namespace {

// `appData` is the PlatformPlugins that registerPlatformPlugins passed along with this callback. A
// null name is skipped, as it would otherwise be recorded as an empty one.
void onPluginRegistered(void* appData, const char* name) {
  if (name) bindPlatformPlugin(*static_cast<PlatformPlugins*>(appData), QString::fromUtf8(name));
}

}  // namespace

void bindPlatformPlugin(PlatformPlugins& plugins, const QString& name) {
  plugins.registered.append(name);
  if (name == QLatin1String("preferences")) {
    plugins.preferences = std::make_shared<platform::QSettingsPreferenceStore>();
  } else if (name == QLatin1String("file_picker")) {
    plugins.filePicker = std::make_shared<platform::QtFilePicker>();
  } else if (name == QLatin1String("secure_storage")) {
    plugins.secureStorage = true;
  } else if (name == QLatin1String("local_auth")) {
    plugins.localAuthentication = std::make_shared<platform::PamLocalAuthentication>();
  } else if (name == QLatin1String("webrtc")) {
    plugins.webrtc = std::make_shared<platform::GstRtcLinkFactory>();
  } else if (name == QLatin1String("url_launcher")) {
    plugins.urlLauncher = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  } else if (name == QLatin1String("share_sheet")) {
    plugins.shareSheet = std::make_shared<SaveCopyShareSheet>();
  } else if (name == QLatin1String("code_scanner")) {
    plugins.codeScanner = true;
  } else if (name == QLatin1String("network_info")) {
    plugins.networkInfo = std::make_shared<platform::QtNetworkInfo>();
  } else if (name == QLatin1String("mdns")) {
    plugins.mdns = std::make_shared<platform::AvahiMdns>();
  }
}

PlatformPlugins registerPlatformPlugins(const OstrelHostContext& context) {
  PlatformPlugins plugins;
  // The host has to make its callbacks before this call returns, since they write into a local.
  // Without a register function the result stays empty.
  if (context.register_plugins) context.register_plugins(context.host_data, &onPluginRegistered, &plugins);
  return plugins;
}

}  // namespace ostrel
