#pragma once

// The pairings of browser extensions on the UI thread: the list and its
// file (core/bridge/extension_pairing.h) with each pairing's session key in
// the key store, reached on workers. Keys read once are kept in memory
// (wiped on release) so that a greeting does not wait for the store.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimer>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge/extension_pairing.h"
#include "core/settings/secure_key_store.h"
#include "core/utils/clock.h"

namespace ostrel {

class ExtensionPairingStore : public QObject {
  Q_OBJECT
 public:
  ExtensionPairingStore(std::filesystem::path file, SecureKeyStore keyStore, const Clock& clock,
                        QObject* parent = nullptr);
  ~ExtensionPairingStore() override;

  // Reads the file once; IoError when its folder cannot be made.
  void load();
  // Stores the key, then the record (replacing the extension's earlier
  // pairing, whose key goes too). A key that cannot be stored leaves no
  // pairing behind: KeyStoreError reaches the caller.
  QCoro::Task<> add(bridge::PairedExtension record, SecureBytes sessionKey);
  // Revokes: the record goes at once, its key after.
  QCoro::Task<> remove(std::string pairingId);
  void rename(const std::string& pairingId, const std::string& label);
  // The last-seen time; written with the next write, at most once a second.
  void touch(const std::string& pairingId);
  // None when the key store has no key for it (or it cannot answer).
  QCoro::Task<std::optional<SecureBytes>> sessionKey(std::string pairingId);

  const bridge::PairedExtension* byPairingId(std::string_view pairingId) const { return list_.byPairingId(pairingId); }
  const bridge::PairedExtension* byExtensionId(std::string_view extensionId) const {
    return list_.byExtensionId(extensionId);
  }
  std::vector<bridge::PairedExtension> pairings() const { return list_.pairings(); }
  // Writes what a touch left pending.
  void flush();

 signals:
  void changed();

 private:
  void persist();

  bridge::ExtensionPairingList list_;
  SecureKeyStore keyStore_;
  const Clock* clock_;
  std::map<std::string, SecureBytes, std::less<>> keys_;
  QTimer touchWrite_;
};

}  // namespace ostrel
