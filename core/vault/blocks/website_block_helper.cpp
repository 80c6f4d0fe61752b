/*
 * Checks the block type, then compares a field's label with the names of the website template's
 * URL field.
 */
#include "core/vault/blocks/website_block_helper.h"

#include "core/vault/blocks/block_field_labels.h"
#include "core/vault/blocks/ssh_keys_block_helper.h"

namespace ostrel {

bool fieldIsWebSiteUrlField(const FieldsBlockWrapper& block, const FieldWrapper& field) {
  if (blockTemplateKey(block) != kWebSiteBlockTypeId) return false;
  const json::object* urlField = templateFieldByEnglishName(kWebSiteBlockTypeId, "URL");
  // The matcher works with any template field, not just SSH ones; all three translations here are
  // "URL".
  return urlField && sshFieldLabelMatchesTemplateField(*urlField, fieldLabelText(field));
}

}  // namespace ostrel
