#pragma once

#include <array>
#include <string_view>

namespace ostrel::host {

// Platform plug-ins, in registration order; the App binds its Linux
// implementation for each name the host registers.
inline constexpr std::array<std::string_view, 16> kMainPlugins = {
    "mdns",           "multi_window", "device_info", "file_picker",  "local_notifications", "localization",
    "secure_storage", "webrtc",       "local_auth",  "code_scanner", "network_info",        "package_info",
    "printing",       "share_sheet",  "preferences", "url_launcher",
};

// A secondary window's engine: the main list in the same order, without the
// multi-window, package-information and printing plug-ins.
inline constexpr std::array<std::string_view, 13> kSecondaryPlugins = {
    "mdns",       "device_info",  "file_picker",  "local_notifications", "localization", "secure_storage", "webrtc",
    "local_auth", "code_scanner", "network_info", "share_sheet",         "preferences",  "url_launcher",
};

// The host side of OstrelHostContext::register_plugins, for the main engine
// and for a secondary window's engine.
void registerMainPlugins(void* hostData, void (*registerOne)(void* appData, const char* name), void* appData);
void registerSecondaryPlugins(void* hostData, void (*registerOne)(void* appData, const char* name), void* appData);

}  // namespace ostrel::host
