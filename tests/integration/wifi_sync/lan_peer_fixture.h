/*
 * Gives each test a fresh lab with one peer program running per host. SetUp keeps the identity
 * each peer reports first; a test then alternates command and expectEvent, which picks lines out
 * by their "event" field. Derived fixtures choose the lab's options.
 */
#pragma once

// Two devices of the local-network sync, each the peer program in a network
// namespace of its own, held in a JSON-line dialogue: commands go in on
// stdin, events come back on stdout.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <memory>

#include "tests/support/lan_lab.h"

namespace ostrel::testing {

// A line that is not a JSON object gives an empty object, so stray output matches no named event.
inline QJsonObject parseLine(const QByteArray& line) { return QJsonDocument::fromJson(line).object(); }

inline std::function<bool(const QByteArray&)> event(const QString& name) {
  return [name](const QByteArray& line) { return parseLine(line).value(QStringLiteral("event")).toString() == name; };
}

class LanPeerTest : public ::testing::Test {
 protected:
  explicit LanPeerTest(LanLab::Options options) : options_(options) {}

  void SetUp() override {
    // The skip returns from SetUp with lab_ and peers_ still null; gtest then leaves out the test
    // body.
    if (const std::string why = LanLab::skipReason(); !why.empty())
      GTEST_SKIP() << "no network-namespace lab here: " << why;
    lab_ = std::make_unique<LanLab>(options_);
    ASSERT_TRUE(lab_->start()) << lab_->error().toStdString();
    for (int i = 0; i < 2; ++i) {
      peers_[i] = lab_->spawn(i, QStringLiteral(OSTREL_WIFI_PEER),
                              {QStringLiteral("drive"), QStringLiteral("--data"), dataDir(i)});
      const auto identity = peers_[i]->waitForLine(event(QStringLiteral("identity")));
      ASSERT_TRUE(identity) << peers_[i]->transcript().toStdString();
      identities_[i] = parseLine(*identity);
    }
  }

  QString dataDir(int peer) const { return lab_->scratchDir() + QStringLiteral("/device-") + QString::number(peer); }

  void command(int peer, QJsonObject object) {
    // Compact JSON holds no line breaks, so the added newline ends exactly one command.
    peers_[peer]->write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
  }
  QJsonObject expectEvent(int peer, const QString& name, int timeoutMs = 40000) {
    const auto line = peers_[peer]->waitForLine(event(name), timeoutMs);
    EXPECT_TRUE(line) << "no " << name.toStdString() << "\n" << peers_[peer]->transcript().toStdString();
    // On a timeout the test is marked failed but continues with an empty object.
    return line ? parseLine(*line) : QJsonObject{};
  }

  LanLab::Options options_;
  std::unique_ptr<LanLab> lab_;
  // Declared after lab_, so destroyed before it.
  std::unique_ptr<LabProcess> peers_[2];
  QJsonObject identities_[2];
};

}  // namespace ostrel::testing
