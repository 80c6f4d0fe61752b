#include "core/vault/vault_document.h"

#include "core/errors.h"
#include "core/utils/packed_json.h"
#include "core/utils/text.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_set>
#include <vector>

namespace ostrel {

json::object newVaultDocument(std::int64_t createdMs) {
  json::object metadata;
  metadata[doc::kVersion] = doc::kDocumentVersion;
  metadata[doc::kCreated] = createdMs;
  json::object document;
  document[doc::kMetadata] = std::move(metadata);
  return document;
}

namespace {

// Below this, threads for the history scan and check cost more than they save.
constexpr std::size_t kTextBytesForCheckerThread = std::size_t{1} << 20;

// Finds the text of every item's "history" array, without building anything.
// Any surprise (a key written with escapes, a transient key inside, text that
// is not JSON) leaves that history, or the whole text, to the full parse.
class HistoryScanner {
 public:
  struct Range {
    std::size_t begin;
    std::size_t end;
    std::size_t maxDepth;  // the nesting left to the history at its place
  };

  // Hands the ranges found so far to whoever parses beside the scan.
  class Feed {
   public:
    void publish(std::span<const Range> found, bool over, bool shaped) {
      {
        const std::lock_guard lock(mutex_);
        ranges_.insert(ranges_.end(), found.begin(), found.end());
        over_ = over;
        shaped_ = shaped;
      }
      published_.notify_all();
    }
    // Waits for range i; none once the scan ended without it.
    std::optional<Range> wait(std::size_t i) {
      std::unique_lock lock(mutex_);
      published_.wait(lock, [&] { return i < ranges_.size() || over_; });
      if (i < ranges_.size()) return ranges_[i];
      return std::nullopt;
    }
    // Once the scan is over: whether the text had the expected shape.
    bool shaped() {
      std::unique_lock lock(mutex_);
      published_.wait(lock, [&] { return over_; });
      return shaped_;
    }

   private:
    std::mutex mutex_;
    std::condition_variable published_;
    std::vector<Range> ranges_;
    bool over_ = false;
    bool shaped_ = false;
  };

  explicit HistoryScanner(std::string_view text, Feed* feed = nullptr) : text_(text), feed_(feed) {}

  // False when the text is not a document of the expected shape.
  bool run() {
    space();
    bool shaped = object(1, Kind::root);
    if (shaped) space();
    shaped = shaped && at_ == text_.size();
    if (feed_) feed_->publish(std::span(ranges_).subspan(published_), true, shaped);
    return shaped;
  }
  const std::vector<Range>& ranges() const noexcept { return ranges_; }
  // Checks that every history found is JSON within its nesting limit. With a
  // feed, threads may check the ranges published while the scan goes on;
  // without, only once it is over. Threads calling this together share the
  // ranges; the verdict (historiesValid) holds once every caller has returned.
  void checkHistories() noexcept {
    try {
      for (std::size_t i = nextToCheck_++; !invalid_; i = nextToCheck_++) {
        std::optional<Range> range;
        if (feed_)
          range = feed_->wait(i);
        else if (i < ranges_.size())
          range = ranges_[i];
        if (!range) return;
        if (!utils::isValidJsonText(text_.substr(range->begin, range->end - range->begin), range->maxDepth))
          invalid_ = true;
      }
    } catch (...) {
      invalid_ = true;
    }
  }
  bool historiesValid() const noexcept { return nextToCheck_ >= ranges_.size() && !invalid_; }

 private:
  enum class Kind { root, item };

  bool atEnd() const noexcept { return at_ >= text_.size(); }
  char peek() const noexcept { return text_[at_]; }
  void space() noexcept {
    while (!atEnd() && (peek() == ' ' || peek() == '\n' || peek() == '\r' || peek() == '\t')) ++at_;
  }

