/*
 * Tests an incremental HTTP request reader and the writer of its closing responses. Bytes are fed
 * in pieces of any size; the reader asks for more until the head is whole, lets a policy judge
 * that head, then collects the body up to the announced length. It ends as complete or as refused
 * with a status to answer, and later bytes change neither. The helpers build a valid request and
 * reduce a reader to its state, status and body, so that runs can be compared.
 */
#include "core/sync/wifi_http_request.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

using State = HttpRequestReader::State;

// The Wi-Fi routes' shape: POST only, "/known" takes up to 16 bytes.
HttpBodyPolicy testPolicy(const HttpRequest& head) {
  // A status of 0 accepts the request, and the second value is then the body cap. The method is
  // checked before the target, so a GET gets 405 whatever its path.
  if (head.method != "POST") return {405, 0};
  if (head.target != "/known") return {404, 0};
  return {0, 16};
}

// Each extra header has to bring its own line ending, since it is placed directly before
// Content-Length. The length is taken from the body, so the two agree.
std::string post(std::string_view body, std::string_view extraHeaders = "") {
  return "POST /known HTTP/1.1\r\nHost: 127.0.0.1:45789\r\n" + std::string(extraHeaders) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

struct Outcome {
  State state;
  int status;
  std::string body;
};

Outcome readAll(std::string_view bytes) {
  HttpRequestReader reader(testPolicy);
  reader.feed(bytes);
  return {reader.state(), reader.refusalStatus(), reader.request().body};
}

TEST(WifiHttpRequestTest, ReadsAPostWithItsHeadersAndBody) {
  HttpRequestReader reader(testPolicy);
  ASSERT_EQ(reader.feed(post(R"({"a":1})", "Content-Type: application/json\r\n")), State::complete);
  const HttpRequest& request = reader.request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/known");
  EXPECT_EQ(request.body, R"({"a":1})");
  // Header names match in any letter case, and a header that wasn't sent gives an empty result.
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.header("HOST"), "127.0.0.1:45789");
  EXPECT_FALSE(request.header("Cookie"));
}

TEST(WifiHttpRequestTest, GivesTheSameResultForEverySplitOfTheBytes) {
  // The inputs cover a body exactly at the 16-byte cap, an empty body, a header with a blank
  // value, a body one byte over the cap, a refused method and bare newlines, so accepted and
  // refused requests are both split.
  const std::string cases[] = {post("0123456789abcdef"),      post(""),
                               post("x", "X-Blank:\r\n"),     post("0123456789abcdefg"),
                               "GET /known HTTP/1.1\r\n\r\n", "POST /known HTTP/1.1\n\n"};
  for (const std::string& bytes : cases) {
    const Outcome whole = readAll(bytes);
    // Both ends are included: a cut at 0 or at the full size makes one of the two feeds empty,
    // which must not alter the result. When the first part is already refused, the second must
    // leave that refusal standing.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      HttpRequestReader reader(testPolicy);
      reader.feed(std::string_view(bytes).substr(0, cut));
      reader.feed(std::string_view(bytes).substr(cut));
      EXPECT_EQ(reader.state(), whole.state) << bytes << " cut at " << cut;
      EXPECT_EQ(reader.refusalStatus(), whole.status) << bytes << " cut at " << cut;
      EXPECT_EQ(reader.request().body, whole.body) << bytes << " cut at " << cut;
    }
    // One byte at a time.
    HttpRequestReader reader(testPolicy);
    for (char c : bytes) reader.feed(std::string_view(&c, 1));
    EXPECT_EQ(reader.state(), whole.state) << bytes;
    EXPECT_EQ(reader.request().body, whole.body) << bytes;
  }
}

TEST(WifiHttpRequestTest, WaitsForTheWholeHeadAndBody) {
  const std::string bytes = post("0123456789");
  // The loop stops one short of the full size. The longest piece has the whole head and 9 of the
  // 10 announced body bytes, and still has to wait.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    HttpRequestReader reader(testPolicy);
    EXPECT_EQ(reader.feed(std::string_view(bytes).substr(0, cut)), State::needMore) << cut;
  }
}

