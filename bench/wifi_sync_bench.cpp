// Local-network sync between two devices on a real network: each device is
// the peer program (tests/integration/wifi_peer_main.cpp, built in Release
// beside this bench) in a network namespace of its own, joined by a veth
// pair (tests/support/lan_lab.h; needs root, ip, dbus-daemon and
// avahi-daemon). The interface detection refuses loop-back, so there is no
// loop-back variant.
//
// Counters: a 10,000-item vault's payload sent each way (sealed, sent, read
// and opened by the other device), the payload's size, and the rise of each
// device's peak memory over its idle state with the vault open (goal: at
// most twice the payload); then whole exchanges through the devices'
// coordinators, the owner's approval answered at once: a push (until the
// receiver has installed the vault and reported) and a pull (until the
// puller has installed it), each with its peak memory rise (goal: 2 s each
// way); and the time until mDNS finds the other device (goal: 5 s). Figures
// are printed, never checked.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "bench/bench_vault_fixture.h"
#include "tests/support/lan_lab.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
constexpr int kItems = 10'000;

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "wifi_sync_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

QJsonObject parse(const QByteArray& line) { return QJsonDocument::fromJson(line).object(); }

// One device of the lab, commanded through the peer program's stdin.
class BenchPeer {
 public:
  BenchPeer(testing::LanLab& lab, int host) {
    const QString data = lab.scratchDir() + QStringLiteral("/device-") + QString::number(host);
    process_ =
        lab.spawn(host, QStringLiteral(OSTREL_WIFI_PEER), {QStringLiteral("drive"), QStringLiteral("--data"), data});
    identity_ = expect(QStringLiteral("identity"));
  }
  const QJsonObject& identity() const { return identity_; }
  void send(QJsonObject command) { process_->write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n'); }
  // The next line of that event; empty when it did not come.
  QJsonObject expect(const QString& event, int timeoutMs = 120000) {
    const auto line = process_->takeLine(
        [&](const QByteArray& l) {
          const QString name = parse(l).value(QStringLiteral("event")).toString();
          return name == event || name == QStringLiteral("error");
        },
        timeoutMs);
    if (!line || parse(*line).value(QStringLiteral("event")).toString() != event) return {};
    return parse(*line);
  }
  QString transcript() { return process_->transcript(); }

 private:
  std::unique_ptr<testing::LabProcess> process_;
  QJsonObject identity_;
};

void BM_WifiSync10kItems(benchmark::State& state) {
  application();
  if (const std::string why = testing::LanLab::skipReason(); !why.empty()) return state.SkipWithError(why.c_str());
  testing::LanLab lab;
  if (!lab.start()) return state.SkipWithError(lab.error().toStdString().c_str());

  // A generated vault, copied into the named devices' data folders.
  const auto generate = [&](std::initializer_list<int> devices, const std::string& name) {
    bench::BenchVault generated(kItems);
    std::string id = generated.vault.id();
    const fs::path folder = generated.vault.path();
    generated.vault.close();
    for (const int i : devices) {
      const fs::path vaults = fs::path(lab.scratchDir().toStdString()) / ("device-" + std::to_string(i)) / "Vaults";
      fs::create_directories(vaults);
      fs::copy(folder, vaults / name, fs::copy_options::recursive);
    }
    return id;
  };
  const fs::path folderName = "Bench.ostrel";
  const std::string vaultId = generate({0, 1}, folderName.string());
  const std::string pushedId = generate({0}, "Pushed.ostrel");
  const std::string pulledId = generate({1}, "Pulled.ostrel");

  BenchPeer peers[2] = {BenchPeer(lab, 0), BenchPeer(lab, 1)};
  for (int i = 0; i < 2; ++i) {
    if (peers[i].identity().isEmpty()) return state.SkipWithError("a peer program did not start");
    QJsonObject trust = peers[1 - i].identity();
    trust.insert(QStringLiteral("cmd"), QStringLiteral("trust"));
    peers[i].send(trust);
    // A pushes a vault it has open, as its user would.
    for (const QString& folder : {QString::fromStdString(folderName.string()), QStringLiteral("Pushed.ostrel")}) {
      if (i == 1 && folder == QStringLiteral("Pushed.ostrel")) continue;
      peers[i].send({{QStringLiteral("cmd"), QStringLiteral("open")},
                     {QStringLiteral("folder"), folder},
                     {QStringLiteral("password"), QStringLiteral("pw")}});
      if (peers[i].expect(QStringLiteral("opened")).isEmpty()) return state.SkipWithError("a vault did not open");
    }
    peers[i].send({{QStringLiteral("cmd"), QStringLiteral("serve")}, {QStringLiteral("address"), lab.host(i).address}});
    if (peers[i].expect(QStringLiteral("serving")).isEmpty()) return state.SkipWithError("no server");
  }

  peers[1].send({{QStringLiteral("cmd"), QStringLiteral("pair")}, {QStringLiteral("host"), lab.host(0).address}});
  if (peers[1].expect(QStringLiteral("paired")).isEmpty() || peers[0].expect(QStringLiteral("paired")).isEmpty())
    return state.SkipWithError("the devices did not pair");

  const auto memory = [&](int i) { return peers[i].expect(QStringLiteral("memory")); };
  double payloadBytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) peers[i].send({{QStringLiteral("cmd"), QStringLiteral("resetPeak")}});
    double idleKib[2];
    for (int i = 0; i < 2; ++i) {
      peers[i].send({{QStringLiteral("cmd"), QStringLiteral("memory")}});
      idleKib[i] = memory(i).value(QStringLiteral("peakKib")).toDouble();
    }
    double totalMs = 0;
    // A pushes to B, then B to A: what the other device pulls.
    for (int from = 0; from < 2; ++from) {
      peers[from].send({{QStringLiteral("cmd"), QStringLiteral("sendVault")},
                        {QStringLiteral("vaultId"), QString::fromStdString(vaultId)}});
      const QJsonObject sent = peers[from].expect(QStringLiteral("sent"));
      if (!sent.value(QStringLiteral("ok")).toBool()) return state.SkipWithError("a payload was refused");
      payloadBytes = sent.value(QStringLiteral("bytes")).toDouble();
      const double ms = sent.value(QStringLiteral("ms")).toDouble();
      state.counters[from == 0 ? "pushAtoBMs" : "pushBtoAMs"] = ms;
      totalMs += ms;
    }
    for (int i = 0; i < 2; ++i) {
      peers[i].send({{QStringLiteral("cmd"), QStringLiteral("memory")}});
      const double rise = memory(i).value(QStringLiteral("peakKib")).toDouble() - idleKib[i];
      state.counters[i == 0 ? "peakRiseAMiB" : "peakRiseBMiB"] = rise / 1024.0;
    }
    state.SetIterationTime(totalMs / 1000.0);
  }
  state.counters["payloadMiB"] = payloadBytes / (1024.0 * 1024.0);

  // Whole exchanges, A initiating; B's owner approves at once.
  for (int i = 0; i < 2; ++i) {
    peers[i].send({{QStringLiteral("cmd"), QStringLiteral("exchanges")}});
    if (peers[i].expect(QStringLiteral("exchanges")).isEmpty()) return state.SkipWithError("no exchanges");
  }
  peers[1].send({{QStringLiteral("cmd"), QStringLiteral("approve")}, {QStringLiteral("answer"), true}});
  peers[1].expect(QStringLiteral("approveSet"));
  peers[0].send({{QStringLiteral("cmd"), QStringLiteral("pullPassword")}, {QStringLiteral("password"), "pw"}});
  peers[0].expect(QStringLiteral("pullPasswordSet"));
  const struct {
    const std::string& vaultId;
    const char* msCounter;
    const char* riseA;
    const char* riseB;
  } exchanges[] = {
      {pushedId, "exchangePushMs", "exchangePushPeakRiseAMiB", "exchangePushPeakRiseBMiB"},
      {pulledId, "exchangePullMs", "exchangePullPeakRiseAMiB", "exchangePullPeakRiseBMiB"},
  };
  for (const auto& exchange : exchanges) {
    double idleKib[2];
    for (int i = 0; i < 2; ++i) {
      peers[i].send({{QStringLiteral("cmd"), QStringLiteral("resetPeak")}});
      peers[i].send({{QStringLiteral("cmd"), QStringLiteral("memory")}});
      idleKib[i] = memory(i).value(QStringLiteral("peakKib")).toDouble();
    }
    QElapsedTimer clock;
    clock.start();
    peers[0].send({{QStringLiteral("cmd"), QStringLiteral("sync")},
                   {QStringLiteral("vaultId"), QString::fromStdString(exchange.vaultId)}});
    if (!peers[0].expect(QStringLiteral("finished")).value(QStringLiteral("success")).toBool())
      return state.SkipWithError("an exchange failed");
    state.counters[exchange.msCounter] = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    // The receiver of a push reports before A's "finished"; B's own line is there already.
    if (peers[1].expect(QStringLiteral("finished")).isEmpty()) return state.SkipWithError("B did not finish");
    for (int i = 0; i < 2; ++i) {
      peers[i].send({{QStringLiteral("cmd"), QStringLiteral("memory")}});
      const double rise = memory(i).value(QStringLiteral("peakKib")).toDouble() - idleKib[i];
      state.counters[i == 0 ? exchange.riseA : exchange.riseB] = rise / 1024.0;
    }
  }

  // mDNS: A announces, B browses until it resolves A; the counter is left
  // out (and the transcript shown) when it does not.
  peers[0].send({{QStringLiteral("cmd"), QStringLiteral("announce")}, {QStringLiteral("name"), QStringLiteral("A")}});
  peers[0].expect(QStringLiteral("announcing"));
  peers[1].send({{QStringLiteral("cmd"), QStringLiteral("browse")}, {QStringLiteral("limitMs"), 15000}});
  const QJsonObject found = peers[1].expect(QStringLiteral("browsed"), 30000);
  if (found.value(QStringLiteral("host")).toString() == lab.host(0).address)
    state.counters["mdnsFindMs"] = found.value(QStringLiteral("ms")).toDouble();
  else
    std::fprintf(stderr, "mDNS did not find A:\n%s\n", peers[1].transcript().toStdString().c_str());
}
BENCHMARK(BM_WifiSync10kItems)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace ostrel
