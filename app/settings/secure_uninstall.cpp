/*
 * Erases the program's own data and reports what stays behind. perform fills in missing options
 * and starts eraseEverything, which finds the folders, blocks settings writes, stops the writers,
 * then removes the browser manifests, the key-store entries, the preferences and the folders, in
 * that order. The steps share one SecureEraseReport: failed removals are added to it, while
 * failures to stop a service are only logged. shownLeftovers turns the report into text and finish
 * turns it into the exit code. The folders go last because an open vault or a running service
 * could write to them again.
 */
#include "app/settings/secure_uninstall.h"

#include <algorithm>
#include <optional>
#include <set>

#include "app/app/app_services.h"
#include "app/bridge/extension_bridge.h"
#include "app/channels/channel_call.h"
#include "app/l10n/app_localizations.h"
#include "app/utils/worker_task.h"
#include "core/app_dirs.h"
#include "core/log.h"
#include "core/utils/text.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

constexpr const char16_t* kKeychainWipeChannel = u"ostrel/keychain_wipe";
// Enough to act on; the rest is counted.
constexpr qsizetype kMaxReportedLeftovers = 20;

using Place = SecureEraseLeftover::Place;
using Reason = SecureEraseLeftover::Reason;

// The leftover goes to the report; the system's own words for it, to the log.
void leave(SecureEraseReport& report, SecureEraseLeftover leftover, const std::string& why) {
  // A leftover without a name is logged as "(store)". The line is built first because the move
  // below gives the leftover away.
  log::warn("erase", "not removed: " +
                         (leftover.name.isEmpty() ? std::string("(store)") : leftover.name.toStdString()) + ": " + why);
  report.leftovers.push_back(std::move(leftover));
}

// For places that are not a path: the name stays empty and the reason keeps the struct's default,
// failed.
void leave(SecureEraseReport& report, Place place, const std::string& why) {
  leave(report, SecureEraseLeftover{.place = place}, why);
}

SecureEraseLeftover pathLeftover(const fs::path& path, Reason reason) {
  return {.place = Place::path, .name = QString::fromStdString(path.string()), .reason = reason};
}

// An XDG base folder: the variable when absolute, else HOME + fallback.
fs::path xdgBase(const EnvironmentLookup& env, const char* variable, const char* fallback) {
  if (auto value = env(variable)) {
    const std::string text = utils::trimText(*value);
    // A blank or relative value is ignored: with HOME=/home/u, XDG_CACHE_HOME=cache still gives
    // /home/u/.cache.
    if (!text.empty() && fs::path(text).is_absolute()) return fs::path(text).lexically_normal();
  }
  const std::string home = utils::trimText(env("HOME").value_or(""));
  // Without a usable HOME there is no base; callers must test for the empty path before appending
  // a folder name to it.
  if (home.empty()) return {};
  return (fs::path(home) / fallback).lexically_normal();
}

// Gives a folder one spelling, so that duplicates are found and its last name can be compared:
// /home/u/x/ and /home/u/./x both become /home/u/x. The trailing slash has to go because it leaves
// filename() empty. The work is on the text of the path, so links are not resolved.
fs::path normalised(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  absolute = absolute.lexically_normal();
  if (!absolute.has_filename() && absolute.has_parent_path() && absolute != absolute.root_path())
    absolute = absolute.parent_path();
  return absolute;
}

// Compares whole path components, not characters: seen from /home/u, /home/u/.cache is ".cache"
// and lies below, while /home/u2 is "../u2" and does not. An empty base holds nothing, so a
// missing HOME or XDG folder never lets a path through.
bool strictlyBelow(const fs::path& path, const fs::path& base) {
  if (base.empty() || path == base) return false;
  const fs::path relative = path.lexically_relative(base);
  return !relative.empty() && *relative.begin() != "..";
}