TEST(WifiHttpRequestTest, RefusesWithTheStatusToAnswer) {
  const std::string longLine(kHttpMaxLineBytes + 1, 'a');
  std::string manyHeaders;
  // Counting up to and including the cap gives one header too many.
  for (std::size_t i = 0; i <= kHttpMaxHeaderCount; ++i) manyHeaders += "X-H" + std::to_string(i) + ": v\r\n";
  std::string bigHead;
  // Each line has 6,010 bytes with its ending, 18,030 in all, so this head is refused for its
  // total size and not for the number of its headers.
  for (int i = 0; i < 3; ++i) bigHead += "X-Big" + std::to_string(i) + ": " + std::string(6000, 'v') + "\r\n";
  // Some rows also fix which check wins. The GET has no length yet gets 405, not 411, so the
  // policy's refusal comes first; a chunked request gets 501 even with a valid Content-Length. The
  // rows for overlong lines never send the blank line that ends a head, so they must be refused
  // before the head is complete.
  const struct {
    const char* what;
    std::string bytes;
    int status;
  } cases[] = {
      {"no version", "POST /known\r\n\r\n", 400},
      {"two blanks", "POST  /known HTTP/1.1\r\n\r\n", 400},
      {"target without slash", "POST known HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 400},
      {"control in target", "POST /kn\x01own HTTP/1.1\r\n\r\n", 400},
      {"other protocol", "POST /known FTP/1.1\r\n\r\n", 400},
      {"HTTP/2", "POST /known HTTP/2.0\r\n\r\n", 505},
      {"bare newline", "POST /known HTTP/1.1\n", 400},
      {"header without colon", "POST /known HTTP/1.1\r\nHost\r\n\r\n", 400},
      {"blank before colon", "POST /known HTTP/1.1\r\nHost : x\r\n\r\n", 400},
      {"folded header", "POST /known HTTP/1.1\r\nX-A: 1\r\n  2\r\n\r\n", 400},
      {"control in value", "POST /known HTTP/1.1\r\nX-A: \x01\r\nContent-Length: 0\r\n\r\n", 400},
      {"length not a number", post("", "Content-Length: 0x1\r\n"), 400},
      {"negative length", "POST /known HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"two lengths", "POST /known HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"huge length", "POST /known HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400},
      {"unknown route", "POST /other HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 404},
      {"route with query", "POST /known?x=1 HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 404},
      {"method", "GET /known HTTP/1.1\r\n\r\n", 405},
      {"post without length", "POST /known HTTP/1.1\r\n\r\n", 411},
      {"body over the cap", post("0123456789abcdefg"), 413},
      {"request line too long", "POST /" + longLine + " HTTP/1.1\r\n", 414},
      {"header line too long", "POST /known HTTP/1.1\r\nX: " + longLine + "\r\n", 431},
      {"too many headers", "POST /known HTTP/1.1\r\n" + manyHeaders + "\r\n", 431},
      {"head too large", "POST /known HTTP/1.1\r\n" + bigHead + "\r\n", 431},
      {"chunked", "POST /known HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 501},
      {"chunked with a length", post("12345", "Transfer-Encoding: chunked\r\n"), 501},
  };
  for (const auto& c : cases) {
    const Outcome outcome = readAll(c.bytes);
    EXPECT_EQ(outcome.state, State::refused) << c.what;
    EXPECT_EQ(outcome.status, c.status) << c.what;
    // No body may be left behind, not even for the 413 row, where all 17 bytes were fed.
    EXPECT_TRUE(outcome.body.empty()) << c.what;
  }
}

TEST(WifiHttpRequestTest, AsksTheCapOnceBeforeAnyBodyByteIsKept) {
  int asked = 0;
  HttpRequestReader reader([&](const HttpRequest& head) {
    ++asked;
    EXPECT_TRUE(head.body.empty());
    // Accepts each head with a cap of 4 bytes, so the refusal below comes from the announced
    // length alone.
    return HttpBodyPolicy{0, 4};
  });
  // Only the head of an oversized body: refused at once, without waiting for it.
  EXPECT_EQ(reader.feed("POST /known HTTP/1.1\r\nContent-Length: 1073741824\r\n\r\n"), State::refused);
  EXPECT_EQ(reader.refusalStatus(), 413);
  // Refusal is final: further bytes neither change the state nor ask the policy again, which the
  // count of 1 confirms.
  EXPECT_EQ(reader.feed("more"), State::refused);
  EXPECT_EQ(asked, 1);
}

TEST(WifiHttpRequestTest, StopsAtTheAnnouncedLengthAndIgnoresTheRest) {
  HttpRequestReader reader(testPolicy);
  // Content-Length is 3, so the start of a second request behind "abc" is not read as part of the
  // body. The connection closes after one response, and a second request isn't served from the
  // same reader.
  EXPECT_EQ(reader.feed(post("abc") + "POST /known HTTP/1.1\r\n"), State::complete);
  EXPECT_EQ(reader.request().body, "abc");
  EXPECT_EQ(reader.feed("trailing"), State::complete);
  EXPECT_EQ(reader.request().body, "abc");
}

TEST(WifiHttpRequestTest, TakesHeadsUpToTheirCaps) {
  std::string headers;
  // The loop makes two headers fewer than the cap, because post() adds Host and Content-Length.
  // The total is then exactly the cap.
  for (std::size_t i = 0; i + 2 < kHttpMaxHeaderCount; ++i) headers += "X-H" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(readAll(post("ok", headers)).state, State::complete);
  // With "X: " in front, the line has kHttpMaxLineBytes - 1 characters, or exactly the cap if the
  // carriage return is counted.
  const std::string longValue(kHttpMaxLineBytes - 4, 'v');
  EXPECT_EQ(readAll(post("ok", "X: " + longValue + "\r\n")).state, State::complete);
}

TEST(WifiHttpRequestTest, WritesAClosingResponse) {
  // Content-Length is derived from the body, 2 for "OK" and 0 for an empty one. The reason phrase
  // follows from the status, and the type is plain text unless the caller names another.
  EXPECT_EQ(httpResponse(200, "OK"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 2\r\n"
            "Connection: close\r\n\r\nOK");
  EXPECT_EQ(httpResponse(413, "", "application/json"),
            "HTTP/1.1 413 Content Too Large\r\nContent-Type: application/json\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
}

}  // namespace
}  // namespace ostrel
