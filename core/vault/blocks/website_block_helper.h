#pragma once

// The URL field of a website block.

#include "core/vault/wrappers/fields_block_wrapper.h"

#include <string_view>

namespace ostrel {

inline constexpr std::string_view kWebSiteBlockTypeId = "web_site";

// True for the field labelled like the template's "URL" field (exactly).
bool fieldIsWebSiteUrlField(const FieldsBlockWrapper& block, const FieldWrapper& field);

}  // namespace ostrel
