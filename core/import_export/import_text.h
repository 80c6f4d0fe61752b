#pragma once

// The text of an imported field's label or value: 16 bytes, with texts of up
// to 15 bytes held in place and longer ones in a heap block that copies
// share. Import files make millions of fields; a field of two std::strings
// costs 64 bytes before its first character, and a CSV column's label would
// be copied once per row.
//
// A text is wiped when its last holder lets it go. Along the import this is
// best effort, not a promise: the file's bytes, the CSV readers' cells and
// their copies of the text are wiped too, but the JSON documents of the JSON
// readers, the label maps and the plain strings a reader builds on the way
// (and any buffer a growing string left behind) are freed unwiped.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>

namespace ostrel {

class ImportText;
// A text of another type that views as a std::string_view: literals,
// std::string.
template <class Text>
concept PlainText = std::is_convertible_v<const Text&, std::string_view> && !std::is_same_v<Text, ImportText>;

class ImportText {
 public:
  ImportText() noexcept = default;
  // Implicit, as fields are written `.label = "URL"` or `.value = text`.
  ImportText(std::string_view text) {  // NOLINT(google-explicit-constructor)
    if (text.size() <= kInlineMax) {
      holdInPlace(text);
    } else {
      makeHeap(text, text.size());
    }
  }
  ImportText(const std::string& text) : ImportText(std::string_view(text)) {}  // NOLINT(google-explicit-constructor)
  ImportText(const char* text) : ImportText(std::string_view(text)) {}         // NOLINT(google-explicit-constructor)
  ImportText(const ImportText& other) noexcept : bytes_(other.bytes_) {
    if (Heap* heap = other.heap()) heap->refs.fetch_add(1, std::memory_order_relaxed);
  }
  ImportText(ImportText&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = {}; }
  ImportText& operator=(const ImportText& other) noexcept {
    ImportText copy(other);
    swap(copy);
    return *this;
  }
  ImportText& operator=(ImportText&& other) noexcept {
    if (this != &other) {
      release();
      bytes_ = other.bytes_;
      other.bytes_ = {};
    }
    return *this;
  }
  ImportText& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  ImportText& operator=(const std::string& text) { return *this = std::string_view(text); }
  ImportText& operator=(const char* text) { return *this = std::string_view(text); }
  ~ImportText() {
    release();
    // The zeroed bytes stay written: a short password held in place is
    // wiped too.
    asm volatile("" : : "r"(bytes_.chars) : "memory");
  }

  std::string_view view() const noexcept {
    if (const Heap* heap = this->heap()) return {heap->chars(), heap->size};
    return {bytes_.chars, static_cast<unsigned char>(bytes_.chars[kTag])};
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)
  std::string str() const { return std::string(view()); }
  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return size() == 0; }
  std::size_t find(char c, std::size_t from = 0) const noexcept { return view().find(c, from); }
  std::size_t find(std::string_view part, std::size_t from = 0) const noexcept { return view().find(part, from); }

  // Appends in place while the text is not shared: a value read line by line
  // grows its block by doubling, never copied per line.
  ImportText& append(std::string_view more) {
    Heap* heap = this->heap();
    if (more.empty() || !heap || heap->capacity - heap->size < more.size() ||
        heap->refs.load(std::memory_order_acquire) != 1)
      return appendSlow(more);
    // Past the end: `more` may view this text, never the bytes written here.
    std::memcpy(heap->chars() + heap->size, more.data(), more.size());
    heap->size += more.size();
    return *this;
  }
  ImportText& operator+=(std::string_view more) { return append(more); }
  ImportText& operator+=(char c) { return append(std::string_view(&c, 1)); }
  ImportText& assign(std::string_view text) {
    if (text.size() > kInlineMax || heap()) return assignSlow(text);
    holdInPlace(text);
    return *this;
  }
  void clear() noexcept { release(); }

  void swap(ImportText& other) noexcept { std::swap(bytes_, other.bytes_); }

  // For hash sets of many labels: a short text is hashed and compared as its
  // 16 bytes, without a call. Texts of up to 15 bytes are always held in
  // place with the bytes past their end zero, so equal texts hash equal.
  std::size_t hash() const noexcept {
    if (heap()) return std::hash<std::string_view>{}(view());
    std::uint64_t words[2];
    std::memcpy(words, bytes_.chars, sizeof words);
    return static_cast<std::size_t>(words[0] * 0x9E3779B97F4A7C15u ^ words[1] * 0xC2B2AE3D27D4EB4Fu);
  }
  bool sameText(const ImportText& other) const noexcept {
    if (heap() || other.heap()) return view() == other.view();
    return std::memcmp(bytes_.chars, other.bytes_.chars, sizeof bytes_.chars) == 0;
  }

  friend bool operator==(const ImportText& a, const ImportText& b) noexcept { return a.view() == b.view(); }
  friend auto operator<=>(const ImportText& a, const ImportText& b) noexcept { return a.view() <=> b.view(); }
  // Any other text, a literal included, compares as its view.
  template <PlainText Text>
  friend bool operator==(const ImportText& a, const Text& b) noexcept {
    return a.view() == std::string_view(b);
  }
  template <PlainText Text>
  friend auto operator<=>(const ImportText& a, const Text& b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::string operator+(const ImportText& a, std::string_view b) { return a.str().append(b); }
  friend std::string operator+(std::string_view a, const ImportText& b) { return std::string(a).append(b.view()); }
  friend std::ostream& operator<<(std::ostream& out, const ImportText& text);

 private:
  // Values are secrets: a text is wiped when its last holder lets go.
  struct Heap {
    std::atomic<std::size_t> refs;
    std::size_t capacity;
    std::size_t size;
    char* chars() noexcept { return reinterpret_cast<char*>(this + 1); }
    const char* chars() const noexcept { return reinterpret_cast<const char*>(this + 1); }
  };
  // The last byte: the length of a text held in place, or kHeapTag with the
  // block's address in the first eight bytes.
  static constexpr std::size_t kTag = 15;
  static constexpr std::size_t kInlineMax = 15;
  static constexpr char kHeapTag = static_cast<char>(0x7F);
  struct Bytes {
    alignas(8) char chars[16] = {};
  };

  Heap* heap() const noexcept {
    if (bytes_.chars[kTag] != kHeapTag) return nullptr;
    Heap* heap = nullptr;
    std::memcpy(&heap, bytes_.chars, sizeof heap);
    return heap;
  }
  void release() noexcept {
    if (Heap* heap = this->heap()) releaseHeap(heap);
    bytes_ = {};
  }
  static void releaseHeap(Heap* heap) noexcept;
  // A short text into this one's own bytes, which hold no block. `text` may
  // view them.
  void holdInPlace(std::string_view text) noexcept {
    Bytes held;
    if (!text.empty()) std::memcpy(held.chars, text.data(), text.size());
    held.chars[kTag] = static_cast<char>(text.size());
    bytes_ = held;
  }
  ImportText& assignSlow(std::string_view text);
  ImportText& appendSlow(std::string_view more);
  // A text of `size` bytes with room for `capacity`, its bytes copied from `text`.
  void makeHeap(std::string_view text, std::size_t capacity);

  Bytes bytes_;
};

static_assert(sizeof(ImportText) == 16);

}  // namespace ostrel
