/*
 * Reads a request from slices cut at arbitrary places. While the head is open, feed collects one
 * line at a time in line_ and hands it to takeLine, which takes the request line first and headers
 * after it. The empty line leads to finishHead, which settles the body's length or refuses, and
 * feed then fills the body from whatever follows, in the same slice or later ones. Complete and
 * refused are final states. httpResponse stands apart and builds the answer's text.
 */
#include "core/sync/wifi_http_request.h"

#include <algorithm>
#include <charconv>

#include "core/utils/http_reason.h"

namespace ostrel {

namespace {

// Folds only ASCII letters, so the result does not depend on the locale.
bool equalsNoCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) { return !text.empty() && std::ranges::all_of(text, isTokenChar); }

// Visible ASCII only: no blank, no control, nothing above 0x7e.
bool isTargetText(std::string_view text) {
  return !text.empty() && text.front() == '/' && std::ranges::all_of(text, [](char c) { return c > 0x20 && c < 0x7f; });
}

bool isFieldValueText(std::string_view text) {
  return std::ranges::all_of(text, [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the range test; as
    // unsigned they are accepted.
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
  });
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::size_t> parseLength(std::string_view text) {
  // Digits only, so signs and inner blanks are refused, and 18 of them always fit in 64 bits.
  if (text.empty() || text.size() > 18 || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equalsNoCase(key, name)) return std::string_view(value);
  return std::nullopt;
}

HttpRequestReader::HttpRequestReader(PolicyFor policy) : policy_(std::move(policy)) {}

HttpRequestReader::State HttpRequestReader::refuse(int status) {
  refusal_ = status;
  state_ = State::refused;
  line_.clear();
  request_.body.clear();
  return state_;
}

HttpRequestReader::State HttpRequestReader::feed(std::string_view bytes) {
  while (state_ == State::needMore && !headDone_ && !bytes.empty()) {
    const std::size_t newline = bytes.find('\n');
    const std::size_t take = newline == std::string_view::npos ? bytes.size() : newline + 1;
    headBytes_ += take;
    // The line's own cap first: a long request line is 414, a long header 431.
    const std::size_t lineLength = line_.size() + (newline == std::string_view::npos ? take : newline);
    // The extra byte is room for the CR still at the line's end: 8192 characters and a CR pass,
    // 8193 and a CR do not. Testing before the append keeps line_ within that bound.
    if (lineLength > kHttpMaxLineBytes + 1) return refuse(requestLineDone_ ? 431 : 414);
    if (headBytes_ > kHttpMaxHeadBytes) return refuse(431);
    if (newline == std::string_view::npos) {
      line_.append(bytes);
      return state_;
    }
    line_.append(bytes.substr(0, newline));
    bytes.remove_prefix(take);
    // Lines must end in CR LF; a bare LF is refused, even for the empty line that ends the head.
    if (line_.empty() || line_.back() != '\r') return refuse(400);
    line_.pop_back();
    if (line_.size() > kHttpMaxLineBytes) return refuse(requestLineDone_ ? 431 : 414);
    // takeLine can end in refuse, which clears line_, so the view it gets must point into a
    // separate string.
    const std::string line = std::move(line_);
    line_.clear();
    if (takeLine(line) != State::needMore) return state_;
  }
  if (state_ != State::needMore || !headDone_) return state_;
  // Bytes past the announced length are dropped: with 10 missing and 25 at hand, 10 are taken and
  // the request is complete.
  const std::size_t missing = bodyLength_ - request_.body.size();
  request_.body.append(bytes.substr(0, std::min(missing, bytes.size())));
  if (request_.body.size() == bodyLength_) state_ = State::complete;
  return state_;
}

HttpRequestReader::State HttpRequestReader::takeLine(std::string_view line) {
  if (!requestLineDone_) {
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    // Exactly two spaces are allowed, as in "GET /x HTTP/1.1"; a third one is refused rather than
    // guessed at.
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return refuse(400);
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (!isToken(method) || !isTargetText(target)) return refuse(400);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return refuse(version.starts_with("HTTP/") ? 505 : 400);
    request_.method = method;
    request_.target = target;
    requestLineDone_ = true;
    return state_;
  }
  // Must come before the look at front(), which an empty line does not have.
  if (line.empty()) return finishHead();
  // Folded continuation lines are obsolete and ambiguous.
  if (line.front() == ' ' || line.front() == '\t') return refuse(400);
  const std::size_t colon = line.find(':');
  // A blank is no token character, so "Host : x" is refused, as is a line that starts with the
  // colon.
  if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return refuse(400);
  const std::string_view value = trimBlanks(line.substr(colon + 1));
  if (!isFieldValueText(value)) return refuse(400);
  if (request_.headers.size() == kHttpMaxHeaderCount) return refuse(431);
  request_.headers.emplace_back(line.substr(0, colon), value);
  return state_;
}

HttpRequestReader::State HttpRequestReader::finishHead() {
  headDone_ = true;
  if (request_.header("Transfer-Encoding")) return refuse(501);
  std::optional<std::size_t> length;
  for (const auto& [key, value] : request_.headers) {
    if (!equalsNoCase(key, "Content-Length")) continue;
    const std::optional<std::size_t> parsed = parseLength(value);
    // Two different lengths could be read two ways.
    if (!parsed || (length && *length != *parsed)) return refuse(400);
    length = parsed;
  }
  // This comes before the policy, so a POST without a length gets 411 even on an unknown route.
  // For other methods a missing length means no body.
  if (!length && (request_.method == "POST" || request_.method == "PUT")) return refuse(411);
  // Without a policy function the default cap of 0 applies, and a body of one byte or more is
  // refused with 413.
  const HttpBodyPolicy policy = policy_ ? policy_(request_) : HttpBodyPolicy{};
  if (policy.refuseWith != 0) return refuse(policy.refuseWith);
  bodyLength_ = length.value_or(0);
  if (bodyLength_ > policy.cap) return refuse(413);
  // No body byte will come to finish the request, so it is completed here.
  if (bodyLength_ == 0) state_ = State::complete;
  return state_;
}

std::string httpResponse(int status, std::string_view body, std::string_view contentType) {
  const std::string_view reason = httpReasonPhrase(status);
  std::string out =
      "HTTP/1.1 " + std::to_string(status) + ' ' + std::string(reason.empty() ? "Unknown" : reason) + "\r\n";
  out += "Content-Type: ";
  out += contentType;
  out += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace ostrel
