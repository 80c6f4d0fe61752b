// The browser bridge over its socket, as an extension sees it: three open
// vaults of 10,000 items each, one paired connection, requests sealed and
// sent, timed from the send to the receipt of the sealed reply. Mixes:
// status and search; fills over distinct entries (fills of one entry within
// two seconds are refused). Keys live in memory here, so the figures leave
// out the key store: a bound session never reads it again.
//
// Run: build/bin/extension_bridge_bench (QT_QPA_PLATFORM=offscreen).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <fstream>

#include "app/bridge/extension_bridge.h"
#include "bench/app/support/bench_app_root.h"
#include "core/bridge/extension_crypto.h"
#include "core/bridge/extension_origin_match.h"
#include "core/bridge/extension_protocol.h"
#include "core/crypto/base64.h"
#include "core/crypto/key_wrap.h"
#include "core/vault/vault.h"

namespace ostrel::bench {
namespace {

constexpr int kItemsPerVault = 10'000;

json::object loginItem(int vault, int i) {
  const std::string host = "site" + std::to_string(i) + ".example" + std::to_string(vault) + ".com";
  return {{"title", "Login " + std::to_string(i)},
          {"fields_blocks",
           json::array{json::object{
               {"type", "login"},
               {"fields", json::array{json::object{{"label", "URL"}, {"value", "https://" + host}},
                                      json::object{{"label", "Login"}, {"value", "user" + std::to_string(i)}},
                                      json::object{{"id", 3}, {"label", "Password"}, {"value", "pw"}}}}}}}};
}

// A connected, paired client speaking the frames directly.
class Client {
 public:
  explicit Client(const QString& path) { socket_.connectToServer(path); }
  bool connected() { return socket_.waitForConnected(5000); }

  json::object exchange(const json::object& outer) {
    const Bytes frame = bridge::encodeFrame(outer);
    socket_.write(reinterpret_cast<const char*>(frame.data()), qint64(frame.size()));
    for (;;) {
      if (std::optional<json::object> reply = decoder_.readFrame()) return *reply;
      while (socket_.bytesAvailable() == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      const QByteArray bytes = socket_.readAll();
      decoder_.add(std::string_view(bytes.constData(), size_t(bytes.size())));
    }
  }
  json::object request(const json::object& inner) {
    const bridge::SealedEnvelope sealed = bridge::sealJson(inner, key_);
    const json::object reply = exchange({{"v", 1}, {"op", "enc"}, {"n", sealed.n}, {"ct", sealed.ct}});
    return *bridge::openJson(reply.at("ct").as_string(), reply.at("n").as_string(), key_);
  }
  void setKey(SecureBytes key) { key_ = std::move(key); }

 private:
  QLocalSocket socket_;
  bridge::ExtensionFrameDecoder decoder_;
  SecureBytes key_;
};

// Services whose data folder (the socket, the pairings) is the bench's own.
std::unique_ptr<AppServices> makeServices(const std::filesystem::path& root) {
  AppServices::Options options;
  options.vaultsDirectory = [dir = root / "Vaults"] { return dir; };
  options.environment =
      environmentFromMap({{"HOME", (root / "home").string()}, {"XDG_DATA_HOME", (root / "d").string()}});
  auto prefs =
      std::make_shared<platform::QSettingsPreferenceStore>(QString::fromStdString((root / "prefs.ini").string()));
  return std::make_unique<AppServices>(AppServices::Stores{prefs, std::make_shared<platform::InMemoryKeyStore>(), true},
                                       std::move(options));
}

struct Setup {
  BenchAppRoot root{"extension-bridge"};
  std::unique_ptr<AppServices> services = makeServices(root.vaults().parent_path());
  ExtensionBridge* bridge = nullptr;
  std::unique_ptr<Client> client;
  std::vector<std::string> entryIds;

