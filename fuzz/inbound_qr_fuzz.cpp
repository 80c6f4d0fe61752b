// Scanned and pasted QR texts: classification is total, and the preview of
// any text is valid UTF-8 no longer than the text allows.

#include <cstdlib>

#include "core/sharing/inbound_qr.h"
#include "core/utils/text.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  const std::string_view text = fuzz::asText(data, size);
  const InboundQrKind kind = classifyInboundQr(text);
  if (kind == InboundQrKind::p2pSync && !isOstrelJoinUri(text, "p2p-join")) std::abort();
  if (kind == InboundQrKind::lanSync && !isOstrelJoinUri(text, "lan-join")) std::abort();
  const std::string valid = utils::toValidUtf8(text);
  const std::string preview = inboundQrPreviewText(valid);
  if (!utils::isValidUtf8(preview)) std::abort();
  if (utils::toUtf16(preview).size() > 501) std::abort();
  return 0;
}
