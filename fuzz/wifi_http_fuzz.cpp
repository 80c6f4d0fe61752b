// Bytes from a Wi-Fi peer's connection: the request reader fed in random
// splits, with the routes' own body caps, then the protocol's JSON bodies and
// the payload's body.

#include <cstdlib>
#include <string>

#include "core/sync/wifi_http_request.h"
#include "core/sync/wifi_sync_protocol.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace ostrel;

HttpBodyPolicy wifiPolicy(const HttpRequest& head) {
  if (head.method != "POST") return {405, 0};
  const std::size_t cap = wifiRequestBodyCap(std::string_view(head.target).substr(1));
  return cap == 0 ? HttpBodyPolicy{404, 0} : HttpBodyPolicy{0, cap};
}

void readBodies(std::string_view text) {
  fuzz::expectCoreOutcome([&] {
    const json::value value = parseJson(text);
    if (!value.is_object()) return;
    const json::object& body = value.as_object();
    if (const auto hello = parseWifiHello(body)) {
      if (hello->deviceId.empty() || hello->deviceId.size() > kWifiMaxIdBytes) std::abort();
      if (parseWifiHello(parseJson(toJsonText(toJson(*hello))).as_object()).value().nonce != hello->nonce) std::abort();
    }
    (void)wifiCommandRoute(body);
    if (const auto start = parseWifiSyncStart(body)) (void)toJson(*start);
    if (const auto result = parseWifiSyncResult(body))
      if (result->error && result->error->size() > kWifiMaxNameBytes) std::abort();
    if (const auto cancel = parseWifiSyncCancel(body)) (void)toJson(*cancel);
    if (const auto vaults = parseWifiVaultList(body))
      if (parseWifiVaultList(wifiVaultListToJson(*vaults)) != vaults) std::abort();
  });
}

// A payload's body: the envelope (here unsealed) and the folder beside it.
void readPayloadBody(std::string_view text) {
  const std::optional<WifiPayloadBodyParts> parts = splitWifiPayloadBody(text);
  if (!parts) return;
  if (parts->folderOffset > text.size() || parts->envelopeText.size() > kWifiSmallBodyCap) std::abort();
  fuzz::expectCoreOutcome([&] {
    const json::value inner = parseJson(parts->envelopeText);
    if (!inner.is_object()) return;
    if (const auto payload = openWifiPayload(inner.as_object(), std::string(text), parts->folderOffset))
      if (payload->serVault.size() != text.size() - parts->folderOffset - kAesGcmTagSize) std::abort();
  });
  // What a sender builds from these bytes opens back to them.
  WifiPayloadToSend sent = prepareWifiPayload({"r", "v", WifiVaultSyncMode::push, std::string(text), ""});
  std::string body = wifiPayloadBodyHead(toJsonText(sent.inner));
  const std::size_t offset = body.size();
  body += sent.folder;
  body.append(reinterpret_cast<const char*>(sent.tag.data()), sent.tag.size());
  const auto back = openWifiPayload(sent.inner, std::move(body), offset);
  if (!back || back->serVault != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::asText(data, size);
  HttpRequestReader whole(wifiPolicy);
  whole.feed(input);
  // The same bytes in pieces whose sizes the input's own bytes choose.
  HttpRequestReader pieces(wifiPolicy);
  std::size_t at = 0;
  for (std::size_t i = 0; at < input.size(); ++i) {
    const std::size_t step = 1 + static_cast<unsigned char>(input[i % input.size()]) % 97;
    pieces.feed(input.substr(at, step));
    at += step;
  }
  if (whole.state() != pieces.state() || whole.refusalStatus() != pieces.refusalStatus()) std::abort();
  if (whole.state() == HttpRequestReader::State::complete) {
    const HttpRequest& request = whole.request();
    if (request.body != pieces.request().body || request.headers.size() > kHttpMaxHeaderCount) std::abort();
    readBodies(request.body);
  } else if (whole.state() == HttpRequestReader::State::refused && !whole.request().body.empty()) {
    std::abort();
  }
  // Bodies on their own, for the JSON readers and the payload's.
  readBodies(input);
  readPayloadBody(input);
  return 0;
}
