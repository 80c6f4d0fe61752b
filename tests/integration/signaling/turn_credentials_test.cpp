// TURN credentials from the signalling server's host: the request URL, the
// ICE server list, the answers a server may give (from a canned HTTP server
// on loopback) and a self-signed https server pinned like its signalling.
#include "app/signaling/turn_credentials.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "app/signaling/signaling_connection_manager.h"
#include "tests/support/qt_wait.h"
#include "tests/support/signaling_test_server.h"

namespace ostrel {
namespace {

using testing::waitUntil;
using namespace std::chrono_literals;

// Runs the fetch to its end; the failure's text, or none with the credentials.
struct Fetched {
  // Set last on both the success and the failure path, so once it is true the other two fields are
  // final.
  bool done = false;
  std::optional<TurnCredentials> credentials;
  std::string failure;
};

// The manager is passed as a raw pointer and must outlive the task. The URL is taken by value so
// that it lives in the coroutine across suspensions, and the shared result stays valid even if the
// waiting test gives up first.
QCoro::Task<> runFetch(const SignalingConnectionManager* servers, bool allowUntrusted, QString url,
                       std::chrono::milliseconds limit, std::shared_ptr<Fetched> out) {
  try {
    out->credentials = co_await fetchTurnCredentials(*servers, allowUntrusted, url, limit);
  } catch (const TurnCredentialsFetchException& e) {
    // Only the fetch's own exception type becomes text. Another exception would skip the line that
    // sets done, and fetch() would wait until its limit.
    out->failure = e.what();
  }
  out->done = true;
}

// Answers every request with one canned HTTP response (or never, when empty).
class CannedHttpServer {
 public:
  // Listening without a port number lets the system pick a free one, which url() reads back, so
  // several servers can exist side by side in one test.
  explicit CannedHttpServer(QByteArray response) : response_(std::move(response)) {
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      QTcpSocket* socket = server_.nextPendingConnection();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        // A request may arrive in several pieces, so they are collected until the blank line that
        // ends the HTTP headers. That is enough for a GET without a body.
        request_ += socket->readAll();
        // With an empty response the connection simply stays open, which leaves the client to run
        // into its own time limit.
        if (!request_.contains("\r\n\r\n") || response_.isEmpty()) return;
        socket->write(response_);
        // Qt closes the socket only after the pending bytes are written, so even the response of
        // several megabytes is not cut off here.
        socket->disconnectFromHost();
      });
    });
  }
  // The path /signal must not show up in the request: the fetch keeps host and port but replaces
  // the path, which the "ok" case checks.
  QString url() const { return QStringLiteral("ws://127.0.0.1:%1/signal").arg(server_.serverPort()); }
  const QByteArray& request() const { return request_; }

 private:
  QTcpServer server_;
  QByteArray response_;
  QByteArray request_;
};

// The length is computed from the body, so a truncated JSON text is still a complete HTTP response
// and fails in parsing, not in transfer.
QByteArray httpResponse(int status, const QByteArray& body) {
  return "HTTP/1.1 " + QByteArray::number(status) +
         " X\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Tests steer the manager by assigning the server list before a fetch. The list is declared before
// the manager and is therefore destroyed after it.
class TurnCredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SignalingConnectionManagerDependencies deps;
    // Returns a copy of the list as it is at the time of the call, so a later assignment takes
    // effect without building a new manager.
    deps.servers = [this] { return servers; };
    manager = std::make_unique<SignalingConnectionManager>(std::move(deps));
  }
  // The wait of 20 s is longer than the default limit of 15 s, so a slow fetch reports its own
  // timeout before the test gives up on it.
  std::shared_ptr<Fetched> fetch(const QString& url, bool allowUntrusted = false,
                                 std::chrono::milliseconds limit = 15s) {
    auto out = std::make_shared<Fetched>();
    // The returned task is dropped on purpose: a QCoro task starts at once, and the event loop run
    // by waitUntil carries it on after each suspension.
    runFetch(manager.get(), allowUntrusted, url, limit, out);
    EXPECT_TRUE(waitUntil([&] { return out->done; }, 20000));
    return out;
  }

  std::vector<SignalingServer> servers;
  std::unique_ptr<SignalingConnectionManager> manager;
};

