#pragma once

// The network and public-address fields of a crypto-wallet block.

#include "core/vault/wrappers/fields_block_wrapper.h"

#include <vector>

namespace ostrel {

// [network, address] by their labels in any template language; else the
// block's first two fields (the template's order); else empty.
std::vector<FieldWrapper> resolveBlockchainSlots(const std::vector<FieldWrapper>& fields);

}  // namespace ostrel