  // At a quote: past the closing one; `content` gets the raw text between,
  // `escaped` whether it holds a backslash. Strings are short: a plain loop
  // beats a search call.
  bool string(std::string_view* content = nullptr, bool* escaped = nullptr) {
    const char* p = text_.data() + at_ + 1;
    const char* const start = p;
    const char* const end = text_.data() + text_.size();
    bool backslash = false;
    while (p != end && *p != '"') {
      if (*p == '\\') {
        backslash = true;
        if (++p == end) return false;
      }
      ++p;
    }
    if (p == end) return false;
    if (content) *content = std::string_view(start, static_cast<std::size_t>(p - start));
    if (escaped) *escaped = backslash;
    at_ = static_cast<std::size_t>(p + 1 - text_.data());
    return true;
  }

  bool skipValue() {
    if (atEnd()) return false;
    if (peek() == '"') return string();
    if (peek() != '{' && peek() != '[') {
      while (!atEnd() && std::strchr(",}] \t\r\n", peek()) == nullptr) ++at_;
      return true;
    }
    return skipComposite(nullptr);
  }

  // Skips the object or array at the cursor. With `canonical`, notes whether
  // this program's writer gives the same bytes: no spaces, no transient keys,
  // and escapes and numbers as it writes them. Only such text is kept packed, so a save
  // writes what it wrote before.
  bool skipComposite(bool* canonical) {
    std::size_t depth = 0;
    if (canonical) *canonical = true;
    while (!atEnd()) {
      const char c = peek();
      switch (c) {
        case '"': {
          std::string_view content;
          bool escaped = false;
          if (!string(&content, &escaped)) return false;
          if (canonical && escaped && !canonicalEscapes(content)) *canonical = false;
          // The writer leaves transient keys out.
          if (canonical && !content.empty() && content.front() == '_' && !atEnd() && peek() == ':') *canonical = false;
          continue;
        }
        case '{':
        case '[':
          ++depth;
          break;
        case '}':
        case ']':
          if (depth == 0) return false;
          if (--depth == 0) return ++at_, true;
          break;
        case ' ':
        case '\n':
        case '\r':
        case '\t':
          if (canonical) *canonical = false;
          break;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
          const std::size_t begin = at_++;
          while (!atEnd() && peek() >= '0' && peek() <= '9') ++at_;
          // A fraction or exponent is read as a real, written in another form.
          if (canonical && ((!atEnd() && (peek() == '.' || peek() == 'e' || peek() == 'E')) ||
                            !canonicalInteger(text_.substr(begin, at_ - begin))))
            *canonical = false;
          continue;
        }
        default:
          break;
      }
      ++at_;
    }
    return false;
  }

  // Integers short enough to stay integers; no sign on zero, no leading zeros.
  static bool canonicalInteger(std::string_view number) noexcept {
    const bool negative = !number.empty() && number.front() == '-';
    if (negative) number.remove_prefix(1);
    if (number.empty() || number.size() > 18) return false;
    if (number.front() == '0' && (negative || number.size() > 1)) return false;
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
  }

  // The escapes the writer makes: the short forms, else \u00xx (lower-case
  // hex) for the other control characters.
  static bool canonicalEscapes(std::string_view content) noexcept {
    for (std::size_t i = content.find('\\'); i != std::string_view::npos; i = content.find('\\', i)) {
      if (i + 1 >= content.size()) return false;
      const char next = content[i + 1];
      if (std::strchr("\"\\bfnrt", next) != nullptr) {
        i += 2;
        continue;
      }
      if (next != 'u' || i + 6 > content.size() || content.substr(i + 2, 2) != "00") return false;
      const char high = content[i + 4];
      const char low = content[i + 5];
      const bool lowHex = (low >= '0' && low <= '9') || (low >= 'a' && low <= 'f');
      if ((high != '0' && high != '1') || !lowHex) return false;
      const int code = (high - '0') * 16 + (low <= '9' ? low - '0' : low - 'a' + 10);
      if (code == '\b' || code == '\t' || code == '\n' || code == '\f' || code == '\r') return false;
      i += 6;
    }
    return true;
  }

