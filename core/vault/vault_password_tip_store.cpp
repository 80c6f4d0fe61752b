/*
 * Keeps one short hint per vault as key-store text, cut to size on the way in and trimmed again on
 * the way out. Saving a blank hint and clearing a vault end in the same removal, so a later read
 * cannot tell them apart.
 */
#include "core/vault/vault_password_tip_store.h"

#include <memory>

#include "core/utils/text.h"

namespace ostrel {
namespace {

std::string tipKey(std::string_view vaultId) { return std::string(kVaultPasswordTipKeyPrefix) + std::string(vaultId); }

}  // namespace

VaultPasswordTipStore::VaultPasswordTipStore(SecureKeyStore keyStore) : keyStore_(std::move(keyStore)) {}

// Trimming comes first so that leading blanks do not use up the limit. With 199 units counted, a
// character of width 2 would make 201, so the loop stops and the tip keeps 199 units.
std::string VaultPasswordTipStore::normalizeTip(std::string_view tip) {
  std::u32string points = utils::toUtf32(utils::trimText(tip));
  std::size_t units = 0;
  std::size_t kept = 0;
  for (; kept < points.size(); ++kept) {
    const std::size_t width = points[kept] >= 0x10000 ? 2 : 1;
    // A character outside the BMP takes two units; it goes whole or not at all.
    if (units + width > kMaxPasswordTipUtf16Units) break;
    units += width;
  }
  points.resize(kept);
  // The cut may end on a blank; the stored tip is always trimmed.
  return utils::trimText(utils::toUtf8(points));
}

std::optional<std::string> VaultPasswordTipStore::readTip(std::string_view vaultId) {
  if (vaultId.empty()) return std::nullopt;
  auto stored = keyStore_.readText(tipKey(vaultId));
  if (!stored) return std::nullopt;
  // The stored text is not assumed to be normalized: a blank entry reads as no tip.
  std::string tip = utils::trimText(*stored);
  if (tip.empty()) return std::nullopt;
  return tip;
}

void VaultPasswordTipStore::saveTip(std::string_view vaultId, const std::optional<std::string>& tip) {
  if (vaultId.empty()) return;
  // A missing tip becomes the empty text and so takes the removing branch.
  const std::string normalized = normalizeTip(tip.value_or(std::string()));
  if (normalized.empty())
    keyStore_.remove(tipKey(vaultId));
  else
    keyStore_.write(tipKey(vaultId), normalized);
}

void VaultPasswordTipStore::clearVault(std::string_view vaultId) {
  if (vaultId.empty()) return;
  keyStore_.remove(tipKey(vaultId));
}

}  // namespace ostrel
