#include "core/vault/document_arena.h"

#include <gtest/gtest.h>

#include <string>

#include "core/crypto/secret_pages.h"

namespace ostrel {
namespace {

namespace json = boost::json;

// A document text of about `bytes` bytes, as a vault's items list.
std::string documentText(std::size_t bytes) {
  std::string text = R"({"items":[)";
  for (int i = 0; text.size() < bytes; ++i)
    text += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + R"(,"title":"Item )" + std::to_string(i) +
            R"(","tags":["a","b"],"notes":")" + std::string(200, 'x') + R"("})";
  return text + "]}";
}

struct ArenaCase {
  std::size_t textBytes;
  Prefault prefault;
  bool mappedAhead;
};

// Mapped ahead only when asked for and worth a helper; either way the parse
// gives the same document and a realistic one stays in the first block.
TEST(DocumentArena, AskedToPrefaultALargeDocumentItMapsTheFirstBlockAheadAndTheParseFillsIt) {
  const ArenaCase cases[] = {
      {5 << 20, Prefault::yes, true},
      {5 << 20, Prefault::no, false},
      {100 << 10, Prefault::yes, false},
  };
  for (const ArenaCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.textBytes << " bytes, prefault " << (c.prefault == Prefault::yes));
    const std::string text = documentText(c.textBytes);
    const DocumentArena* arena = nullptr;
    json::storage_ptr storage = makeDocumentStorage(text.size(), &arena, c.prefault);
    ASSERT_NE(arena, nullptr);
    const std::size_t firstBlock = secretPagesSize(2 * text.size());
    EXPECT_EQ(arena->bytesReserved(), c.mappedAhead ? firstBlock : 0u);
    EXPECT_EQ(arena->bytesAllocated(), 0u);
    const json::value parsed = json::parse(text, storage);
    EXPECT_EQ(json::serialize(parsed), text);
    EXPECT_EQ(arena->bytesReserved(), firstBlock);
    EXPECT_GT(arena->bytesAllocated(), text.size());
  }
}

}  // namespace
}  // namespace ostrel
