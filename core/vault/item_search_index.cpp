#include "core/vault/item_search_index.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/crypto/secure_bytes.h"
#include "core/utils/document_maps.h"
#include "core/utils/text.h"
#include "core/vault/vault_document.h"

namespace ostrel {
namespace {

// Between texts, so no match runs from one text into the next: a search
// text never holds it.
constexpr char kSeparator = '\0';
constexpr std::size_t kMinCapacity = std::size_t{64} << 10;
// Runs take about an eighth of a realistic vault's text (texts held once per
// item, no keys, numbers or structure); pages of the room left are never
// touched.
constexpr std::size_t kDocumentBytesPerRunByte = 6;
// Below this many items a second thread costs more than it saves.
constexpr std::size_t kItemsForTwoThreads = 2000;

const utils::SearchKeys& searchKeys() {
  static const utils::SearchKeys keys(utils::treeSearchExcludedKeys());
  return keys;
}

bool isAscii(std::string_view text) noexcept {
  unsigned char any = 0;
  for (const char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// Revisions come from one count for the whole process: the index of a vault
// opened again, or of a copy of its folder (same id), never shows a revision
// that an earlier index showed for other items.
std::uint64_t nextSearchIndexRevision() noexcept {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

}  // namespace

void ItemSearchIndex::build(const json::array& items, std::size_t documentTextBytes) {
  clear();
  std::vector<std::pair<std::int64_t, const json::object*>> all;
  const auto walk = [&all](const auto& self, const json::array& list) -> void {
    for (const json::value& element : list) {
      if (!element.is_object()) continue;
      const json::object& item = element.get_object();
      if (const auto id = lenientIdOf(item)) all.emplace_back(*id, &item);
      if (const json::value* children = findMember(item, doc::kItems); children && children->is_array())
        self(self, children->get_array());
    }
  };
  walk(walk, items);
  // Large vaults are indexed in two halves at once (the document is only
  // read); the second half's runs are then moved behind the first's.
  const std::size_t half = all.size() >= kItemsForTwoThreads ? all.size() / 2 : all.size();
  const std::size_t firstBytes = all.empty() ? 0 : documentTextBytes / all.size() * half;
  ItemSearchIndex second;
  std::thread worker;
  if (half < all.size())
    worker = std::thread([&] {
      second.addAll({all.begin() + static_cast<std::ptrdiff_t>(half), all.end()}, documentTextBytes - firstBytes);
    });
  try {
    addAll({all.begin(), all.begin() + static_cast<std::ptrdiff_t>(half)}, firstBytes);
  } catch (...) {
    if (worker.joinable()) worker.join();
    throw;
  }
  if (!worker.joinable()) return;
  worker.join();
  if (second.failed_) std::rethrow_exception(second.failed_);
  if (capacity_ - size_ < second.size_) reallocate(size_ + second.size_, false);
  const std::size_t shift = size_;
  if (second.size_ > 0) std::memcpy(text_.get() + size_, second.text_.get(), second.size_);
  size_ += second.size_;
  runs_.reserve(runs_.size() + second.runs_.size());
  for (const auto& [id, run] : second.runs_) {
    // An id twice in one vault keeps its last item, as one pass would.
    if (const auto old = runs_.find(id); old != runs_.end()) deadBytes_ += old->second.size;
    runs_[id] = Run{run.offset + shift, run.size};
  }
}

void ItemSearchIndex::addAll(std::span<const std::pair<std::int64_t, const json::object*>> items,
                             std::size_t textBytes) noexcept {
  try {
    if (textBytes > 0) reallocate(std::max(textBytes / kDocumentBytesPerRunByte, kMinCapacity), false);
    runs_.reserve(items.size());
    for (const auto& [id, item] : items) add(id, *item);
  } catch (...) {
    failed_ = std::current_exception();
  }
}

void ItemSearchIndex::clear() noexcept {
  revision_ = nextSearchIndexRevision();
  if (text_) secureWipe(text_.get(), size_);
  text_.reset();
  size_ = capacity_ = deadBytes_ = 0;
  runs_.clear();
  bypassed_.clear();
}

void ItemSearchIndex::swap(ItemSearchIndex& other) noexcept {
  std::swap(text_, other.text_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  std::swap(deadBytes_, other.deadBytes_);
  runs_.swap(other.runs_);
  bypassed_.swap(other.bypassed_);
  std::swap(seen_, other.seen_);
  std::swap(failed_, other.failed_);
  // Both changed for whoever keeps an index over the items.
  revision_ = nextSearchIndexRevision();
  other.revision_ = nextSearchIndexRevision();
}

void ItemSearchIndex::forget(std::int64_t id) noexcept {
  revision_ = nextSearchIndexRevision();
  const auto run = runs_.find(id);
  if (run == runs_.end()) return;
  deadBytes_ += run->second.size;
  runs_.erase(run);
}

void ItemSearchIndex::bypass(std::int64_t id) {
  forget(id);
  bypassed_.insert(id);
}

std::optional<bool> ItemSearchIndex::contains(std::int64_t id, const json::object& item, std::string_view upperText) {
  if (bypassed_.contains(id)) return std::nullopt;
  auto found = runs_.find(id);
  const Run& run = found != runs_.end() ? found->second : add(id, item);
  if (run.size < upperText.size() || upperText.empty()) return run.size >= upperText.size();
  return ::memmem(text_.get() + run.offset, run.size, upperText.data(), upperText.size()) != nullptr;
}

const ItemSearchIndex::Run& ItemSearchIndex::add(std::int64_t id, const json::object& item) {
  forget(id);
  // Forgotten runs are dropped once they are most of the buffer.
  if (deadBytes_ > kMinCapacity && deadBytes_ > size_ / 2) reallocate(std::max(capacity_ / 2, kMinCapacity), true);
  const std::size_t start = size_;
  seen_.startItem();
  utils::anySearchableText(item, searchKeys(), [this](std::string_view text) {
    if (!seen_.insert(text)) return false;
    if (isAscii(text)) {
      // Upper-cased where it lands: no copy of the value elsewhere.
      const std::size_t at = size_;
      append(text);
      for (char* c = text_.get() + at; c != text_.get() + size_; ++c)
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 32);
    } else {
      std::string upper = utils::toUpperText(text);
      append(upper);
      secureWipe(upper.data(), upper.size());
    }
    append(std::string_view(&kSeparator, 1));
    return false;
  });
  return runs_[id] = Run{start, size_ - start};
}

void ItemSearchIndex::SeenTexts::startItem() noexcept {
  used_ = 0;
  if (++round_ != 0) return;
  // After 2^32 items the rounds start again from slots all free.
  for (Slot& slot : slots_) slot.round = 0;
  round_ = 1;
}

bool ItemSearchIndex::SeenTexts::insert(std::string_view text) {
  if ((used_ + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = std::hash<std::string_view>{}(text)&mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.round != round_) {
      slot = {text, round_};
      ++used_;
      return true;
    }
    if (slot.text == text) return false;
  }
}

void ItemSearchIndex::SeenTexts::grow() {
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.size() * 2));
  // The new slots are of round 0, free in every round but 0.
  used_ = 0;
  for (const Slot& slot : old)
    if (slot.round == round_) insert(slot.text);
}

void ItemSearchIndex::append(std::string_view bytes) {
  if (capacity_ - size_ < bytes.size())
    reallocate(std::max({capacity_ * 2, size_ + bytes.size(), kMinCapacity}), false);
  std::memcpy(text_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void ItemSearchIndex::reallocate(std::size_t capacity, bool compact) {
  auto moved = std::make_unique_for_overwrite<char[]>(capacity);
  std::size_t size = size_;
  if (compact) {
    size = 0;
    for (auto& [id, run] : runs_) {
      std::memcpy(moved.get() + size, text_.get() + run.offset, run.size);
      run.offset = size;
      size += run.size;
    }
    deadBytes_ = 0;
  } else if (size_ > 0) {
    std::memcpy(moved.get(), text_.get(), size_);
  }
  if (text_) secureWipe(text_.get(), size_);
  text_ = std::move(moved);
  size_ = size;
  capacity_ = capacity;
}

}  // namespace ostrel