TEST_F(TurnCredentialsTest, RequestUrlFollowsTheSignallingUrl) {
  // wss becomes https and ws becomes http. An explicit port such as 8443 is kept, while the path
  // and the query are replaced.
  EXPECT_EQ(turnCredentialsHttpUri(QUrl("wss://signal.example.org:8443/some/path?x=1")).toString(),
            "https://signal.example.org:8443/api/turn-credentials");
  EXPECT_EQ(turnCredentialsHttpUri(QUrl("ws://10.0.0.5")).toString(), "http://10.0.0.5/api/turn-credentials");
  EXPECT_EQ(turnCredentialsHttpUri(QUrl("wss://[::1]:9000")).toString(), "https://[::1]:9000/api/turn-credentials");
  // A bare IPv6 address gets brackets, as otherwise its colons could not be told from the one
  // before a port. Names and the empty text pass unchanged.
  EXPECT_EQ(turnIceHostLiteral("::1"), "[::1]");
  EXPECT_EQ(turnIceHostLiteral("host"), "host");
  EXPECT_EQ(turnIceHostLiteral(""), "");
}

TEST_F(TurnCredentialsTest, IceServersForANameAnAddressAndIpv6) {
  const TurnCredentials c{"1700000000:ostrel", "c2VjcmV0"};
  // Returns the URLs in the order of the configuration, so the comparisons below also fix the
  // order of the entries.
  const auto urls = [&](const QString& signaling) {
    std::vector<std::string> out;
    const boost::json::object config = buildIceServerConfiguration(c, signaling);
    for (const auto& entry : config.at("iceServers").as_array()) {
      const auto& o = entry.as_object();
      out.emplace_back(o.at("urls").as_string());
      // TURN entries carry the credentials, STUN none.
      EXPECT_EQ(o.contains("username"), out.back().starts_with("turn")) << out.back();
      if (o.contains("credential")) {
        EXPECT_EQ(o.at("credential"), "c2VjcmV0");
      }
    }
    return out;
  };
  // The signalling port 8443 is not carried over. A host name gives five entries, including one
  // for the "turn." subdomain on port 443.
  EXPECT_EQ(urls("wss://signal.example.org:8443/x"),
            (std::vector<std::string>{
                "turn:signal.example.org:3478?transport=udp", "turn:signal.example.org:3478?transport=tcp",
                "turns:signal.example.org:5349?transport=tcp", "turns:turn.signal.example.org:443?transport=tcp",
                "stun:signal.example.org:3478"}));
  // An address cannot take a "turn." prefix, so that entry is missing and four remain.
  EXPECT_EQ(urls("ws://192.168.1.2:3000"),
            (std::vector<std::string>{"turn:192.168.1.2:3478?transport=udp", "turn:192.168.1.2:3478?transport=tcp",
                                      "turns:192.168.1.2:5349?transport=tcp", "stun:192.168.1.2:3478"}));
  EXPECT_EQ(urls("wss://[2001:db8::1]"),
            (std::vector<std::string>{"turn:[2001:db8::1]:3478?transport=udp", "turn:[2001:db8::1]:3478?transport=tcp",
                                      "turns:[2001:db8::1]:5349?transport=tcp", "stun:[2001:db8::1]:3478"}));
}

