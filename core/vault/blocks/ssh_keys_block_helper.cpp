/*
 * Locates fields of an SSH-keys block by way of the built-in template: an English name selects a
 * template field, and the first block field whose label equals any translation of that name is the
 * match. The two fieldIs checks then compare ids to tell whether the field they were given is the
 * one found.
 */
#include "core/vault/blocks/ssh_keys_block_helper.h"

#include "core/utils/json_access.h"
#include "core/vault/blocks/block_field_labels.h"
#include "core/vault/default_item_types.h"

namespace ostrel {

namespace {
// A field without an "id" equals nothing, not even itself.
bool sameId(const FieldWrapper& a, const FieldWrapper& b) {
  const json::value* ia = a.object().if_contains("id");
  const json::value* ib = b.object().if_contains("id");
  return ia && ib && jsonEquals(*ia, *ib);
}
}  // namespace

// The result points into the static table behind defaultItemTypes, so callers must not free it.
const json::object* templateFieldByEnglishName(std::string_view typeId, std::string_view englishName) {
  const json::object* type = findItemTypeTemplate(typeId);
  if (!type) return nullptr;
  const json::value* fields = type->if_contains("fields");
  if (!fields || !fields->is_array()) return nullptr;
  for (const json::value& f : fields->get_array()) {
    if (f.is_object() && templateFieldRole(f.get_object()) == englishName) return &f.get_object();
  }
  return nullptr;
}

bool sshFieldLabelMatchesTemplateField(const json::object& templateField, std::optional<std::string_view> label) {
  if (!label || label->empty()) return false;
  const json::value* name = templateField.if_contains("name");
  if (!name || !name->is_object()) return false;
  for (const auto& [lang, text] : name->get_object()) {
    // Any language counts, so a block field labelled "Clé publique" is still found as "Public
    // key".
    if (text.is_string() && text.get_string() == *label) return true;
  }
  return false;
}

std::optional<FieldWrapper> findSshKeysFieldByEnglishName(const FieldsBlockWrapper& block,
                                                          std::string_view englishName) {
  const json::object* templateField = templateFieldByEnglishName(kSshKeysBlockTypeId, englishName);
  if (!templateField) return std::nullopt;
  for (const FieldWrapper& f : blockFieldList(block)) {
    if (sshFieldLabelMatchesTemplateField(*templateField, fieldLabelText(f))) return f;
  }
  return std::nullopt;
}

bool fieldIsSshKeysPrivateKey(const FieldsBlockWrapper& block, const FieldWrapper& field) {
  if (blockTemplateKey(block) != kSshKeysBlockTypeId) return false;
  const auto privateKey = findSshKeysFieldByEnglishName(block, kSshPrivateKeyName);
  return privateKey && sameId(*privateKey, field);
}

std::optional<FieldWrapper> resolveSshKeysPublicKeyField(const FieldsBlockWrapper& block) {
  if (blockTemplateKey(block) != kSshKeysBlockTypeId) return std::nullopt;
  // The name is tried first, so position decides only when no label matches; with fewer than three
  // fields there is then no result.
  if (auto byName = findSshKeysFieldByEnglishName(block, kSshPublicKeyName)) return byName;
  auto fields = blockFieldList(block);
  if (fields.size() >= 3) return fields[2];
  return std::nullopt;
}

// The block-type check happens inside the resolver, so blocks of other types yield false.
bool fieldIsSshKeysPublicKey(const FieldsBlockWrapper& block, const FieldWrapper& field) {
  const auto publicKey = resolveSshKeysPublicKeyField(block);
  return publicKey && sameId(*publicKey, field);
}

}  // namespace ostrel
