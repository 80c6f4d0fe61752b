#pragma once

// Memory for a decoded vault document: large blocks handed out in order and
// released together, wiped before they go back to the system. A whole
// document thus costs far less than one heap allocation per value, and no
// decrypted text is left behind in freed memory when the vault closes.
// Values removed while the document lives are not reused; the space returns
// when the document is replaced (next open or reload) or the vault closes.
// Copies handed out of the document (listings, item copies) never come from
// here, so reading does not grow it.

#include <boost/json.hpp>

#include <cstddef>
#include <optional>
#include <vector>

#include "core/crypto/secret_pages.h"

namespace ostrel {

class DocumentArena : public boost::json::memory_resource {
 public:
  // `expectedBytes`: the size the first block is made for (a parse of n bytes
  // of text); later blocks grow with what is already reserved.
  explicit DocumentArena(std::size_t expectedBytes = 0) noexcept : nextBlock_(expectedBytes) {}
  DocumentArena(const DocumentArena&) = delete;
  DocumentArena& operator=(const DocumentArena&) = delete;
  ~DocumentArena() override;

  // Maps the first block now and has helpers fault in the part a parse of
  // the expected text fills, while the caller goes on (deriving the key,
  // reading, decrypting).
  void prefaultFirstBlock();

  // Bytes mapped for blocks, and bytes handed out of them.
  std::size_t bytesReserved() const noexcept { return reserved_; }
  std::size_t bytesAllocated() const noexcept { return allocated_; }

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void mapBlock(std::size_t wanted);
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const boost::json::memory_resource& other) const noexcept override { return this == &other; }

  struct Block {
    std::byte* data;
    std::size_t size;
    std::size_t used;  // only the written part is wiped, so untouched pages are never faulted in
  };
  std::vector<Block> blocks_;
  std::byte* cursor_ = nullptr;
  std::size_t left_ = 0;
  std::size_t reserved_ = 0;
  std::size_t allocated_ = 0;
  std::size_t nextBlock_ = 0;
  std::optional<SecretPagesPrefault> prefault_;
};

// A storage pointer owning a fresh arena whose first block suits a document
// parsed from `textBytes` bytes. `arena`, when given, receives the arena; it
// lives as long as any copy of the pointer. With `prefault`, the first block
// is mapped at once and faulted in ahead of the parse.
enum class Prefault : bool { no, yes };
boost::json::storage_ptr makeDocumentStorage(std::size_t textBytes = 0, const DocumentArena** arena = nullptr,
                                             Prefault prefault = Prefault::no);

}  // namespace ostrel
