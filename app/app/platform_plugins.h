#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

#include "app/sharing/share_sheet.h"
#include "channels/host_context.h"
#include "platform/api/file_picker.h"
#include "platform/api/lan_network.h"
#include "platform/api/local_authentication.h"
#include "platform/api/preference_store.h"
#include "platform/api/rtc_link.h"

namespace ostrel {

// What the host's plug-in registration bound. The host names each platform
// plug-in once, in its fixed order; the App binds its Linux facility for
// each name that has one (bindPlatformPlugin is where each further facility
// is added as it is built) and records every name.
struct PlatformPlugins {
  QStringList registered;
  // "preferences": the preference file.
  std::shared_ptr<platform::PreferenceStore> preferences;
  // "file_picker": the system's open, save and folder dialogs.
  std::shared_ptr<platform::FilePicker> filePicker;
  // "secure_storage": the Secret Service, asked for on a worker at start.
  bool secureStorage = false;
  // "local_auth": the password check behind the App's own device-owner prompt.
  std::shared_ptr<platform::LocalAuthentication> localAuthentication;
  // "webrtc": the data channel of peer-to-peer sync (webrtcbin).
  std::shared_ptr<platform::RtcLinkFactory> webrtc;
  // "url_launcher": hands a link to the desktop.
  std::function<bool(const QUrl&)> urlLauncher;
  // "share_sheet": the save-a-copy dialog that stands in for a share sheet.
  std::shared_ptr<ShareSheet> shareSheet;
  // "code_scanner": QR codes read from a camera (Qt Multimedia and ZXing).
  bool codeScanner = false;
  // "network_info": the interfaces' addresses and the host name.
  std::shared_ptr<platform::NetworkInfo> networkInfo;
  // "mdns": announcing and browsing through avahi-daemon (connects on first use).
  std::shared_ptr<platform::Mdns> mdns;
};

void bindPlatformPlugin(PlatformPlugins& plugins, const QString& name);

// Runs the host's registration sequence of the context.
PlatformPlugins registerPlatformPlugins(const OstrelHostContext& context);

}  // namespace ostrel
