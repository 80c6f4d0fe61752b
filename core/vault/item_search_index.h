#pragma once

// What the main list's search looks at in each item of a vault (the texts
// utils::anySearchableText visits with the tree search's keys), upper-cased
// and laid end to end in one buffer, a run per item. A search then scans a
// few hundred bytes per item instead of walking its whole tree of maps and
// lists. Texts repeated within an item (history keeps old and new values)
// are held once.
//
// The owner keeps it in step with the document: a changed item is forgotten
// and its run made again when next searched. The runs hold secrets (hidden
// values are searched): the buffer is wiped when it grows, shrinks or goes.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/utils/json_access.h"

namespace ostrel {

class ItemSearchIndex {
 public:
  ItemSearchIndex() = default;
  ItemSearchIndex(const ItemSearchIndex&) = delete;
  ItemSearchIndex& operator=(const ItemSearchIndex&) = delete;
  ~ItemSearchIndex() { clear(); }

  // Makes the runs of every item of the tree (any depth) at once, in a
  // buffer sized from `documentTextBytes` (the document's text) so that it
  // seldom grows by copying.
  void build(const json::array& items, std::size_t documentTextBytes = 0);
  // Forgets every run; later searches make them again.
  void clear() noexcept;
  // Trades contents with `other`: an index built apart (on a worker, over a
  // document read there) takes the place of this one in one step.
  void swap(ItemSearchIndex& other) noexcept;
  // The item with this id changed or went.
  void forget(std::int64_t id) noexcept;
  // The item may change where this index cannot see it (a live view handed
  // out): it is searched in its tree until the next clear().
  void bypass(std::int64_t id);

  // Whether the searchable texts of the item (stored under this id) hold
  // `upperText`: the search text upper-cased as utils::toUpperText does,
  // not empty, without NUL. Makes the run when missing; none for a bypassed
  // item.
  std::optional<bool> contains(std::int64_t id, const json::object& item, std::string_view upperText);

  // Counts every change the index was told of (clear, forget, bypass), so
  // other indexes over the items know when to make themselves again.
  std::uint64_t revision() const noexcept { return revision_; }
  // Some item is handed out live and may change unseen.
  bool hasBypassed() const noexcept { return !bypassed_.empty(); }
  const std::unordered_set<std::int64_t>& bypassedIds() const noexcept { return bypassed_; }

  // Bytes of live runs, and of the buffer (live, forgotten and free).
  std::size_t bytesHeld() const noexcept { return size_ - deadBytes_; }
  std::size_t bytesReserved() const noexcept { return capacity_; }

 private:
  struct Run {
    std::size_t offset;
    std::size_t size;
  };
  const Run& add(std::int64_t id, const json::object& item);
  // Adds the runs of these items; an error is kept in failed_ for the
  // thread that waits on this one.
  void addAll(std::span<const std::pair<std::int64_t, const json::object*>> items, std::size_t textBytes) noexcept;
  void append(std::string_view bytes);
  // Moves the text into a buffer of `capacity` bytes, keeping only live runs when `compact`.
  void reallocate(std::size_t capacity, bool compact);

  std::unique_ptr<char[]> text_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t deadBytes_ = 0;
  std::unordered_map<std::int64_t, Run> runs_;
  std::unordered_set<std::int64_t> bypassed_;
  // Texts of the item being added, by content: open addressing, emptied in
  // one step per item (a slot of an older round counts as free).
  class SeenTexts {
   public:
    void startItem() noexcept;
    // False when an equal text was inserted for this item already.
    bool insert(std::string_view text);

   private:
    struct Slot {
      std::string_view text;
      std::uint32_t round = 0;
    };
    void grow();
    std::vector<Slot> slots_ = std::vector<Slot>(256);
    std::uint32_t round_ = 0;
    std::size_t used_ = 0;
  };
  SeenTexts seen_;
  std::exception_ptr failed_;
  std::uint64_t revision_ = 0;
};

}  // namespace ostrel