  bool object(std::size_t depth, Kind kind) {
    if (atEnd() || peek() != '{') return false;
    ++at_;
    space();
    if (!atEnd() && peek() == '}') return ++at_, true;
    for (;;) {
      space();
      std::string_view key;
      if (atEnd() || peek() != '"' || !string(&key)) return false;
      space();
      if (atEnd() || peek() != ':') return false;
      ++at_;
      space();
      if (atEnd()) return false;
      if (key == doc::kItems && peek() == '[') {
        if (!items(depth + 1)) return false;
      } else if (kind == Kind::item && key == doc::kHistory && peek() == '[') {
        const std::size_t begin = at_;
        bool canonical = false;
        if (!skipComposite(&canonical)) return false;
        // Checked as JSON later (checkHistories), beside the parse.
        if (canonical) ranges_.push_back({begin, at_, kMaxJsonDepth - depth});
        if (feed_ && ranges_.size() - published_ >= kRangesPerPublish) {
          feed_->publish(std::span(ranges_).subspan(published_), false, false);
          published_ = ranges_.size();
        }
      } else if (!skipValue()) {
        return false;
      }
      space();
      if (atEnd()) return false;
      if (peek() == ',') {
        ++at_;
        continue;
      }
      if (peek() == '}') return ++at_, true;
      return false;
    }
  }

  bool items(std::size_t depth) {
    if (depth + 1 > kMaxJsonDepth) return false;
    ++at_;  // '['
    space();
    if (!atEnd() && peek() == ']') return ++at_, true;
    for (;;) {
      space();
      if (atEnd()) return false;
      if (peek() == '{' ? !object(depth + 1, Kind::item) : !skipValue()) return false;
      space();
      if (atEnd()) return false;
      if (peek() == ',') {
        ++at_;
        continue;
      }
      if (peek() == ']') return ++at_, true;
      return false;
    }
  }

  // Few enough locks, soon enough for the parse.
  static constexpr std::size_t kRangesPerPublish = 256;

  std::string_view text_;
  Feed* feed_;
  std::size_t at_ = 0;
  std::vector<Range> ranges_;
  std::size_t published_ = 0;
  std::atomic<std::size_t> nextToCheck_{0};
  std::atomic<bool> invalid_{false};
};

// Where a packed history's text goes, and the text.
struct HistoryCopy {
  char* to;
  std::string_view from;
};

// Puts packed histories, their texts still to copy, in place of their
// stand-ins; the count of those replaced.
std::size_t fillHistories(json::array& items, std::string_view text, const std::vector<HistoryScanner::Range>& ranges,
                          std::vector<HistoryCopy>& copies) {
  std::size_t filled = 0;
  for (json::value& element : items) {
    if (!element.is_object()) continue;
    json::object& item = element.get_object();
    if (json::value* history = item.if_contains(doc::kHistory); history && utils::isPackedJson(*history)) {
      const std::string_view digits = utils::packedJsonText(*history);
      std::size_t index = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
      if (ec == std::errc() && end == digits.data() + digits.size() && index < ranges.size()) {
        const auto& range = ranges[index];
        const std::string_view from = text.substr(range.begin, range.end - range.begin);
        *history = utils::packedJsonWithRoom(from.size(), item.storage());
        copies.push_back({history->get_string().data() + utils::packedJsonToken().size(), from});
        ++filled;
      }
    }
    if (json::value* children = item.if_contains(doc::kItems); children && children->is_array())
      filled += fillHistories(children->get_array(), text, ranges, copies);
  }
  return filled;
}

// The texts of a large vault's histories are tens of megabytes: copied on
// a few threads, each its share of the bytes.
void copyHistories(const std::vector<HistoryCopy>& copies) {
  constexpr std::size_t kThreads = 3;
  constexpr std::size_t kBytesPerThread = std::size_t{4} << 20;
  std::size_t total = 0;
  for (const HistoryCopy& copy : copies) total += copy.from.size();
  const auto copyRange = [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) std::memcpy(copies[i].to, copies[i].from.data(), copies[i].from.size());
  };
  const std::size_t shares = std::min(kThreads, total / kBytesPerThread + 1);
  // The copies where each share starts, by bytes.
  std::vector<std::size_t> starts{0};
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < copies.size() && starts.size() < shares; ++i) {
    bytes += copies[i].from.size();
    if (bytes * shares >= total * starts.size()) starts.push_back(i + 1);
  }
  starts.push_back(copies.size());
  std::vector<std::jthread> helpers;
  helpers.reserve(kThreads);
  for (std::size_t share = 1; share + 1 < starts.size(); ++share) {
    try {
      helpers.emplace_back(copyRange, starts[share], starts[share + 1]);
    } catch (...) {
      copyRange(starts[share], starts[share + 1]);
    }
  }
  copyRange(starts[0], starts[1]);
}

}  // namespace

