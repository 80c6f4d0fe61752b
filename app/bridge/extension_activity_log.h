#pragma once

// The bridge's activity log on the UI thread: entries recorded at once in
// memory (listeners told), stored in the key store on a worker. Writes are
// coalesced: one in flight at a time, and the next one stores the latest
// state, so a burst of requests costs two writes, not one each.

#include <QCoro/QCoroTask>
#include <QObject>
#include <vector>

#include "core/bridge/extension_activity.h"
#include "core/settings/secure_key_store.h"

namespace ostrel {

class ExtensionActivityLog : public QObject {
  Q_OBJECT
 public:
  explicit ExtensionActivityLog(SecureKeyStore keyStore, QObject* parent = nullptr);
  // Releases whoever still waits for a write.
  ~ExtensionActivityLog() override;

  // Reads the stored log once per process, before what was recorded
  // meanwhile; false when the store could not answer. Until a read has
  // succeeded nothing is written (the next write reads again), so a failed
  // read never lets new entries replace the stored history. Listeners are
  // not told.
  QCoro::Task<bool> load();
  bool isLoaded() const noexcept { return loaded_; }
  void record(bridge::ExtensionActivityEntry entry);
  // Empties the log and waits until the empty log is stored; false when it
  // could not be.
  QCoro::Task<bool> clear();
  // Waits until no write is pending.
  QCoro::Task<> flush();
  std::vector<bridge::ExtensionActivityEntry> entries() const { return entries_.entries(); }

 signals:
  void changed();
  void idle();

 private:
  void scheduleWrite();
  void writeLatest();

  SecureKeyStore keyStore_;
  bridge::ExtensionActivityEntries entries_;
  bool loaded_ = false;
  bool loading_ = false;
  bool writing_ = false;
  bool dirty_ = false;
  bool lastWriteStored_ = true;
};

}  // namespace ostrel