TEST_F(TurnCredentialsTest, ServerAnswersBecomeTheirMessages) {
  // Reused for 429 and 503 to show that the status decides: usable credentials in the body do not
  // turn an error status into a success.
  const QByteArray good = R"({"username":"u","credential":"c"})";
  struct Case {
    const char* name;
    QByteArray response;
    std::string failure;  // empty: credentials u / c
  };
  // An unknown field such as "ttl" does no harm. The redirect must be reported as it is, not
  // followed. The oversized body carries 4 << 20 = 4194304 bytes of padding.
  const std::vector<Case> cases = {
      {"ok", httpResponse(200, R"({"username":"u","credential":"c","ttl":60})"), ""},
      {"429 with credentials", httpResponse(429, good), "Rate limited"},
      {"503", httpResponse(503, good), "Server unavailable"},
      {"404", httpResponse(404, ""), "HTTP 404"},
      {"redirect", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n", "HTTP 302"},
      {"empty credential", httpResponse(200, R"({"username":"u","credential":""})"), "Invalid response"},
      {"not an object", httpResponse(200, R"(["u","c"])"), "Invalid response"},
      {"username not text", httpResponse(200, R"({"username":1,"credential":"c"})"), "Invalid response"},
      // Valid credentials, but far longer than two short texts need.
      {"oversized", httpResponse(200, R"({"username":"u","credential":"c","pad":")" + QByteArray(4 << 20, 'x') + "\"}"),
       "Invalid response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CannedHttpServer http(c.response);
    // The URL has to be listed, or the fetch would fail as not configured before the canned answer
    // mattered. It changes with each case because each server has its own port.
    servers = {{http.url().toStdString(), false, false}};
    const auto out = fetch(http.url());
    if (c.failure.empty()) {
      ASSERT_TRUE(out->credentials);
      EXPECT_EQ(out->credentials->username, "u");
      EXPECT_EQ(out->credentials->credential, "c");
      // Only the path: no query, no body.
      EXPECT_TRUE(http.request().startsWith("GET /api/turn-credentials HTTP/1.1\r\n")) << http.request().toStdString();
    } else {
      EXPECT_FALSE(out->credentials);
      EXPECT_EQ(out->failure, c.failure);
    }
  }

  // Malformed JSON and a silent server fail with the underlying error's text.
  CannedHttpServer broken(httpResponse(200, "{\"username\":"));
  servers = {{broken.url().toStdString(), false, false}};
  // The text comes from the underlying error, so only its presence is checked, not its wording.
  EXPECT_FALSE(fetch(broken.url())->failure.empty());
  CannedHttpServer silent({});
  servers = {{silent.url().toStdString(), false, false}};
  // A limit of 300 ms replaces the 15 s default to keep the test short, and the message repeats
  // the number.
  const auto timedOut = fetch(silent.url(), false, 300ms);
  EXPECT_EQ(timedOut->failure, "Timed out after 300 ms");
}

TEST_F(TurnCredentialsTest, RefusesUnconfiguredAndHostlessUrls) {
  // The URL without a host is listed on purpose, so that its failure comes from the missing host
  // and not from the missing configuration.
  servers = {{"ws:///nohost", false, false}};
  EXPECT_EQ(fetch("ws://127.0.0.1:9")->failure, "Signaling server not configured");
  EXPECT_EQ(fetch("ws:///nohost")->failure, "Invalid signaling URL");
}

TEST_F(TurnCredentialsTest, SelfSignedServerNeedsItsAllowanceAndItsPin) {
  if (const std::string reason = testing::SignalingTestServer::skipReason(); !reason.empty()) GTEST_SKIP() << reason;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  if (!testing::makeSelfSignedCertificate(dir.path())) GTEST_SKIP() << "openssl is not installed (package openssl)";
  testing::SignalingTestServer server({.tlsKey = dir.path() + "/key.pem", .tlsCert = dir.path() + "/cert.pem"});
  ASSERT_TRUE(server.start());
  QFile pem(dir.path() + "/cert.pem");
  ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
  // The pin is the SHA-256 of the certificate's DER bytes, not of the PEM text, written as 64
  // lowercase hex digits.
  const std::string pin = QCryptographicHash::hash(QSslCertificate(pem.readAll()).toDer(), QCryptographicHash::Sha256)
                              .toHex()
                              .toStdString();

  const std::string url = server.url().toStdString();
  servers = {{url, false, true}};
  EXPECT_FALSE(fetch(server.url(), false)->failure.empty()) << "an untrusted certificate needs the allowance";
  EXPECT_TRUE(fetch(server.url(), true)->credentials) << "first use";
  servers = {{url, false, true, pin}};
  EXPECT_TRUE(fetch(server.url(), true)->credentials) << "the pinned certificate";
  // A pin of the right length that cannot match: the allowance for untrusted certificates does not
  // override a pin that differs.
  servers = {{url, false, true, std::string(64, 'a')}};
  EXPECT_NE(fetch(server.url(), true)->failure.find("certificate"), std::string::npos) << "another certificate";
}

}  // namespace
}  // namespace ostrel