json::value parseVaultDocumentPackingHistories(std::string_view text, json::storage_ptr storage) {
  // Histories are most of a long-lived vault's text. In a large one they are
  // found on a second thread while the rest is parsed, and checked as JSON by
  // a third as they are found, joined by the other two once done (all only
  // read the text); a small one is scanned and checked first.
  using Range = HistoryScanner::Range;
  HistoryScanner::Feed feed;
  HistoryScanner scanner(text, text.size() >= kTextBytesForCheckerThread ? &feed : nullptr);
  std::jthread helper;
  std::jthread checker;
  std::function<std::optional<Range>(std::size_t)> rangeAt;
  if (text.size() >= kTextBytesForCheckerThread) {
    helper = std::jthread([&] {
      try {
        if (scanner.run()) scanner.checkHistories();
      } catch (...) {
        // The parse stops waiting and the full parse meets the fault again.
        feed.publish({}, true, false);
      }
    });
    // The check follows the scan, so little of it is left once the parse is done.
    try {
      checker = std::jthread([&] { scanner.checkHistories(); });
    } catch (...) {
      // The other two threads check it all.
    }
    rangeAt = [&](std::size_t i) { return feed.wait(i); };
  } else {
    if (!scanner.run() || scanner.ranges().empty()) return parseJson(text, std::move(storage));
    scanner.checkHistories();
    rangeAt = [&](std::size_t i) -> std::optional<Range> {
      if (i < scanner.ranges().size()) return scanner.ranges()[i];
      return std::nullopt;
    };
  }
  // Each history goes to the parser as a short stand-in: a packed string
  // naming its range, replaced once the document is built.
  json::parse_options options;
  options.max_depth = kMaxJsonDepth;
  json::stream_parser parser({}, options);
  parser.reset(storage);
  json::error_code ec;
  std::size_t at = 0;
  std::string standIn;
  const std::string_view token = utils::packedJsonToken();
  std::size_t index = 0;
  for (std::optional<Range> range = rangeAt(0); range && !ec; range = rangeAt(++index)) {
    parser.write(text.data() + at, range->begin - at, ec);
    standIn = "\"\\u0001";
    standIn.append(token.substr(1));
    standIn += std::to_string(index);
    standIn += '"';
    if (!ec) parser.write(standIn.data(), standIn.size(), ec);
    at = range->end;
  }
  const bool shaped = !helper.joinable() || feed.shaped();
  if (shaped && !ec) parser.write(text.data() + at, text.size() - at, ec);
  if (shaped && !ec) parser.finish(ec);
  // The scan is over once shaped: this thread takes its share of the check.
  if (helper.joinable()) {
    if (shaped && !ec) scanner.checkHistories();
    helper.join();
    if (checker.joinable()) checker.join();
  }
  const bool historiesValid = scanner.historiesValid();
  // Not of the expected shape, or not JSON after all: the full parse reads
  // it or names the fault.
  if (!shaped || !historiesValid || ec) return parseJson(text, std::move(storage));
  json::value document = parser.release();
  std::size_t filled = 0;
  std::vector<HistoryCopy> copies;
  copies.reserve(scanner.ranges().size());
  if (document.is_object())
    if (json::value* items = document.get_object().if_contains(doc::kItems); items && items->is_array())
      filled = fillHistories(items->get_array(), text, scanner.ranges(), copies);
  copyHistories(copies);
  // A repeated key kept one of two stand-ins: read the text as it is.
  if (filled != scanner.ranges().size()) return parseJson(text, std::move(storage));
  return document;
}

