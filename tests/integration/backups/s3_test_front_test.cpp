// The S3 test front checks signatures the way Amazon does. Requests here are
// signed by hand, apart from libcurl and the program's client, so that what
// the front refuses can be chosen exactly: a signed header the request does
// not carry is what libcurl 7.88 produces for a removed header.

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <QDateTime>
#include <QTcpSocket>
#include <algorithm>
#include <string>
#include <vector>

#include "core/crypto/digest.h"
#include "tests/support/s3_test_server.h"

namespace ostrel {
namespace {

using Header = std::pair<std::string, std::string>;

// The MAC comes back as raw bytes, which may include NUL, so it is passed on by its size. That
// lets one result serve as the key of the next call.
std::string hmacSha256(const std::string& key, const std::string& data) {
  unsigned char out[32];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &length);
  return std::string(reinterpret_cast<const char*>(out), length);
}

ByteView viewOf(const std::string& text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

std::string sha256Hex(const std::string& text) { return toHexLower(sha256(viewOf(text))); }

// The status stays 0 when no connection is made or the reply has no HTTP/1.1 status line, which
// matches none of the expected codes. The text is the whole reply, head and body.
struct Answer {
  int status = 0;
  std::string text;
};

// GET / (list buckets) carrying host, x-amz-date, x-amz-content-sha256 and
// `sent`, signed over the names of `signedValues` with those values (host,
// date and payload hash filled in here).
Answer sendSignedByHand(int port, const std::string& secret, std::vector<Header> sent,
                        const std::vector<Header>& signedValues) {
  // One stamp feeds the sent header, the signed value, the string to sign and the day in the
  // scope. Reading the clock twice could make them disagree across a second or midnight.
  const std::string stamp =
      QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toStdString();
  const std::string date = stamp.substr(0, 8);
  const std::string payload = sha256Hex("");
  const std::string host = "127.0.0.1:" + std::to_string(port);
  std::vector<Header> toSign = signedValues;
  // Other names keep the value the case gave, so a case can sign something it does not send.
  for (auto& [name, value] : toSign) {
    if (name == "host") value = host;
    if (name == "x-amz-date") value = stamp;
    if (name == "x-amz-content-sha256") value = payload;
  }
  // Signature Version 4 wants the headers ordered by name, and the server rebuilds them that way.
  // Names must already be lower case, as nothing here lowers them. With "expect" added the list
  // becomes expect;host;x-amz-content-sha256;x-amz-date.
  std::sort(toSign.begin(), toSign.end());
  std::string canonicalHeaders, signedNames;
  for (const auto& [name, value] : toSign) {
    canonicalHeaders += name + ":" + value + "\n";
    signedNames += (signedNames.empty() ? "" : ";") + name;
  }
  // The lines are method, path, query, headers, signed names and payload hash. Each header already
  // ends in a newline, so the one added after them makes the required blank line.
  const std::string canonical = "GET\n/\n\n" + canonicalHeaders + "\n" + signedNames + "\n" + payload;
  const std::string scope = date + "/us-east-1/s3/aws4_request";
  const std::string stringToSign = "AWS4-HMAC-SHA256\n" + stamp + "\n" + scope + "\n" + sha256Hex(canonical);
  // Each MAC keys the next: day, region, service, then the terminator. The order has to match the
  // scope string.
  std::string key = hmacSha256("AWS4" + secret, date);
  for (const char* part : {"us-east-1", "s3", "aws4_request"}) key = hmacSha256(key, part);
  const std::string mac = hmacSha256(key, stringToSign);
  const std::string signature = toHexLower(viewOf(mac));
  // The access key id is the same whatever secret was used, so a wrong secret shows up as a bad
  // signature and not as an unknown key.
  std::string request = "GET / HTTP/1.1\r\nHost: " + host + "\r\nx-amz-date: " + stamp +
                        "\r\nx-amz-content-sha256: " + payload +
                        "\r\nAuthorization: AWS4-HMAC-SHA256 Credential=S3RVER/" + scope +
                        ", SignedHeaders=" + signedNames + ", Signature=" + signature + "\r\n";
  // Sent values go out untouched: "  a   b " travels with its blanks while "a b" was signed.
  for (const auto& [name, value] : sent) request += name + ": " + value + "\r\n";
  // Asks the server to hang up after its answer. The read loop ends on that and needs no parsing
  // of the body's length.
  request += "Connection: close\r\n\r\n";

  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
  if (!socket.waitForConnected(5000)) return {};
  socket.write(request.data(), static_cast<qint64>(request.size()));
  QByteArray reply;
  while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000)) reply += socket.readAll();
  // Takes what arrived together with the hang-up, when the loop's state check fails before reading
  // it.
  reply += socket.readAll();
  Answer answer;
  answer.text = reply.toStdString();
  // The prefix is 9 characters long, so "HTTP/1.1 403 Forbidden" gives 403.
  if (reply.startsWith("HTTP/1.1 ")) answer.status = reply.mid(9, 3).toInt();
  return answer;
}

TEST(S3TestFrontTest, RefusesWhatAmazonRefusesAndTakesWhatItTakes) {
  if (const std::string why = testing::S3TestServer::skipReason(); !why.empty()) GTEST_SKIP() << why;
  testing::S3TestServer server;
  ASSERT_TRUE(server.start());
  // The values here are placeholders that sendSignedByHand overwrites.
  const std::vector<Header> base{{"host", ""}, {"x-amz-content-sha256", ""}, {"x-amz-date", ""}};
  auto with = [&](std::vector<Header> more) {
    std::vector<Header> all = base;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // What is sent and what is signed are kept apart so that a case can make them differ.
  struct Case {
    const char* what;
    std::string secret;
    std::vector<Header> sent;
    std::vector<Header> signedValues;
    int status;
    const char* reason;  // in the refusal's body
  };
  const std::vector<Case> cases{
      {"signed as sent", "S3RVER", {}, base, 200, ""},
      {"a signed header also sent",
       "S3RVER",
       {{"x-amz-meta-note", "hello"}},
       with({{"x-amz-meta-note", "hello"}}),
       200,
       ""},
      {"blanks folded as Amazon folds them",
       "S3RVER",
       {{"x-amz-meta-note", "  a   b "}},
       with({{"x-amz-meta-note", "a b"}}),
       200,
       ""},
      // What libcurl before 8.3 makes of a header removed with "Expect:".
      {"a signed header not sent",
       "S3RVER",
       {},
       with({{"expect", ""}}),
       403,
       "signed header not in the request: expect"},
      {"an x-amz header sent unsigned",
       "S3RVER",
       {{"x-amz-meta-note", "x"}},
       base,
       403,
       "headers present in the request which were not signed"},
      {"a wrong secret", "not the secret", {}, base, 403, "SignatureDoesNotMatch"},
  };
  for (const Case& c : cases) {
    const Answer answer = sendSignedByHand(server.port(), c.secret, c.sent, c.signedValues);
    EXPECT_EQ(answer.status, c.status) << c.what << "\n" << answer.text;
    EXPECT_NE(answer.text.find(c.reason), std::string::npos) << c.what << "\n" << answer.text;
  }
}

}  // namespace
}  // namespace ostrel
