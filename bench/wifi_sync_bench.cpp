// Local-network sync between two devices on a real network: each device is
// the peer program (tests/integration/wifi_peer_main.cpp, built in Release
// beside this bench) in a network namespace of its own, joined by a veth
// pair (tests/support/lan_lab.h; needs root, ip, dbus-daemon and
// avahi-daemon). The interface detection refuses loop-back, so there is no
// loop-back variant.
//
// Counters: a 10,000-item vault pushed each way (the sealed payload sent,
// read and opened by the other device), the payload's size, the rise of
// each device's peak memory over its idle state with the vault open (goal:
// at most twice the payload), and the time until mDNS finds the other
// device (goal: 5 s). Figures are printed, never checked.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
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

  // The generated vault, one copy in each device's data folder.
  std::string vaultId;
  fs::path folderName;
  {
    bench::BenchVault generated(kItems);
    vaultId = generated.vault.id();
    folderName = generated.vault.path().filename();
    generated.vault.close();
    for (int i = 0; i < 2; ++i) {
      const fs::path vaults = fs::path(lab.scratchDir().toStdString()) / ("device-" + std::to_string(i)) / "Vaults";
      fs::create_directories(vaults);
      fs::copy(generated.root / "Vaults" / folderName, vaults / folderName, fs::copy_options::recursive);
    }
  }

  BenchPeer peers[2] = {BenchPeer(lab, 0), BenchPeer(lab, 1)};
  for (int i = 0; i < 2; ++i) {
    if (peers[i].identity().isEmpty()) return state.SkipWithError("a peer program did not start");
    QJsonObject trust = peers[1 - i].identity();
    trust.insert(QStringLiteral("cmd"), QStringLiteral("trust"));
    peers[i].send(trust);
    peers[i].send({{QStringLiteral("cmd"), QStringLiteral("open")},
                   {QStringLiteral("folder"), QString::fromStdString(folderName.string())},
                   {QStringLiteral("password"), QStringLiteral("pw")}});
    if (peers[i].expect(QStringLiteral("opened")).isEmpty()) return state.SkipWithError("the vault did not open");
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

  // mDNS: A announces, B browses until it resolves A (a peer program without
  // the announcement leaves this counter out).
  peers[0].send({{QStringLiteral("cmd"), QStringLiteral("advertise")}});
  peers[1].send({{QStringLiteral("cmd"), QStringLiteral("browse")}});
  const QJsonObject found = peers[1].expect(QStringLiteral("found"), 30000);
  if (found.value(QStringLiteral("host")).toString() == lab.host(0).address)
    state.counters["mdnsFindMs"] = found.value(QStringLiteral("ms")).toDouble();
}
BENCHMARK(BM_WifiSync10kItems)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace ostrel
