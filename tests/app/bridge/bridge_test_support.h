/*
 * Drives the extension bridge from both ends. BridgeFixture runs the real server over the test's
 * own services and answers for the user when a pairing is asked; BridgeClient writes commands to
 * the Node process, one JSON object a line, and queues the events it prints. A test calls
 * startServer(), then connectAndPair(), then ask(), since sealed requests need a paired client.
 * Waits go through waitUntil(), which keeps the event loop turning so that process output and
 * coroutines can advance.
 */
#pragma once

// The bridge of a test's own services, in a sandboxed home, with a scripted
// pairing answer, and the extension's side as a separate process: the Node
// client of tests/peers/bridge_client.js, written from the protocol alone.

#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <boost/json.hpp>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "app/bridge/extension_bridge.h"
#include "core/bridge/extension_origin_match.h"
#include "core/crypto/encryption.h"
#include "core/vault/vault.h"
#include "tests/support/qt_wait.h"
#include "tests/support/test_services.h"

namespace ostrel::testing {

namespace json = boost::json;

class BridgeClient {
 public:
  BridgeClient() {
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { readLines(); });
    // The client's error output goes to the test's own, so standard output carries just the JSON
    // lines that readLines() parses.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("node"), {QStringLiteral(OSTREL_TEST_PEERS_DIR "/bridge_client.js")});
  }
  ~BridgeClient() {
    // The end of its input is the client's cue to leave. If it has not left within 5 seconds it is
    // killed, and the second wait collects it before the QProcess is destroyed.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
  }
  bool started() { return process_.waitForStarted(10000); }

  // The newline ends the command; serialize() escapes line breaks inside strings, so a command
  // stays on one line.
  void send(const json::object& command) { process_.write(QByteArray::fromStdString(json::serialize(command) + "\n")); }

  // The next event the client reports, none when none comes.
  std::optional<json::object> next(int timeoutMs = 30000) {
    if (!waitUntil([this] { return !events_.empty(); }, timeoutMs)) return std::nullopt;
    json::object event = std::move(events_.front());
    events_.pop_front();
    return event;
  }
  // The next frame received (its inner answer when it was sealed).
  std::optional<json::object> nextFrame(int timeoutMs = 30000) {
    // Other events met on the way are dropped. The timeout starts again for each event, so it
    // bounds the silence between events and not the whole call.
    while (std::optional<json::object> event = next(timeoutMs)) {
      if (event->at("event") == "frame") return event;
      // No frame can follow, so there is no point in waiting on. The event is used up here: a
      // later waitClosed() will not see it.
      if (event->at("event") == "closed") return std::nullopt;
    }
    return std::nullopt;
  }
  // Whether the server closed the connection.
  bool waitClosed() {
    // Frames still queued before the closing are thrown away.
    while (std::optional<json::object> event = next()) {
      if (event->at("event") == "closed") return true;
    }
    return false;
  }
  std::size_t pending() const { return events_.size(); }

 private:
  void readLines() {
    // A line that has arrived in part stays in the process's buffer until its newline comes.
    while (process_.canReadLine()) {
      const QByteArray line = process_.readLine().trimmed();
      if (!line.isEmpty()) events_.push_back(json::parse(line.toStdString()).as_object());
    }
  }

  QProcess process_;
  std::deque<json::object> events_;
};

class BridgeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
      GTEST_SKIP() << "node (package nodejs) is not installed: the extension's side cannot run";
    ASSERT_TRUE(sandbox.isValid());
    // Read before the next line replaces them, since TearDown() writes this copy back.
    savedParams = vaultArgon2idWriteParams();
    setVaultArgon2idWriteParams({8, 1, 1});
    bridge::loadPublicSuffixRules();
    const std::string home = sandbox.filePath("home").toStdString();
    // Short: socket paths must fit 108 bytes.
    AppServices::Options options;
    options.environment = environmentFromMap({{"HOME", home}, {"XDG_DATA_HOME", sandbox.filePath("d").toStdString()}});
    services.emplace(std::move(options));
    extensionBridge = &ExtensionBridge::of(**services);
    extensionBridge->coordinator().bindShowPairDialog(
        [this](ExtensionPairRequest request) { return answer(this, std::move(request)); });
  }
  void TearDown() override {
    if (services) {
      // The bridge is reached through the services, so the server is stopped and the vaults closed
      // before reset(); the pointer must not be used after that.
      extensionBridge->server().stop();
      (*services)->controller().openVaultList().closeVaults();
      services.reset();
    }
    setVaultArgon2idWriteParams(savedParams);
  }

  // Whatever the test says the user answers, once the request is seen. (Any
  // object with a public signal serves as the gate the answer waits on.)
  static QCoro::Task<bool> answer(BridgeFixture* self, ExtensionPairRequest request) {
    // Recorded before the wait, because connectAndPair() watches this list to learn that the
    // request has come.
    self->asked.push_back(request);
    while (!self->decision) co_await qCoro(&self->answerGiven, &ExtensionPairCoordinator::answered);
    const bool accepted = *self->decision;
    // An answer serves one request; the next pairing waits for its own.
    self->decision.reset();
    co_return accepted;
  }
  void userAnswers(bool accept) {
    // Set before the signal, as the waiting coroutine looks at it again when it wakes. An answer
    // given ahead of the request works too: the wait is then skipped.
    decision = accept;
    emit answerGiven.answered();
  }

  void startServer() {
    bool done = false;
    std::string failure;
    auto run = [](ExtensionServer* server, bool* finished, std::string* error) -> QCoro::Task<> {
      // A failed start must still end the wait below, and its message is then what the assertion
      // prints.
      try {
        co_await server->start();
      } catch (const std::exception& e) {
        *error = e.what();
      }
      *finished = true;
    };
    run(&extensionBridge->server(), &done, &failure);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_EQ(failure, "");
    ASSERT_TRUE(extensionBridge->server().running());
  }

  std::string socketPath() const { return extensionBridge->server().socketPath().toStdString(); }

  std::int64_t openVault(const std::string& name) {
    auto vault = std::make_unique<Vault>();
    vault->create(std::filesystem::path(sandbox.filePath("vaults").toStdString()) / (name + ".ostrel"), "pw");
    // Taken before the vault is moved into the list, after which this pointer is empty.
    const std::int64_t hash = vault->idHash();
    (*services)->controller().openVaultList().openVault(std::move(vault));
    return hash;
  }
  // `vault` is the hash openVault() returned, and that vault must still be open. The result is the
  // id the item received on insertion.
  std::int64_t storeLogin(std::int64_t vault, const std::string& title, const std::string& url, const std::string& user,
                          const std::string& password) {
    json::object item{
        {"title", title},
        {"fields_blocks",
         json::array{json::object{
             {"type", "login"},
             {"fields", json::array{json::object{{"label", "URL"}, {"value", url}},
                                    json::object{{"label", "Login"}, {"value", user}},
                                    json::object{{"id", 5}, {"label", "Password"}, {"value", password}}}}}}}};
    Vault* open = (*services)->controller().openVaultList().byIdHash(vault);
    return open->insertItemIntoTree(std::move(item), std::nullopt).at("id").to_number<std::int64_t>();
  }

  // Connects, greets and pairs the client as `ext`, the user accepting.
  void connectAndPair(BridgeClient& client, const std::string& ext) {
    // A failed assertion leaves this helper but not the test that called it.
    ASSERT_TRUE(client.started());
    client.send({{"cmd", "connect"}, {"path", socketPath()}});
    ASSERT_EQ(client.next()->at("event"), "connected");
    client.send({{"cmd", "hello"}, {"ext", ext}});
    ASSERT_EQ(client.nextFrame()->at("frame").at("op"), "hello_ack");
    // With one earlier pairing this is 1, and the wait below ends at 2: the old request cannot
    // pass for the new one.
    const std::size_t before = asked.size();
    client.send({{"cmd", "pair"}, {"ext", ext}, {"browser", "chrome"}, {"label", " Work laptop "}});
    const std::optional<json::object> sas = client.next();
    ASSERT_TRUE(sas && sas->at("event") == "sas");
    ASSERT_TRUE(waitUntil([&] { return asked.size() > before; }));
    // Both ends must show the same code before the user accepts.
    EXPECT_EQ(asked.back().sasFingerprint, std::string(sas->at("sas").as_string()));
    userAnswers(true);
    const std::optional<json::object> ack = client.nextFrame();
    ASSERT_TRUE(ack);
    ASSERT_EQ(ack->at("frame").at("status"), "accepted");
  }

  // Sends the request sealed and gives its sealed answer.
  static json::object ask(BridgeClient& client, json::object request) {
    client.send({{"cmd", "request"}, {"req", std::move(request)}});
    const std::optional<json::object> frame = client.nextFrame();
    // Covers a closed connection, a timeout and a frame that was not sealed; the marker lets a
    // test compare the result without a null check.
    if (!frame || !frame->contains("inner")) return {{"noAnswer", true}};
    return frame->at("inner").as_object();
  }

  QTemporaryDir sandbox;
  Argon2idParams savedParams;
  // Optional because SetUp() builds the services after it has prepared the environment, and may
  // skip before that.
  std::optional<TestServices> services;
  ExtensionBridge* extensionBridge = nullptr;
  std::vector<ExtensionPairRequest> asked;
  ExtensionPairCoordinator answerGiven;
  std::optional<bool> decision;
};

}  // namespace ostrel::testing
