#pragma once

// A bounded, incremental HTTP/1.1 request reader for the Wi-Fi transfer's
// server, and the small response it writes. Bytes are fed as they arrive; the
// request line and headers are capped, the body's cap is asked as soon as the
// headers are complete, before any body byte is kept, and chunked bodies are
// refused. Requests are single-shot: every answer closes the connection.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel {

inline constexpr std::size_t kHttpMaxLineBytes = 8 * 1024;
inline constexpr std::size_t kHttpMaxHeaderCount = 32;
inline constexpr std::size_t kHttpMaxHeadBytes = 16 * 1024;

struct HttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name, compared without case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// What the reader does with a body once the head is read: refuse it with a
// status (404 unknown route, 405 method), or accept up to cap bytes. Nothing
// is reserved for a body ahead of its bytes: a length is only announced.
struct HttpBodyPolicy {
  int refuseWith = 0;
  std::size_t cap = 0;
};

class HttpRequestReader {
 public:
  enum class State { needMore, complete, refused };
  // Asked once, with the head (method, target, headers; no body).
  using PolicyFor = std::function<HttpBodyPolicy(const HttpRequest& head)>;

  explicit HttpRequestReader(PolicyFor policy);

  // Reads what it can; bytes after a complete or refused request are ignored.
  State feed(std::string_view bytes);
  State state() const { return state_; }
  bool headComplete() const { return headDone_; }
  // The body's announced length, once the head is complete.
  std::size_t bodyLength() const { return bodyLength_; }

  // The request, once complete (the head alone once headComplete).
  const HttpRequest& request() const { return request_; }
  HttpRequest takeRequest() { return std::move(request_); }
  // The status to answer a refused request with (400, 404, 405, 411, 413,
  // 414, 431, 501).
  int refusalStatus() const { return refusal_; }

 private:
  State refuse(int status);
  State takeLine(std::string_view line);
  State finishHead();

  PolicyFor policy_;
  State state_ = State::needMore;
  int refusal_ = 0;
  HttpRequest request_;
  std::string line_;
  std::size_t headBytes_ = 0;
  bool requestLineDone_ = false;
  bool headDone_ = false;
  std::size_t bodyLength_ = 0;
};

// "HTTP/1.1 <status> <reason>", Content-Type, Content-Length and
// "Connection: close", then the body.
std::string httpResponse(int status, std::string_view body, std::string_view contentType = "text/plain; charset=utf-8");

}  // namespace ostrel
