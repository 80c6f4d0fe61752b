// Bytes from the browser bridge's socket: frames cut anywhere, and the
// requests inside them, handed to the request handler with no vault open.

#include <cstdlib>

#include "core/bridge/extension_origin_match.h"
#include "core/bridge/extension_protocol.h"
#include "core/bridge/extension_request_handler.h"
#include "core/vault/vault_list.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  const auto parts = fuzz::splitInput({data, size});
  const auto& cut = parts.first;
  const auto& rest = parts.second;
  bridge::ExtensionFrameDecoder decoder;
  static OpenVaultList vaults;
  static bridge::ExtensionRequestHandler handler = [] {
    bridge::RequestHandlerContext context;
    context.vaults = &vaults;
    return bridge::ExtensionRequestHandler(std::move(context));
  }();
  const bridge::PairedExtension pairing{"p", "e", "chrome", "L", "", 0, 0};
  fuzz::expectCoreOutcome([&] {
    // The same bytes in two reads, split where the first byte says.
    decoder.add(fuzz::asText(cut.data(), cut.size()));
    decoder.add(fuzz::asText(rest.data(), rest.size()));
    while (std::optional<json::object> frame = decoder.readFrame()) {
      if (toJsonText(*frame).size() > bridge::kMaxFrameBody + 64) std::abort();
      const bridge::ExtensionResponse response = handler.handle(pairing, *frame);
      if (response.status != "ok" && response.status != "error") std::abort();
      if (const json::value* origin = frame->if_contains("origin"); origin && origin->is_string()) {
        const std::optional<std::string> host = bridge::extractHost(origin->get_string());
        if (host && host->empty()) std::abort();
      }
      (void)bridge::parseEntryId(toJsonText(*frame));
    }
  });
  return 0;
}
