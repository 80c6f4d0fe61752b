#pragma once

// Fields of an SSH-keys block, found by the names of the built-in template
// in any of its languages.

#include "core/vault/wrappers/fields_block_wrapper.h"

#include <boost/json/object.hpp>
#include <optional>
#include <string_view>

namespace ostrel {

inline constexpr std::string_view kSshKeysBlockTypeId = "ssh_keys";
inline constexpr std::string_view kSshPrivateKeyName = "Private key";
inline constexpr std::string_view kSshPublicKeyName = "Public key";
inline constexpr std::string_view kSshKeyPassphraseName = "Key passphrase";
inline constexpr std::string_view kSshLabelName = "Label";

// True when the label (untrimmed, case-sensitive) is one of the template
// field's names.
bool sshFieldLabelMatchesTemplateField(const boost::json::object& templateField, std::optional<std::string_view> label);

// The block's first field named like the "ssh_keys" template field whose
// English name is given; none when the template has no such field.
std::optional<FieldWrapper> findSshKeysFieldByEnglishName(const FieldsBlockWrapper& block,
                                                          std::string_view englishName);

bool fieldIsSshKeysPrivateKey(const FieldsBlockWrapper& block, const FieldWrapper& field);

// By name, else the third field (its place in the template).
std::optional<FieldWrapper> resolveSshKeysPublicKeyField(const FieldsBlockWrapper& block);
bool fieldIsSshKeysPublicKey(const FieldsBlockWrapper& block, const FieldWrapper& field);

// The template field of a block type whose English name is given, or null.
const boost::json::object* templateFieldByEnglishName(std::string_view typeId, std::string_view englishName);

}  // namespace ostrel