// Removes the entry; a directory with everything inside first. Links are
// removed as links. Failures are reported, the walk goes on.
void removeTree(const fs::path& path, SecureEraseReport& report, qsizetype& unreported) {
  std::error_code ec;
  // Looks at the entry itself: a link to a directory is not typed as a directory, so the walk
  // below does not enter it.
  const fs::file_status status = fs::symlink_status(path, ec);
  // An entry that is already gone counts as removed. This comes before the error check because a
  // missing entry may set ec as well.
  if (status.type() == fs::file_type::not_found) return;
  auto fail = [&](const std::error_code& error) {
    // The limit applies to the whole report, so leftovers of earlier steps use up places too. With
    // 20 listed, three more failures only raise the count by 3, which still keeps complete()
    // false.
    if (qsizetype(report.leftovers.size()) < kMaxReportedLeftovers)
      leave(report, pathLeftover(path, secureEraseReason(error)), error.message());
    else
      ++unreported;
  };
  if (ec) {
    fail(ec);
    return;
  }
  if (status.type() == fs::file_type::directory) {
    fs::directory_iterator it(path, ec);
    if (ec) {
      fail(ec);
      return;
    }
    // When increment fails, the iterator becomes the end one and the loop stops; ec then holds the
    // reason and is checked after the loop. The recursive call uses an ec of its own.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      removeTree(it->path(), report, unreported);
    }
    if (ec) fail(ec);
  }
  // Takes a file, a link or a directory that is empty by now. A directory that still has content
  // is not removed, so one stuck file in a/b makes b and a fail as well.
  fs::remove(path, ec);
  if (ec) fail(ec);
}

// The key store's failure, if any, in the system's words.
QCoro::Task<std::optional<std::string>> wipeKeyStore(SecureKeyStore store, channels::BinaryMessenger* messenger) {
  // The worker gets its own copy of the store object instead of a reference into this coroutine.
  auto wipe = [store] { store.deleteAll(); };
  try {
    QCoro::Task<> wiping = runOnWorker(std::move(wipe));
    co_await std::move(wiping);
  } catch (const std::exception& e) {
    // Returns at once, so the host is asked only after the store's own deletion went through.
    co_return std::string(e.what());
  }
  // The host removes what the store could not see; any failure of that is ignored.
  if (messenger != nullptr) {
    try {
      const channels::MethodChannel channel(*messenger, QString::fromUtf16(kKeychainWipeChannel));
      channels::MethodResponse answer = co_await callMethod(channel, "deleteServiceItems");
      (void)answer;
    } catch (const std::exception& e) {
      log::info("erase", std::string("the host's key-store wipe failed: ") + e.what());
    }
  }
  co_return std::nullopt;
}

}  // namespace

// Groups system errors into the few reasons the window can word. Comparing with std::errc matches
// by meaning across error categories: EACCES and EPERM both give accessDenied, and an error not
// listed here, such as ENOTEMPTY, gives failed.
SecureEraseLeftover::Reason secureEraseReason(const std::error_code& error) {
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) return Reason::accessDenied;
  if (error == std::errc::read_only_file_system) return Reason::readOnly;
  if (error == std::errc::device_or_resource_busy || error == std::errc::text_file_busy) return Reason::inUse;
  return Reason::failed;
}

QStringList shownLeftovers(const SecureEraseReport& report, const AppLocalizations& texts) {
  QStringList lines;
  for (const SecureEraseLeftover& leftover : report.leftovers) {
    QString where;
    // Neither switch has a default: a new Place or Reason needs its own case, or its part of the
    // line stays empty.
    switch (leftover.place) {
      case Place::path:
        where = leftover.name;
        break;
      case Place::secureStorage:
        where = texts.eraseLeftoverSecureStorage().arg(leftover.name);
        break;
      case Place::browserManifests:
        where = texts.eraseLeftoverBrowserManifests();
        break;
      case Place::preferences:
        where = texts.eraseLeftoverPreferences();
        break;
      case Place::programFolders:
        where = texts.eraseLeftoverProgramFolders();
        break;
    }
    QString why;
    switch (leftover.reason) {
      case Reason::accessDenied:
        why = texts.eraseReasonAccessDenied();
        break;
      case Reason::readOnly:
        why = texts.eraseReasonReadOnly();
        break;
      case Reason::inUse:
        why = texts.eraseReasonInUse();
        break;
      case Reason::notOwnFolder:
        why = texts.eraseReasonNotOwnFolder();
        break;
      case Reason::failed:
        why = texts.eraseReasonFailed();
        break;
    }
    // Both values go into one arg call, which fills the markers in a single pass. With two chained
    // calls, a path containing "%2" would have that text replaced by the reason.
    lines << texts.eraseLeftoverLine().arg(where, why);
  }
  if (report.unreported > 0) lines << texts.eraseLeftoversMore().arg(report.unreported);
  return lines;
}

