#pragma once

// Payment-request URIs ("bitcoin:<address>?amount=0.5&label=Rent") for the
// receive QR of a crypto-wallet block.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// Decimals an ETH amount may have (1 wei = 10^-18 ETH).
inline constexpr int kEthDecimals = 18;

// The payment-request text; "" for a blank address; the bare address for a
// network without a known scheme.
std::string buildCryptoQrPayload(std::string_view address, std::string_view amount, std::string_view label,
                                 std::string_view network);

// "bitcoin", "ethereum", "litecoin" for their names or tickers in any case.
std::optional<std::string> cryptoUriSchemeForNetworkLabel(std::string_view network);

// An ETH amount in wei, as decimal digits, converted exactly: none for text
// that is not a positive decimal number ("," accepted as the decimal mark),
// for more than 18 decimals (a fraction of a wei), and beyond 2^256 - 1 wei.
std::optional<std::string> tryParseEthToWei(std::string_view amount);

}  // namespace ostrel