const json::array& historyOf(const json::object& item, json::value& holder) {
  static const json::array empty;
  const json::value* history = findMember(item, doc::kHistory);
  if (!history) return empty;
  if (utils::isPackedJson(*history)) {
    holder = utils::unpackedJson(*history);
    history = &holder;
  }
  return requireArray(*history, doc::kHistory);
}

json::object parseVaultDocument(std::string_view text) {
  json::value value = parseJson(text);
  if (!value.is_object()) throw FormatError("invalid vault document: the root is not an object");
  return std::move(value.get_object());
}

namespace {

void stripArrayElements(json::array& array) {
  for (auto& element : array)
    if (element.is_object()) stripTransientKeys(element.get_object());
}

void stripValue(json::value& value) {
  if (value.is_object())
    stripTransientKeys(value.get_object());
  else if (value.is_array())
    stripArrayElements(value.get_array());
}

}  // namespace

void stripTransientKeys(json::object& object) {
  std::vector<std::string> transient;
  for (const auto& member : object) {
    const std::string_view key(member.key().data(), member.key().size());
    if (isTransientKey(key)) transient.emplace_back(key);
  }
  for (const auto& key : transient) eraseKey(object, key);
  for (auto& member : object) stripValue(member.value());
}

// A plain deep copy followed by an in-place strip measured about twice as
// fast as building the stripped copy member by member: transient keys are few.
std::optional<std::int64_t> firstTopLevelItemByTitle(const json::object& document) {
  const json::value* items = findMember(document, doc::kItems);
  if (items == nullptr || !items->is_array()) return std::nullopt;
  std::optional<std::int64_t> best;
  std::u16string bestKey;
  for (const json::value& element : items->get_array()) {
    if (!element.is_object()) continue;
    const json::object& item = element.get_object();
    const std::optional<std::int64_t> id = lenientIdOf(item);
    if (!id || *id == doc::kBinItemId) continue;
    const json::value* title = findMember(item, doc::kTitle);
    std::u16string key =
        utils::toUtf16(utils::toLowerText(title != nullptr && title->is_string() ? title->get_string() : ""));
    // Strictly smaller: the first of equal titles stays, as a stable sort keeps it.
    if (!best || key < bestKey) {
      best = *id;
      bestKey = std::move(key);
    }
  }
  return best;
}

json::object copyWithoutTransientKeys(const json::object& document) {
  json::object copy(document);
  stripTransientKeys(copy);
  return copy;
}

namespace {

// Growable text on secret pages, written from `offset` on; what it held is
// wiped when it grows and when it is released. A listener hears of each
// finished piece.
class PagedText {
 public:
  PagedText(std::size_t offset, std::size_t expected, SaveTextListener* listener, std::size_t step)
      : pages_(offset + expected), size_(offset), listener_(listener), step_(step) {
    if (listener_ && step_ > 0) nextReport_ = step_;
  }
  // Given up half-way (an exception): the listener lets go of the pages first.
  ~PagedText() {
    if (listener_ && pages_.data() != nullptr) listener_->moving();
  }
  PagedText(const PagedText&) = delete;
  PagedText& operator=(const PagedText&) = delete;

