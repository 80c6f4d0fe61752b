#pragma once

// Memory for a decoded vault document: large blocks handed out in order and
// released together, wiped before they go back to the system. A whole
// document thus costs far less than one heap allocation per value, and no
// decrypted text is left behind in freed memory when the vault closes.
// Values removed while the document lives are not reused; the space returns
// when the document is replaced (next open or reload) or the vault closes.

#include <boost/json.hpp>

#include <cstddef>
#include <vector>

namespace ostrel {

class DocumentArena : public boost::json::memory_resource {
 public:
  DocumentArena() = default;
  DocumentArena(const DocumentArena&) = delete;
  DocumentArena& operator=(const DocumentArena&) = delete;
  ~DocumentArena() override;

  std::size_t bytesReserved() const noexcept { return reserved_; }

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const boost::json::memory_resource& other) const noexcept override { return this == &other; }

  struct Block {
    std::byte* data;
    std::size_t size;
  };
  std::vector<Block> blocks_;
  std::byte* cursor_ = nullptr;
  std::size_t left_ = 0;
  std::size_t reserved_ = 0;
};

// A storage pointer owning a fresh arena.
boost::json::storage_ptr makeDocumentStorage();

}  // namespace ostrel
