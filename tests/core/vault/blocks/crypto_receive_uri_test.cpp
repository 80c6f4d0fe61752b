/*
 * Pins down how a wallet address becomes the text of a payment QR code. Tables of cases drive the
 * URI builder and the exact ETH to wei conversion, whose results are decimal strings because they
 * can reach 2^256 - 1. The last part builds small JSON blocks and checks which of their fields are
 * taken as network and address.
 */
#include "core/vault/blocks/crypto_receive_uri.h"
#include "core/vault/blocks/block_field_labels.h"
#include "core/vault/blocks/blockchain_block_helper.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <optional>
#include <string>

namespace ostrel {
namespace {

namespace json = boost::json;

// One row of the URI table. The first four strings are passed to the builder in declaration order,
// and uri is the whole expected result, compared character by character.
struct UriCase {
  const char* name;
  std::string address, amount, label, network;
  std::string uri;
};

class CryptoUriTest : public ::testing::TestWithParam<UriCase> {};

TEST_P(CryptoUriTest, BuildsThePaymentRequest) {
  const auto& c = GetParam();
  EXPECT_EQ(buildCryptoQrPayload(c.address, c.amount, c.label, c.network), c.uri);
}

// Bitcoin and Litecoin carry the amount as typed, so "0,5" becomes amount=0%2C5, while Ethereum
// reads the comma as a decimal point and writes wei: 0.5 * 10^18 gives value=500000000000000000.
// Parameter order is fixed too: amount precedes label, but label precedes value. In a label a
// space turns into + and é into its UTF-8 bytes %C3%A9; the address is trimmed but not encoded. An
// unrecognised network yields the bare address, and a blank address yields an empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases, CryptoUriTest,
    ::testing::Values(UriCase{"Bitcoin", "A", "0.5", "Rent May", "Bitcoin", "bitcoin:A?amount=0.5&label=Rent+May"},
                      UriCase{"EthereumCommaAmount", "A", "0,001", "Rent May", "Ethereum",
                              "ethereum:A?label=Rent+May&value=1000000000000000"},
                      UriCase{"OtherNetworkIsBareAddress", " A ", "1", "x", "Other", "A"},
                      UriCase{"UnknownNetworkIsBareAddress", "A", "1", "x", "Dogecoin", "A"},
                      UriCase{"EmptyNetworkIsBareAddress", "A", "1", "x", "", "A"},
                      UriCase{"TickerAnyCase", "A", "", "", "BTC", "bitcoin:A"},
                      UriCase{"NetworkTrimmed", "A", "", "", "  bitcoin ", "bitcoin:A"},
                      UriCase{"EthTicker", "A", "", "", "eth", "ethereum:A"},
                      UriCase{"Litecoin", "A", "2", "", "LTC", "litecoin:A?amount=2"},
                      UriCase{"BitcoinAmountAsTyped", "A", "0,5", "", "Bitcoin", "bitcoin:A?amount=0%2C5"},
                      UriCase{"EthCommaConverted", "A", "0,5", "", "Ethereum", "ethereum:A?value=500000000000000000"},
                      UriCase{"BlankLabelLeftOut", "A", "", "   ", "Bitcoin", "bitcoin:A"},
                      UriCase{"BlankAddress", "  ", "1", "x", "Bitcoin", ""},
                      UriCase{"AddressNotEncoded", "a b?c", "", "", "Bitcoin", "bitcoin:a b?c"},
                      UriCase{"LabelUtf8PercentEncoded", "A", "", "Café & co~-._", "Bitcoin",
                              "bitcoin:A?label=Caf%C3%A9+%26+co~-._"},
                      UriCase{"EthBadAmountLeftOut", "A", "abc", "L", "Ethereum", "ethereum:A?label=L"}),
    [](const auto& p) { return std::string(p.param.name); });

// One row of the conversion table; an empty wei means the amount must be refused.
struct WeiCase {
  const char* name;
  std::string amount;
  std::optional<std::string> wei;
};

class EthToWeiTest : public ::testing::TestWithParam<WeiCase> {};

TEST_P(EthToWeiTest, ConvertsExactly) { EXPECT_EQ(tryParseEthToWei(GetParam().amount), GetParam().wei); }

// An amount passes only if it is a positive whole number of wei no greater than 2^256 - 1. 25E-18
// is 25 wei, while 1e-19 is a tenth of a wei and is refused rather than rounded. Digits past the
// eighteenth decimal are fine when they are zeros: 1.00000000000000000000 passes, but
// 0.0000000000000000015 is 1.5 wei and does not. The last two rows differ by a single wei, on
// either side of the upper limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, EthToWeiTest,
    ::testing::Values(
        WeiCase{"One", "1", "1000000000000000000"},
        // Beyond 64 bits, still exact.
        WeiCase{"Ten", "10", "10000000000000000000"},
        // Exact decimal, not the binary64 product (which is 128 wei more).
        WeiCase{"OnePointOne", "1.1", "1100000000000000000"}, WeiCase{"Comma", "0,001", "1000000000000000"},
        WeiCase{"OneWei", "0.000000000000000001", "1"},
        WeiCase{"TrailingZerosBeyondEighteenDecimals", "1.00000000000000000000", "1000000000000000000"},
        WeiCase{"Exponent", "1.5e3", "1500000000000000000000"}, WeiCase{"NegativeExponent", "25E-18", "25"},
        WeiCase{"LeadingPoint", ".5", "500000000000000000"}, WeiCase{"TrailingPoint", "5.", "5000000000000000000"},
        WeiCase{"PlusSign", "+2", "2000000000000000000"}, WeiCase{"Spaces", "  3  ", "3000000000000000000"},
        WeiCase{"FractionOfAWei", "1e-19", std::nullopt},
        WeiCase{"NineteenDecimals", "0.0000000000000000015", std::nullopt}, WeiCase{"Zero", "0", std::nullopt},
        WeiCase{"ZeroWithDecimals", "0.000", std::nullopt}, WeiCase{"Negative", "-1", std::nullopt},
        WeiCase{"Letters", "abc", std::nullopt}, WeiCase{"NaN", "NaN", std::nullopt},
        WeiCase{"Infinity", "Infinity", std::nullopt}, WeiCase{"Empty", " ", std::nullopt},
        WeiCase{"TwoPoints", "1.2.3", std::nullopt}, WeiCase{"BareExponent", "1e", std::nullopt},
        WeiCase{"HugeExponent", "1e99999999999999999999", std::nullopt},
        WeiCase{"Uint256Max", "115792089237316195423570985008687907853269984665640564039457.584007913129639935",
                "115792089237316195423570985008687907853269984665640564039457584007913129639935"},
        WeiCase{"AboveUint256", "115792089237316195423570985008687907853269984665640564039457.584007913129639936",
                std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

// Builds a blockchain_account block from (label, value) pairs. Field order follows the argument
// order, which matters because the slot lookup can fall back to positions.
json::object walletBlock(std::vector<std::pair<std::string, std::string>> fields) {
  json::array list;
  std::int64_t id = 1;
  for (auto& [label, value] : fields) list.push_back(json::object{{"id", id++}, {"label", label}, {"value", value}});
  return json::object{{"id", 1}, {"type", "blockchain_account"}, {"fields", std::move(list)}};
}

// Flattens the resolved slots to their values, in the order the resolver gives them: network
// first, then address. No slots gives an empty vector.
std::vector<std::string> slotValues(json::object& block) {
  std::vector<std::string> out;
  for (const auto& f : resolveBlockchainSlots(blockFieldList(FieldsBlockWrapper(block)))) {
    out.push_back(std::string(f.object().at("value").as_string()));
  }
  return out;
}

TEST(BlockchainSlotsTest, FindsByLabelElseFirstTwoElseNone) {
  // The address stands before the network here, yet the result lists the network first, so slot
  // order does not depend on field order. The French label " Réseau " also matches despite its
  // outer spaces, and the leading Seed field is not picked up.
  json::object byLabel = walletBlock({{"Seed", "s"}, {"Adresse publique", "addr"}, {" Réseau ", "Bitcoin"}});
  EXPECT_EQ(slotValues(byLabel), (std::vector<std::string>{"Bitcoin", "addr"}));
  // Neither Chain nor Wallet is a known label, so the first two fields are taken as network and
  // address.
  json::object positional = walletBlock({{"Chain", "Ethereum"}, {"Wallet", "0xabc"}, {"Other", "o"}});
  EXPECT_EQ(slotValues(positional), (std::vector<std::string>{"Ethereum", "0xabc"}));
  // The network label matches, but there is no address field and too few fields for the positional
  // fallback, so nothing is returned, not even the network.
  json::object single = walletBlock({{"Network", "Bitcoin"}});
  EXPECT_TRUE(slotValues(single).empty());
}

}  // namespace
}  // namespace ostrel
