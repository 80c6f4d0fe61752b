#pragma once

// Deleting a vault. An open vault is closed first, so no page or pane keeps
// it; its folder is then overwritten and removed on a worker, and only once
// that worker reports the folder gone are its key-store entries removed (on
// a worker too). While it runs the vault counts as being deleted, for the
// lists that show it busy.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QThreadPool>
#include <filesystem>
#include <set>
#include <string>

namespace ostrel {

class AppServices;

enum class VaultDeletionOutcome {
  deleted,
  // The folder is gone; some stored secret of the vault could not be removed.
  secretsKept,
  // The folder could not be removed: the vault stays listed, its secrets are kept.
  folderKept,
  // A deletion of that vault is running already.
  alreadyRunning,
};

class VaultDeletions : public QObject {
  Q_OBJECT
 public:
  // The one instance of these services, made on first use.
  static VaultDeletions& of(AppServices& services);

  bool isDeleting(const std::string& vaultId) const { return deleting_.contains(vaultId); }
  // One worker of their own: deletions run in the order they were asked for,
  // and the program's end waits for an overwrite under way.
  QThreadPool& workers() { return workers_; }

  // An empty folder (the vault is no longer on disk) deletes no folder; the
  // vault is still closed and its secrets removed. The vault list is read
  // again at the end.
  QCoro::Task<VaultDeletionOutcome> deleteVault(std::string vaultId, std::filesystem::path folder);

 signals:
  // A deletion started or ended.
  void changed();

 private:
  explicit VaultDeletions(AppServices& services);

  AppServices& services_;
  std::set<std::string> deleting_;
  QThreadPool workers_;
};

}  // namespace ostrel