  void push_back(char c) {
    if (size_ == pages_.size()) grow(1);
    pages_.data()[size_++] = static_cast<std::uint8_t>(c);
    if (size_ >= nextReport_) report();
  }
  void append(const char* text, std::size_t n) {
    if (pages_.size() - size_ < n) grow(n);
    std::memcpy(pages_.data() + size_, text, n);
    size_ += n;
    if (size_ >= nextReport_) report();
  }
  PagedText& operator+=(std::string_view text) {
    append(text.data(), text.size());
    return *this;
  }
  std::size_t size() const noexcept { return size_; }
  // No more pieces; a move is still told, for the pieces already reported.
  void stopReporting() noexcept { nextReport_ = SIZE_MAX; }
  SecretPageBuffer release() && {
    pages_.truncate(size_);
    return std::move(pages_);
  }

 private:
  void report() {
    const std::size_t end = size_ / step_ * step_;
    listener_->written(pages_.data(), end);
    nextReport_ = end + step_;
  }
  void grow(std::size_t more) {
    if (listener_) listener_->moving();
    SecretPageBuffer bigger(std::max(pages_.size() + pages_.size() / 2, size_ + more));
    std::memcpy(bigger.data(), pages_.data(), size_);
    pages_ = std::move(bigger);
  }

  SecretPageBuffer pages_;
  std::size_t size_;
  SaveTextListener* listener_;
  std::size_t step_;
  std::size_t nextReport_ = SIZE_MAX;
};

template <class Out>
void appendCleanObject(Out& out, const json::object& object);

// Same text as Boost.JSON's serializer: UTF-8 kept, only quotes, backslashes
// and control characters escaped.
template <class Out>
void appendString(Out& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + runStart, i - runStart);
    runStart = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(text.data() + runStart, text.size() - runStart);
  out.push_back('"');
}

template <class Out, typename Int>
void appendInteger(Out& out, Int value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

template <class Out>
void appendVerbatim(Out& out, const json::value& value) {
  switch (value.kind()) {
    case json::kind::null:
      out += "null";
      return;
    case json::kind::bool_:
      out += value.get_bool() ? "true" : "false";
      return;
    case json::kind::int64:
      appendInteger(out, value.get_int64());
      return;
    case json::kind::uint64:
      appendInteger(out, value.get_uint64());
      return;
    case json::kind::string:
      // Checked when packed; written as it was read.
      if (utils::isPackedJson(value))
        out += utils::packedJsonText(value);
      else
        appendString(out, value.get_string());
      return;
    case json::kind::double_:
    case json::kind::array:
    case json::kind::object:
      out += json::serialize(value);
      return;
  }
}

// Maps inside a list are cleaned; a list inside a list is written as it is.
template <class Out>
void appendCleanArray(Out& out, const json::array& array) {
  out.push_back('[');
  bool first = true;
  for (const json::value& element : array) {
    if (!first) out.push_back(',');
    first = false;
    if (element.is_object())
      appendCleanObject(out, element.get_object());
    else
      appendVerbatim(out, element);
  }
  out.push_back(']');
}

template <class Out>
void appendCleanMember(Out& out, std::string_view key, const json::value& value) {
  appendString(out, key);
  out.push_back(':');
  if (value.is_object())
    appendCleanObject(out, value.get_object());
  else if (value.is_array())
    appendCleanArray(out, value.get_array());
  else
    appendVerbatim(out, value);
}

template <class Out>
void appendCleanObject(Out& out, const json::object& object) {
  out.push_back('{');
  bool first = true;
  for (const auto& member : object) {
    if (member.key().starts_with('_')) continue;
    if (!first) out.push_back(',');
    first = false;
    appendCleanMember(out, member.key(), member.value());
  }
  out.push_back('}');
}

// Growing a many-megabyte text by doubling costs more than the walk itself.
std::size_t expectedTextSize(std::size_t sizeHint) { return std::max<std::size_t>(sizeHint + sizeHint / 8, 1 << 16); }

}  // namespace