// Collects candidates from the data root, the support folder and the config and cache bases, then
// keeps the first of each spelling. With HOME=/home/u and no XDG variables, the cache candidate is
// /home/u/.cache plus kLinuxDataFolderName. The folders need not exist.
std::vector<fs::path> SecureUninstall::appDirectories(const EnvironmentLookup& environment) {
  std::vector<fs::path> candidates;
  // Qualified because the unqualified name would find this member function instead of the
  // namespace's one.
  const fs::path supportDir = ostrel::appDirectories().supportDir;
  candidates.emplace_back(AppDataPaths::resolveSupportRoot(HostPlatform::Linux, environment, supportDir));
  if (!supportDir.empty()) candidates.push_back(supportDir);
  if (const fs::path config = xdgBase(environment, "XDG_CONFIG_HOME", ".config"); !config.empty())
    candidates.push_back(config / kLinuxDataFolderName);
  if (const fs::path cache = xdgBase(environment, "XDG_CACHE_HOME", ".cache"); !cache.empty())
    candidates.push_back(cache / kLinuxDataFolderName);
  if (const fs::path cacheDir = ostrel::appDirectories().cacheDir; !cacheDir.empty()) candidates.push_back(cacheDir);

  std::vector<fs::path> folders;
  std::set<fs::path> seen;
  for (const fs::path& candidate : candidates) {
    if (utils::trimText(candidate.string()).empty()) continue;
    const fs::path folder = normalised(fs::path(utils::trimText(candidate.string())));
    if (seen.insert(folder).second) folders.push_back(folder);
  }
  return folders;
}

void SecureUninstall::deleteAppDirectories(const std::vector<fs::path>& folders, const EnvironmentLookup& environment,
                                           SecureEraseReport& report) {
  const std::string home = utils::trimText(environment("HOME").value_or(""));
  // A base that cannot be determined stays empty and matches nothing; if all four are empty, every
  // folder is refused.
  const std::vector<fs::path> bases = {
      home.empty() ? fs::path() : normalised(home), xdgBase(environment, "XDG_DATA_HOME", ".local/share"),
      xdgBase(environment, "XDG_CONFIG_HOME", ".config"), xdgBase(environment, "XDG_CACHE_HOME", ".cache")};
  std::set<fs::path> seen;
  qsizetype unreported = 0;
  for (const fs::path& given : folders) {
    if (utils::trimText(given.string()).empty()) continue;
    const fs::path folder = normalised(fs::path(utils::trimText(given.string())));
    if (!seen.insert(folder).second) continue;
    // Both conditions are needed: the name alone would accept a folder of that name anywhere, and
    // the location alone would accept any folder in the user's home.
    const bool named = folder.filename() == kLinuxDataFolderName;
    const bool below =
        std::any_of(bases.begin(), bases.end(), [&](const fs::path& b) { return strictlyBelow(folder, b); });
    if (!named || !below) {
      std::error_code ec;
      // A refused folder that does not exist leaves nothing behind, so it is not reported. A
      // dangling link does exist by this test.
      if (fs::exists(fs::symlink_status(folder, ec)))
        leave(report, pathLeftover(folder, Reason::notOwnFolder), "not the program's own folder");
      continue;
    }
    removeTree(folder, report, unreported);
  }
  // Added rather than assigned, so a count already in the report is kept.
  report.unreported += unreported;
}

