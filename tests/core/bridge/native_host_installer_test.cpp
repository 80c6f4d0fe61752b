/*
 * Installs and removes the native messaging manifests that let browsers start the bridge program,
 * inside a temporary home folder. The fixture supplies a made-up environment plus the two folders
 * where the program may lie, so nothing depends on the real user's settings. Tests then read the
 * written files back as JSON. They cover which folders are written, how extension ids are shared
 * out between browser families, how the program path is chosen, and what removal leaves behind.
 */
#include "core/bridge/native_host_installer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/utils/files.h"
#include "ostrel/build_config.h"
#include "tests/core/vault/vault_test_support.h"

namespace ostrel::bridge {
namespace {

class NativeHostInstallerTest : public testing::TempDirTest {
 protected:
  NativeHostContext context(std::map<std::string, std::string> extra = {}) {
    // emplace does not replace an existing key, so a HOME passed in by a test wins over this one.
    extra.emplace("HOME", (dir() / "home").string());
    // The second member is the folder looked in first for the bridge program, the third the one to
    // fall back on.
    return {environmentFromMap(std::move(extra)), dir() / "bin", dir() / "support"};
  }
  json::object manifest(const std::string& folder) {
    const Bytes bytes = utils::readFile(dir() / "home" / folder / kManifestFileName);
    return parseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())).as_object();
  }
};

TEST_F(NativeHostInstallerTest, WritesOneManifestPerBrowserFolderWithTheDefaultIds) {
  const std::vector<WrittenManifest> written = installNativeHostManifests(context());
  // Four folders of the Chromium family and one for Firefox. None of them existed before, so
  // installing also has to create them.
  ASSERT_EQ(written.size(), 5u);
  const json::object chrome = manifest(".config/google-chrome/NativeMessagingHosts");
  EXPECT_EQ(toJsonText(chrome),
            R"({"name":"com.ostrel.bridge","description":"Ostrel Vault browser bridge","path":")" +
                (dir() / "support" / "ostrel_bridge").string() +
                R"(","type":"stdio","allowed_origins":["chrome-extension://PLACEHOLDER_EXTENSION_ID/"]})");
  for (const char* folder : {".config/chromium/NativeMessagingHosts", ".config/microsoft-edge/NativeMessagingHosts",
                             ".config/BraveSoftware/Brave-Browser/NativeMessagingHosts"})
    EXPECT_EQ(manifest(folder).at("allowed_origins"), chrome.at("allowed_origins")) << folder;
  // Firefox names add-ons under allowed_extensions where the Chromium browsers list origins under
  // allowed_origins; each manifest carries only its own kind.
  const json::object firefox = manifest(".mozilla/native-messaging-hosts");
  EXPECT_EQ(firefox.at("allowed_extensions"), json::array{build::kFirefoxAddonId});
  EXPECT_FALSE(firefox.contains("allowed_origins"));
  EXPECT_EQ(installNativeHostManifests(context()).size(), 5u) << "a second install replaces them";
}

TEST_F(NativeHostInstallerTest, ExtensionIdsAndTheProgramPathComeFromTheEnvironment) {
  const NativeHostContext given =
      context({{"OSTREL_EXTENSION_IDS", " chrome-extension://a/ , ,firefox@x.org, chrome-extension://b/ "},
               {"OSTREL_BRIDGE_PATH", "/opt/ostrel/ostrel_bridge "}});
  installNativeHostManifests(given);
  const json::object chrome = manifest(".config/google-chrome/NativeMessagingHosts");
  EXPECT_EQ(chrome.at("allowed_origins"), (json::array{"chrome-extension://a/", "chrome-extension://b/"}));
  EXPECT_EQ(chrome.at("path"), "/opt/ostrel/ostrel_bridge ") << "taken exactly as set";
  EXPECT_EQ(manifest(".mozilla/native-messaging-hosts").at("allowed_extensions"), json::array{"firefox@x.org"});

  // Once the variable names any id, the defaults no longer fill in for a family it leaves out: the
  // Chromium manifest is still written, with an empty list.
  installNativeHostManifests(context({{"OSTREL_EXTENSION_IDS", "only@firefox"}}));
  EXPECT_TRUE(manifest(".config/chromium/NativeMessagingHosts").at("allowed_origins").as_array().empty());
  // A value of spaces counts as not set, so both defaults come back, one for each family.
  EXPECT_EQ(effectiveExtensionIds(environmentFromMap({{"OSTREL_EXTENSION_IDS", "   "}})).size(), 2u);
}

// The path is chosen in order: the environment's if absolute, then the program in the first folder
// if the file exists there, then the support folder.
TEST_F(NativeHostInstallerTest, OnlyAbsolutePathsAreWritten) {
  // A relative program path would be resolved by the browser from a folder of its own.
  EXPECT_EQ(resolveBridgePath(context({{"OSTREL_BRIDGE_PATH", "bin/ostrel_bridge"}})),
            dir() / "support" / "ostrel_bridge");
  std::filesystem::create_directories(dir() / "bin");
  // Until this file exists the same context gives the support folder; its presence alone changes
  // the answer.
  std::ofstream(dir() / "bin" / "ostrel_bridge") << "#!/bin/sh\n";
  EXPECT_EQ(resolveBridgePath(context()), dir() / "bin" / "ostrel_bridge");
  // No home, or a relative one: nothing is written anywhere.
  EXPECT_TRUE(installNativeHostManifests({environmentFromMap({{"HOME", "relative"}}), {}, {}}).empty());
  EXPECT_TRUE(installNativeHostManifests({environmentFromMap({}), {}, {}}).empty());
}

TEST_F(NativeHostInstallerTest, UninstallRemovesTheManifestsAndLeavesTheFolders) {
  installNativeHostManifests(context());
  // A manifest of another program in the same folder. Removal must go by file name and not clear
  // the folder.
  const std::filesystem::path other = dir() / "home/.mozilla/native-messaging-hosts/other.json";
  std::ofstream(other) << "{}";
  uninstallNativeHostManifests(context().environment);
  // The targets are worked out again from an equal environment, so these are the folders that were
  // installed to.
  for (const BrowserTarget& target : nativeHostTargets(context().environment)) {
    EXPECT_TRUE(std::filesystem::is_directory(target.directory)) << target.browserId;
    EXPECT_FALSE(std::filesystem::exists(target.directory / kManifestFileName)) << target.browserId;
  }
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_NO_THROW(uninstallNativeHostManifests(context().environment)) << "nothing left to remove";
}

}  // namespace
}  // namespace ostrel::bridge
