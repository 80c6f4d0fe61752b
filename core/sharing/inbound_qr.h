#pragma once

// What a scanned or pasted QR text is. Pure and total: any text gives a kind.

#include <string>
#include <string_view>

namespace ostrel {

enum class InboundQrKind { totp, wifi, crypto, url, ssh, p2pSync, lanSync, unknown };

// The text is trimmed first. Join codes are recognised by scheme "ostrel",
// host "p2p-join" or "lan-join" and query "v=1" alone; whether the rest of
// the code is valid is for their parsers.
InboundQrKind classifyInboundQr(std::string_view text);

// A URI "ostrel://<host>?...&v=1..." for the given host (both compared
// without regard to case, as URIs do).
bool isOstrelJoinUri(std::string_view text, std::string_view host);

// The first 500 UTF-16 units of the text, with "…" when it was longer.
std::string inboundQrPreviewText(std::string_view trimmed);

}  // namespace ostrel