  Setup() {
    bridge::loadPublicSuffixRules();
    for (int v = 0; v < 3; ++v) {
      auto vault = std::make_unique<Vault>();
      vault->create(root.vaults() / ("V" + std::to_string(v) + ".ostrel"), "pw");
      for (int i = 0; i < kItemsPerVault; ++i) {
        const std::int64_t id = jsonToInt64(vault->insertItemIntoTree(loginItem(v, i), std::nullopt).at("id")).value();
        if (v == 0) entryIds.push_back(bridge::encodeEntryId(vault->idHash(), id));
      }
      services->controller().openVaultList().openVault(std::move(vault));
    }
    bridge = &ExtensionBridge::of(*services);
    bridge->coordinator().bindShowPairDialog([](ExtensionPairRequest) -> QCoro::Task<bool> { co_return true; });
    bool started = false;
    auto start = [](ExtensionServer* server, bool* done) -> QCoro::Task<> {
      co_await server->start();
      *done = true;
    };
    start(&bridge->server(), &started);
    while (!started) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    client = std::make_unique<Client>(bridge->server().socketPath());
    if (!client->connected()) throw std::runtime_error("no connection");
    client->exchange({{"v", 1}, {"op", "hello"}, {"ext", "bench"}, {"clientNonce", "AAAA"}});
    const X25519KeyPair extension = generateX25519KeyPair();
    const json::object ack = client->exchange({{"v", 1},
                                               {"op", "pair"},
                                               {"ext", "bench"},
                                               {"browser", "chrome"},
                                               {"label", "Bench"},
                                               {"extPubkey", base64Encode(extension.publicKey)}});
    client->setKey(kemUnwrap(extension.privateKey, KemWrapped::fromTransportString(ack.at("sessionKey").as_string())));
  }
  ~Setup() {
    bridge->server().stop();
    services->controller().openVaultList().closeVaults();
  }
};

Setup& setup() {
  static Setup made;
  return made;
}

void BM_BridgeSearch(benchmark::State& state) {
  Setup& s = setup();
  int i = 0;
  for (auto _ : state) {
    const json::object reply =
        s.client->request({{"id", "1"},
                           {"op", "search"},
                           {"origin", "https://site" + std::to_string(i++ % kItemsPerVault) + ".example1.com"}});
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_BridgeSearch)->Unit(benchmark::kMillisecond);

void BM_BridgeFillDistinctEntries(benchmark::State& state) {
  Setup& s = setup();
  // Google Benchmark calls this function several times (to settle the
  // iteration count); the next entry carries over, so that no run fills an
  // entry an earlier run filled within the refusal interval.
  static std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t at = i++ % s.entryIds.size();
    const json::object reply =
        s.client->request({{"id", "2"},
                           {"op", "fill"},
                           {"origin", "https://site" + std::to_string(at) + ".example0.com"},
                           {"args", {{"entryId", s.entryIds[at]}, {"fields", {"username", "password"}}}}});
    if (reply.at("status") != "ok") {
      static const std::string why = "fill refused: " + json::serialize(reply);
      return state.SkipWithError(why.c_str());
    }
  }
}
BENCHMARK(BM_BridgeFillDistinctEntries)->Unit(benchmark::kMillisecond);

// 1,000 requests over one connection (status and search alternating), and
// the process's resident memory before and after 10,000 of them.
void BM_Bridge1000RequestsOneConnection(benchmark::State& state) {
  Setup& s = setup();
  auto rssKiB = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0L;
  };
  const long before = rssKiB();
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      const json::object request =
          i % 2 ? json::object{{"id", "3"}, {"op", "status"}}
                : json::object{
                      {"id", "4"}, {"op", "search"}, {"origin", "https://site" + std::to_string(i) + ".example2.com"}};
      benchmark::DoNotOptimize(s.client->request(request));
    }
  }
  state.counters["rssGrowthKiB"] = double(rssKiB() - before);
}
BENCHMARK(BM_Bridge1000RequestsOneConnection)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace ostrel::bench
