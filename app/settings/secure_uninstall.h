#pragma once

// The secure erase: stops what could write, wipes the program's key-store
// service, clears the preferences and deletes the program's folders, then
// ends the program. Every step runs even when an earlier one failed; what
// could not be removed is reported, never passed over.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "core/vault/app_data_paths.h"

namespace ostrel {

class AppServices;
class AppLocalizations;

// One thing the erase could not remove: where and why, as kinds the window
// words in its own language (the system's words for it go to the log).
struct SecureEraseLeftover {
  enum class Place { path, secureStorage, browserManifests, preferences, programFolders };
  enum class Reason { accessDenied, readOnly, inUse, notOwnFolder, failed };
  Place place = Place::path;
  QString name;  // the path, or the key-store service's name
  Reason reason = Reason::failed;
};

// What the erase could not remove (the first ones, the rest counted).
struct SecureEraseReport {
  std::vector<SecureEraseLeftover> leftovers;
  qsizetype unreported = 0;
  bool complete() const { return leftovers.empty() && unreported == 0; }
};

// The reason shown for a failed removal.
SecureEraseLeftover::Reason secureEraseReason(const std::error_code& error);
// The report's lines in the window's language, one per leftover.
QStringList shownLeftovers(const SecureEraseReport& report, const AppLocalizations& texts);

class SecureUninstall {
 public:
  struct Options {
    // Stops services that keep writing (signalling, the browser bridge) before
    // the vaults close; none while those services do not exist.
    std::function<QCoro::Task<>()> stopServices;
    // Removes the browser bridge's native-messaging manifests.
    std::function<void()> uninstallBridgeManifests;
    // Ends the program with the exit code: 0 when everything went, else 1.
    // By default the services' exitProgram.
    std::function<void(int)> finish;
    // Where the folders are found (HOME, XDG_DATA_HOME, XDG_CONFIG_HOME,
    // XDG_CACHE_HOME); by default the services' environment.
    EnvironmentLookup environment;
  };

  // The erase, steps 1 to 6; the program still runs afterwards (finish ends it).
  static QCoro::Task<SecureEraseReport> perform(AppServices& services, Options options = {});
  // Ends the program: exit code 0 when everything went, else 1.
  static void finish(AppServices& services, const SecureEraseReport& report, const Options& options);

  // The program's folders: its data root (with the vaults, the staging folder
  // and the bridge's socket folder), the platform's support folder when it is
  // another one, and its preference and cache folders. Duplicates left out.
  static std::vector<std::filesystem::path> appDirectories(const EnvironmentLookup& environment);

  // Deletes each folder with everything inside, never following a link out of
  // it (a link is removed, not what it points to). A folder that is not the
  // program's own (not named "ostrel-vault", or not below the home or an XDG
  // base folder) is refused and reported.
  static void deleteAppDirectories(const std::vector<std::filesystem::path>& folders,
                                   const EnvironmentLookup& environment, SecureEraseReport& report);
};

}  // namespace ostrel