namespace {

// The erase itself. The services are the program's root, which outlives the
// erase; a pointer, so no reference parameter is held across its waits.
QCoro::Task<> stopExtensionBridge(QPointer<ExtensionBridge> bridge) {
  // The pointer is empty when no bridge was found or when it has been destroyed since.
  if (bridge) bridge->server().stop();
  co_return;
}

QCoro::Task<SecureEraseReport> eraseEverything(AppServices* servicesRoot, SecureUninstall::Options options) {
  AppServices& services = *servicesRoot;
  const EnvironmentLookup environment = options.environment ? options.environment : services.environment();
  SecureEraseReport report;
  std::vector<fs::path> folders;
  try {
    folders = SecureUninstall::appDirectories(environment);
  } catch (const std::exception& e) {
    // Without its folders the erase does not start.
    leave(report, Place::programFolders, e.what());
    // Nothing has been stopped or removed yet. The single leftover makes complete() false, so
    // finish ends with code 1.
    co_return report;
  }

  // 1. From here on the settings, the derivation default and the last-session
  //    list write nothing, whatever the closing screens and services do.
  services.writeBlock().block();

  // 2. Writers stop: the signalling connections first (for the rest of the
  //    run, so no reconnect reads the settings or the identity again), then
  //    the other services, then the open vaults.
  try {
    // A failure to stop something is no leftover: it is logged, the erase goes on, and the exit
    // code does not change because of it.
    services.signalingConnections().disconnectAll();
  } catch (const std::exception& e) {
    log::warn("erase", std::string("disconnecting the signalling servers: ") + e.what());
  }
  try {
    if (options.stopServices) {
      QCoro::Task<> stopping = options.stopServices();
      co_await std::move(stopping);
    }
  } catch (const std::exception& e) {
    log::warn("erase", std::string("stopping the services: ") + e.what());
  }
  try {
    services.controller().openVaultList().closeVaults();
  } catch (const std::exception& e) {
    log::warn("erase", std::string("closing the vaults: ") + e.what());
  }

  // 3. The browser bridge's manifests.
  try {
    if (options.uninstallBridgeManifests) options.uninstallBridgeManifests();
  } catch (const std::exception& e) {
    leave(report, Place::browserManifests, e.what());
  }

  // 4. The key-store service, checked by searching again (deleteAll fails
  //    when anything is left).
  QCoro::Task<std::optional<std::string>> wiping = wipeKeyStore(services.keyStore(), services.messenger());
  // An empty optional means success; a value is the error text, meant for the log.
  if (const std::optional<std::string> failure = co_await std::move(wiping))
    leave(report,
          SecureEraseLeftover{.place = Place::secureStorage, .name = QString::fromUtf8(platform::kKeyStoreServiceName)},
          *failure);

  // 5. Every preference.
  try {
    services.preferences().clear();
  } catch (const std::exception& e) {
    leave(report, Place::preferences, e.what());
  }

  // 6. The folders, the vaults with them.
  SecureUninstall::deleteAppDirectories(folders, environment, report);

  co_return report;
}

}  // namespace

// Not a coroutine itself: it completes the options while the caller's arguments are alive, then
// moves them into the task it returns.
QCoro::Task<SecureEraseReport> SecureUninstall::perform(AppServices& services, Options options) {
  // The browser bridge: no new session, then its manifests go.
  if (!options.stopServices)
    options.stopServices = [running = QPointer<ExtensionBridge>(ExtensionBridge::find(services))] {
      return stopExtensionBridge(running);
    };
  if (!options.uninstallBridgeManifests) {
    const EnvironmentLookup environment = options.environment ? options.environment : services.environment();
    // Captures a copy of the environment, since the call comes later, from inside the erase.
    options.uninstallBridgeManifests = [environment] { bridge::uninstallNativeHostManifests(environment); };
  }
  return eraseEverything(&services, std::move(options));
}

void SecureUninstall::finish(AppServices& services, const SecureEraseReport& report, const Options& options) {
  const int code = report.complete() ? 0 : 1;
  if (options.finish)
    options.finish(code);
  else
    services.exitProgram(code);
}

}  // namespace ostrel
