// A vault document as a peer or a damaged file may hold it: loaded, indexed,
// walked, and merged both ways with a small valid document. Only the core's
// errors may come out.

#include "core/vault/merge/vault_merge.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace ostrel;

const json::object& validDocument() {
  static const json::object document =
      parseVaultDocument(R"({"metadata":{"version":"1","created":1},"items":[{"id":7,"title":"Mail","tags":["a"],)"
                         R"("fields_blocks":[{"type":"login"}],"files":[{"name":"AAAAAAAAAAAAAAAAAAAAAA"}],)"
                         R"("history":[],"items":[{"id":8,"title":"Inner"}]},{"id":-1,"title":"Bin","items":[]}],)"
                         R"("deleted_items":{"9":1}})");
  return document;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);
  json::object remote;
  try {
    remote = parseVaultDocument(text);
  } catch (const Error&) {
    return 0;
  }
  fuzz::expectCoreOutcome([&] {
    Vault vault;
    vault.data = copyWithoutTransientKeys(remote);
    vault.reindex();
    for (const auto& [id, item] : vault.itemsById) {
      (void)vault.getItemParents(id);
      (void)vault.formatItemPathLabel(id);
      (void)vault.isItemInTrash(id);
    }
    (void)Vault::serializeForSave(vault.data);
  });
  fuzz::expectCoreOutcome([&] {
    json::object local = copyWithoutTransientKeys(validDocument());
    (void)mergeVaultDocuments(local, remote);
  });
  fuzz::expectCoreOutcome([&] {
    json::object local = copyWithoutTransientKeys(remote);
    (void)mergeVaultDocuments(local, validDocument());
  });
  return 0;
}