// Written straight from the live document, skipping transient keys as
// stripTransientKeys does, so no second copy of the plaintext is made.
std::string vaultDocumentTextForSave(const json::object& document, std::size_t sizeHint) {
  std::string out;
  out.reserve(expectedTextSize(sizeHint));
  appendCleanObject(out, document);
  return out;
}

SaveText vaultDocumentTextOnSecretPages(const json::object& document, std::size_t sizeHint, std::size_t headroom,
                                        std::size_t tailroom, SaveTextListener* listener, std::size_t step) {
  PagedText out(headroom, expectedTextSize(sizeHint) + tailroom, listener, step);
  appendCleanObject(out, document);
  out.stopReporting();
  const std::size_t textSize = out.size() - headroom;
  // The room after the text is made before the buffer is handed over.
  for (std::size_t i = 0; i < tailroom; ++i) out.push_back('\0');
  return SaveText{std::move(out).release(), headroom, textSize};
}

namespace {
constexpr std::string_view kChildList = "items";
}  // namespace

struct SteppedDocumentText::State {
  // One list of items being written, inside its owner (the root or an item).
  struct Frame {
    std::int64_t ownerId = 0;
    std::size_t ownerMembers = 0;    // transient ones left out
    std::vector<std::string> after;  // the owner's members that follow its list
    std::size_t next = 0;
    const json::object* owner = nullptr;  // found again at each call
    const json::array* list = nullptr;
  };

  State(std::size_t sizeHint, std::size_t textOffset, std::size_t textTailroom, SaveTextListener* listener,
        std::size_t step)
      : out(textOffset, expectedTextSize(sizeHint) + textTailroom, listener, step),
        offset(textOffset),
        tailroom(textTailroom) {}

  static std::size_t keptMembers(const json::object& object) {
    return static_cast<std::size_t>(std::count_if(object.begin(), object.end(), [](const json::key_value_pair& member) {
      return !member.key().starts_with('_');
    }));
  }

  // Writes the owner up to its list of items, entered as a new frame; an
  // owner without one is written whole.
  void open(const json::object& owner) {
    out.push_back('{');
    Frame frame;
    bool first = true;
    for (const auto& member : owner) {
      if (member.key().starts_with('_')) continue;
      ++frame.ownerMembers;
      if (frame.list != nullptr) {
        frame.after.emplace_back(member.key());
        continue;
      }
      if (!first) out.push_back(',');
      first = false;
      if (member.key() == kChildList && member.value().is_array()) {
        appendString(out, member.key());
        out += ":[";
        frame.list = &member.value().get_array();
        continue;
      }
      appendCleanMember(out, member.key(), member.value());
    }
    if (frame.list == nullptr) {
      out.push_back('}');
      return;
    }
    frame.owner = &owner;
    frame.ownerId = idOrZero(owner);
    frames.push_back(std::move(frame));
  }

  // False when the owner lost one of the members that follow its list.
  bool close(const Frame& frame) {
    out.push_back(']');
    for (const std::string& key : frame.after) {
      const json::value* value = findMember(*frame.owner, key);
      if (value == nullptr) return false;
      out.push_back(',');
      appendCleanMember(out, key, *value);
    }
    out.push_back('}');
    return true;
  }

  // Every frame's owner and list found again from the root, by position and id.
  bool refind(const json::object& document) {
    const json::object* owner = &document;
    for (std::size_t level = 0; level < frames.size(); ++level) {
      Frame& frame = frames[level];
      if (level > 0) {
        const Frame& outer = frames[level - 1];
        if (outer.next == 0 || outer.next > outer.list->size()) return false;
        const json::value& entered = (*outer.list)[outer.next - 1];
        if (!entered.is_object()) return false;
        owner = &entered.get_object();
      }
      const json::value* list = findMember(*owner, kChildList);
      if (list == nullptr || !list->is_array() || idOrZero(*owner) != frame.ownerId ||
          keptMembers(*owner) != frame.ownerMembers)
        return false;
      frame.owner = owner;
      frame.list = &list->get_array();
      if (frame.next > frame.list->size()) return false;
    }
    return true;
  }

