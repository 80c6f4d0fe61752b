/*
 * Loads, holds and stores one settings record, plus a passphrase-derivation site kept apart from
 * it in the key store. The record goes from the preferences text to current_, the object that
 * settings() hands out for editing, while saved_ is a separate copy that such edits cannot touch.
 * saveSettings relies on that copy to undo a change the store refused. The Argon2id write costs
 * are applied again whenever a record is loaded, saved or rolled back.
 */
#include "core/settings/settings_service.h"

#include "core/crypto/encryption.h"
#include "core/log.h"
#include "core/utils/text.h"

namespace ostrel {

bool initialItemsLayoutVertical(const std::optional<ViewGeometry>& view) {
  // The negated comparisons also catch NaN, which "<= 0" would let through.
  if (!view || !(view->devicePixelRatio > 0)) return true;
  if (!(view->physicalWidth > 0) || !(view->physicalHeight > 0)) return true;
  const double width = view->physicalWidth / view->devicePixelRatio;
  const double height = view->physicalHeight / view->devicePixelRatio;
  if (!(width > 0) || !(height > 0)) return true;
  // For example 1080 x 2400 at ratio 3 gives 360 x 800, so stacked; a square view is not.
  return width < height;
}

Argon2idParams argon2idWriteParamsFor(const Settings& settings) {
  return settings.useLowMemoryArgon2 ? Argon2idParams{16384, 4, 1} : Argon2idParams{65536, 3, 1};
}

void applyArgon2idWriteParams(const Settings& settings) {
  setVaultArgon2idWriteParams(argon2idWriteParamsFor(settings));
}

SettingsService::SettingsService(Preferences preferences, SecureKeyStore keyStore,
                                 std::shared_ptr<const WriteBlock> writeBlock)
    : preferences_(std::move(preferences)), keyStore_(std::move(keyStore)), writeBlock_(std::move(writeBlock)) {}

void SettingsService::init(const std::function<std::optional<ViewGeometry>()>& firstView) {
  loadRecord(firstView);
  // Has to follow loadRecord, which clears defaultSite_.
  defaultSite_ = readPassphraseDerivationSite(keyStore_);
}

void SettingsService::loadRecord(const std::function<std::optional<ViewGeometry>()>& firstView) {
  defaultSite_.reset();
  std::optional<std::string> stored;
  bool readable = true;
  try {
    stored = preferences_.getString(kAppSettingsKey);
  } catch (const Error& e) {
    readable = false;
    log::warn("settings", std::string("cannot read the stored settings: ") + e.what());
  }

  // Only a successful read that found nothing counts as a first run. After a failed read a record
  // may still be stored, so the branch below uses defaults in memory and writes nothing.
  if (readable && !stored) {
    auto first = std::make_shared<Settings>();
    first->itemsLayoutVertical = initialItemsLayoutVertical(firstView ? firstView() : std::nullopt);
    // Nothing is stored yet: the first record is what a failed save keeps.
    saved_ = *first;
    try {
      // Sets current_ before it tries the store, so current_ is non-null below even when this
      // throws.
      saveSettings(first);
    } catch (const Error& e) {
      log::warn("settings", std::string("cannot save the first settings: ") + e.what());
    }
  } else {
    current_ = std::make_shared<Settings>(stored ? Settings::fromJsonText(*stored) : Settings{});
    saved_ = *current_;
  }
  applyArgon2idWriteParams(*current_);
}

std::shared_ptr<Settings> SettingsService::settings() const {
  return current_ ? current_ : std::make_shared<Settings>();
}

std::string SettingsService::locale() const { return current_ ? current_->locale : Settings{}.locale; }

void SettingsService::saveSettings(std::shared_ptr<Settings> settings) {
  if (!settings) settings = std::make_shared<Settings>();
  current_ = std::move(settings);
  applyArgon2idWriteParams(*current_);
  // A blocked save still changes the record in memory and the costs, but saved_ keeps the older
  // value.
  if (writesBlocked()) return;
  try {
    preferences_.setString(kAppSettingsKey, current_->toJsonText());
  } catch (const Error&) {
    // A change that never reached the store would work until the next start
    // and then be gone: memory goes back to what the store holds.
    *current_ = saved_;
    applyArgon2idWriteParams(*current_);
    throw;
  }
  saved_ = *current_;
}

void SettingsService::setDefaultPassphraseDerivationSite(const std::optional<std::string>& site) {
  std::optional<std::string> value = utils::trimmedNonBlank(site);
  // Runs the write at once; if it throws, the assignment below is skipped.
  passphraseDerivationSiteWrite(value)();
  defaultSite_ = std::move(value);
}

std::function<void()> SettingsService::passphraseDerivationSiteWrite(std::optional<std::string> site) const {
  // Captures copies and not `this`, so the task may outlive the service. The block is checked when
  // the task runs, not when it is built.
  return [keyStore = keyStore_, writeBlock = writeBlock_, value = utils::trimmedNonBlank(site)] {
    if (writeBlock && writeBlock->isBlocked()) return;
    if (value)
      keyStore.write(kDefaultPassphraseDerivationSiteKey, *value);
    else
      keyStore.remove(kDefaultPassphraseDerivationSiteKey);
  };
}

std::optional<std::string> SettingsService::readPassphraseDerivationSite(const SecureKeyStore& keyStore) noexcept {
  try {
    return utils::trimmedNonBlank(keyStore.readText(kDefaultPassphraseDerivationSiteKey));
  } catch (const std::exception& e) {
    log::warn("settings", std::string("cannot read the default passphrase-derivation site: ") + e.what());
    return std::nullopt;
  }
}

}  // namespace ostrel
