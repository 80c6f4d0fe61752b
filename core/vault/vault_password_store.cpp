/*
 * Keeps vault passwords in the key store and, as one preference value, the JSON list of vault ids
 * that may use them. Reading a password and storing one after an unlock both consult that list
 * first, so an entry whose id is not listed is not handed out. Turning remembering off touches
 * both stores, and clearing a vault is that same step. The list is decoded from the preferences on
 * each call; the object holds no copy of it.
 */
#include "core/vault/vault_password_store.h"

#include "core/vault/startup_auto_open/vault_startup_prefs.h"

#include <algorithm>
#include <memory>

#include "core/utils/json_access.h"
#include "core/utils/json_text_form.h"
#include "core/utils/text.h"

namespace ostrel {
namespace {

std::string passwordKey(std::string_view vaultId) {
  return std::string(kVaultPasswordKeyPrefix) + std::string(vaultId);
}

}  // namespace

VaultPasswordStore::VaultPasswordStore(SecureKeyStore keyStore, Preferences preferences)
    : keyStore_(std::move(keyStore)), preferences_(std::move(preferences)) {}

// Going through a set drops repeated ids, so a single erase is enough to forget a vault.
std::set<std::string> VaultPasswordStore::decodeRememberedIds(const std::optional<std::string>& text) {
  const std::vector<std::string> ids = VaultStartupPrefs::decodeIdList(text);
  return {ids.begin(), ids.end()};
}

// The set orders ids by bytes, which is not UTF-16 order above the BMP: U+FF5E sorts before
// U+1F600 as UTF-8 (EF before F0) but after it as units (FF5E after D83D). Hence the second sort,
// keyed on the units.
std::string VaultPasswordStore::encodeRememberedIds(const std::set<std::string>& ids) {
  std::vector<std::pair<std::u16string, std::string>> keyed;
  for (const auto& id : ids) keyed.emplace_back(utils::toUtf16(id), id);
  std::sort(keyed.begin(), keyed.end());
  json::array array;
  for (const auto& [units, id] : keyed) array.emplace_back(id);
  return json::serialize(array);
}

std::set<std::string> VaultPasswordStore::readSet() {
  return decodeRememberedIds(preferences_.getString(kRememberPasswordIdsKey));
}

void VaultPasswordStore::savePassword(std::string_view vaultId, std::string_view password) {
  if (vaultId.empty() || password.empty()) return;
  keyStore_.write(passwordKey(vaultId), password);
}

void VaultPasswordStore::setRememberEnabled(std::string_view vaultId, bool on) {
  if (vaultId.empty()) return;
  const std::string id(vaultId);
  if (!on) keyStore_.remove(passwordKey(vaultId));
  // The edit starts from the value update passes in, not from an earlier readSet, so an id added
  // meanwhile by another store object is not lost.
  preferences_.update(kRememberPasswordIdsKey, [&](const std::optional<std::string>& stored) {
    std::set<std::string> ids = decodeRememberedIds(stored);
    if (on)
      ids.insert(id);
    else
      ids.erase(id);
    return ids.empty() ? std::nullopt : std::optional<std::string>(encodeRememberedIds(ids));
  });
}

bool VaultPasswordStore::isRememberEnabled(std::string_view vaultId) {
  if (vaultId.empty()) return false;
  return readSet().count(std::string(vaultId)) > 0;
}

std::optional<SecureBytes> VaultPasswordStore::readPassword(std::string_view vaultId) {
  if (vaultId.empty() || !isRememberEnabled(vaultId)) return std::nullopt;
  return keyStore_.read(passwordKey(vaultId));
}

void VaultPasswordStore::persistAfterSuccessfulUnlock(std::string_view vaultId, std::string_view password) {
  // savePassword does not look at the list, so this test is what keeps a typed password out of the
  // key store while remembering is off.
  if (vaultId.empty() || password.empty() || !isRememberEnabled(vaultId)) return;
  savePassword(vaultId, password);
}

void VaultPasswordStore::clearVault(std::string_view vaultId) { setRememberEnabled(vaultId, false); }

}  // namespace ostrel