  PagedText out;
  std::size_t offset;
  std::size_t tailroom;
  std::vector<Frame> frames;
  bool started = false;
  bool finished = false;
};

SteppedDocumentText::SteppedDocumentText(std::size_t sizeHint, std::size_t offset, std::size_t tailroom,
                                         SaveTextListener* listener, std::size_t step)
    : state_(std::make_unique<State>(sizeHint, offset, tailroom, listener, step)) {}

SteppedDocumentText::~SteppedDocumentText() = default;

SteppedDocumentText::Progress SteppedDocumentText::advance(const json::object& document,
                                                           std::chrono::steady_clock::time_point deadline) {
  State& s = *state_;
  if (s.finished) return Progress::done;
  if (!s.started) {
    s.started = true;
    s.open(document);
  } else if (!s.refind(document)) {
    return Progress::lost;
  }
  bool wroteOne = false;
  while (!s.frames.empty()) {
    State::Frame& frame = s.frames.back();
    if (frame.next < frame.list->size()) {
      if (wroteOne && std::chrono::steady_clock::now() >= deadline) return Progress::more;
      const json::value& element = (*frame.list)[frame.next];
      if (frame.next > 0) s.out.push_back(',');
      ++frame.next;
      // May enter a new frame: `frame` is not used after this.
      if (element.is_object())
        s.open(element.get_object());
      else
        appendVerbatim(s.out, element);
      wroteOne = true;
      continue;
    }
    if (!s.close(frame)) return Progress::lost;
    s.frames.pop_back();
  }
  s.out.stopReporting();
  for (std::size_t i = 0; i < s.tailroom; ++i) s.out.push_back('\0');
  s.finished = true;
  return Progress::done;
}

SaveText SteppedDocumentText::release() && {
  State& s = *state_;
  const std::size_t textSize = s.out.size() - s.offset - s.tailroom;
  return SaveText{std::move(s.out).release(), s.offset, textSize};
}

namespace {

// Iterative so a deep tree cannot exhaust the stack.
template <typename Array, typename Object>
Object* findItem(Array& top, std::int64_t id) {
  std::vector<std::pair<Array*, std::size_t>> stack{{&top, 0}};
  while (!stack.empty()) {
    auto& [array, index] = stack.back();
    if (index >= array->size()) {
      stack.pop_back();
      continue;
    }
    auto& item = requireObject((*array)[index++], "items element");
    if (const auto* v = item.if_contains(doc::kId); v && idEquals(*v, id)) return &item;
    if (auto* children = item.if_contains(doc::kItems); children && !children->is_null())
      stack.emplace_back(&requireArray(*children, doc::kItems), 0);
  }
  return nullptr;
}

}  // namespace

json::object* findItemById(json::array& items, std::int64_t id) {
  return findItem<json::array, json::object>(items, id);
}

const json::object* findItemById(const json::array& items, std::int64_t id) {
  return findItem<const json::array, const json::object>(items, id);
}

void collectDocumentAttachmentNames(const json::array& items, std::unordered_set<std::string>& names) {
  for (const json::value& value : items) {
    if (!value.is_object()) continue;
    const json::object& item = value.get_object();
    if (const json::value* files = findMember(item, doc::kFiles); files && files->is_array())
      for (const json::value& entry : files->get_array())
        if (entry.is_object())
          if (const json::value* name = findMember(entry.get_object(), doc::kName); name && name->is_string())
            names.insert(utils::trimText(name->get_string()));
    if (const json::value* children = findMember(item, doc::kItems); children && children->is_array())
      collectDocumentAttachmentNames(children->get_array(), names);
  }
}

}  // namespace ostrel
