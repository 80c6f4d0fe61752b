#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/crypto/encryption.h"
#include "core/settings/preferences.h"
#include "core/settings/secure_key_store.h"
#include "core/settings/settings.h"
#include "core/settings/writes_blocked.h"

namespace ostrel {

inline constexpr const char* kAppSettingsKey = "app_settings";
inline constexpr const char* kDefaultPassphraseDerivationSiteKey = "default_passphrase_derivation_site";

// The first view's size, for placing the item panes on the first run.
struct ViewGeometry {
  double physicalWidth = 0;
  double physicalHeight = 0;
  double devicePixelRatio = 1;
};

// Stacked (true) unless the view is known and at least as wide as tall.
bool initialItemsLayoutVertical(const std::optional<ViewGeometry>& view);

// Owns the current Settings record: loads it at start, saves it when a screen
// changed it, and keeps the vault core's Argon2id write costs in step with it.
// UI thread only.
class SettingsService {
 public:
  // Without a write block, writes are never blocked.
  SettingsService(Preferences preferences, SecureKeyStore keyStore,
                  std::shared_ptr<const WriteBlock> writeBlock = nullptr);

  // Loads "app_settings" (on the first run: defaults, with the item panes placed
  // from the view, saved at once), sets the Argon2id write costs and loads the
  // default passphrase-derivation site. Never throws: whatever cannot be read is
  // logged and replaced by defaults.
  void init(const std::function<std::optional<ViewGeometry>()>& firstView = {});
  // The two halves of init, for the App, which reads the key store on a
  // worker: the record and the write costs (preferences only), then the site
  // read with readPassphraseDerivationSite and handed over here (also a site
  // that a worker has just stored).
  void loadRecord(const std::function<std::optional<ViewGeometry>()>& firstView = {});
  void setLoadedPassphraseDerivationSite(std::optional<std::string> site) { defaultSite_ = std::move(site); }
  // Trimmed; none when blank or unreadable (logged). Any thread.
  static std::optional<std::string> readPassphraseDerivationSite(const SecureKeyStore& keyStore) noexcept;

  bool isLoaded() const noexcept { return current_ != nullptr; }
  // The current record, shared by every caller so edits are seen everywhere;
  // before init a new default record that is not kept.
  std::shared_ptr<Settings> settings() const;
  std::string locale() const;

  // Makes the record current, sets the Argon2id write costs from it and stores
  // it, unless the secure erase blocks writes. A failing store raises IoError
  // after putting the current record (the shared object) and the costs back to
  // what the store last took, so screens rebuilt from it show the stored state.
  void saveSettings(std::shared_ptr<Settings> settings);

  // Trimmed; empty means none. Writes or deletes the key-store item unless the
  // secure erase blocks writes; on a key-store error (KeyStoreError) the value in
  // memory stays as it was.
  void setDefaultPassphraseDerivationSite(const std::optional<std::string>& site);
  // The key-store half of that, for a worker: works on copies of the handles,
  // trims, honours the write block and raises KeyStoreError. The value in
  // memory is left to the caller (setLoadedPassphraseDerivationSite once the
  // store took it). Any thread.
  std::function<void()> passphraseDerivationSiteWrite(std::optional<std::string> site) const;
  const std::optional<std::string>& defaultPassphraseDerivationSite() const noexcept { return defaultSite_; }

 private:
  bool writesBlocked() const noexcept { return writeBlock_ && writeBlock_->isBlocked(); }

  Preferences preferences_;
  SecureKeyStore keyStore_;
  std::shared_ptr<const WriteBlock> writeBlock_;
  std::shared_ptr<Settings> current_;
  // The record as the store last took it (or as read at start).
  Settings saved_;
  std::optional<std::string> defaultSite_;
};

// 16384 KiB / 4 passes with the low-memory switch, else 65536 KiB / 3 passes; one lane.
Argon2idParams argon2idWriteParamsFor(const Settings& settings);
// Makes those the costs of the vault core's new key files.
void applyArgon2idWriteParams(const Settings& settings);

}  // namespace ostrel
