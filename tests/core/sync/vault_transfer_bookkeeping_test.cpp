/*
 * Checks the bookkeeping around a vault transfer. Chunks arrive in some order and are joined by
 * index once the last one has fixed the total and no gap is left; a refused chunk must leave the
 * collected ones as they were. A prepared copy is sealed for one peer and opened again with that
 * peer's private key. The completion batch tracks which directions of each exchange are still
 * outstanding and hands out the finished vault ids once none is open.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/crypto/encryption.h"
#include "core/crypto/sync_transfer_crypto.h"
#include "core/sync/device_identity.h"
#include "core/sync/peer_envelope.h"
#include "core/sync/vault_chunk_reassembler.h"
#include "core/sync/vault_sync_completion_batch.h"

namespace ostrel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

Bytes bytes(std::initializer_list<std::uint8_t> b) { return Bytes(b); }

TEST(VaultChunkReassemblerTest, ChunksInAnyOrderAssembleInIndexOrder) {
  VaultChunkReassembler r;
  // The last chunk has index 2, which fixes the total at 3. With index 0 also present, only 1 is
  // missing.
  r.addChunk(bytes({5, 6}), 2, true);
  r.addChunk(bytes({1}), 0, false);
  EXPECT_FALSE(r.isComplete());
  EXPECT_THAT(r.missingChunks(), ElementsAre(1));
  r.addChunk(bytes({3, 4}), 1, false);
  EXPECT_TRUE(r.isComplete());
  EXPECT_EQ(r.assemble(), bytes({1, 3, 4, 5, 6}));

  VaultChunkReassembler single;
  // An empty chunk still counts: as last chunk at index 0 it makes a complete transfer of zero
  // bytes.
  single.addChunk({}, 0, true);
  EXPECT_TRUE(single.isComplete());
  EXPECT_TRUE(single.assemble().empty());
}

TEST(VaultChunkReassemblerTest, GapsLeaveTheTransferIncomplete) {
  VaultChunkReassembler r;
  r.addChunk(bytes({1}), 0, false);
  r.addChunk(bytes({1}), 3, false);
  EXPECT_FALSE(r.isComplete());
  EXPECT_THAT(r.missingChunks(), IsEmpty());  // no total yet
  try {
    r.assemble();
    ADD_FAILURE() << "assembled without a last chunk";
  } catch (const TransferIncompleteError& e) {
    // With no last chunk the total is unknown, so it prints as "?" and the list of missing chunks
    // is empty, which leaves two blanks in a row.
    EXPECT_STREQ(e.what(), "Vault transfer incomplete: missing chunk(s)  of ?");
  }
  // Index 5 as last makes the total 6. Chunks 0, 3 and 5 are there, so 1, 2 and 4 are reported.
  r.addChunk(bytes({1}), 5, true);
  EXPECT_THAT(r.missingChunks(), ElementsAre(1, 2, 4));
  try {
    r.assemble();
    ADD_FAILURE() << "assembled with gaps";
  } catch (const TransferIncompleteError& e) {
    EXPECT_STREQ(e.what(), "Vault transfer incomplete: missing chunk(s) 1, 2, 4 of 6");
  }
}

TEST(VaultChunkReassemblerTest, BadIndexesDuplicatesAndOversizedChunksAreRefused) {
  struct Case {
    const char* name;
    std::int64_t index;
    bool isLast;
    std::size_t size;
  };
  // Against a transfer holding chunks 0 and 2, the last one being 4.
  const std::vector<Case> cases = {
      {"negative", -1, false, 1},
      {"past the cap", kMaxVaultTransferChunks, false, 1},
      {"past the last", 5, false, 1},
      {"duplicate", 2, false, 1},
      {"duplicate last", 4, true, 1},
      {"second last", 3, true, 1},
      {"oversized chunk", 1, false, kMaxVaultTransferChunkBytes + 1},
  };
  for (const Case& c : cases) {
    // A new reassembler for each case keeps one refusal from influencing the next.
    VaultChunkReassembler r;
    r.addChunk(bytes({0}), 0, false);
    r.addChunk(bytes({2}), 2, false);
    r.addChunk(bytes({4}), 4, true);
    EXPECT_THROW(r.addChunk(Bytes(c.size, 9), c.index, c.isLast), ChunkRefusedError) << c.name;
    // Nothing changed: the honest chunks still complete it.
    r.addChunk(bytes({1}), 1, false);
    r.addChunk(bytes({3}), 3, false);
    EXPECT_EQ(r.assemble(), bytes({0, 1, 2, 3, 4})) << c.name;
  }
  // A last chunk below one already received.
  VaultChunkReassembler r;
  r.addChunk(bytes({7}), 7, false);
  // A last chunk at 3 would mean a total of 4, which contradicts the chunk already held at 7. The
  // refusal must also leave the total unset.
  EXPECT_THROW(r.addChunk(bytes({1}), 3, true), ChunkRefusedError);
  EXPECT_FALSE(r.totalChunks());
}

TEST(VaultChunkReassemblerTest, ThePreparedCopyIsSealedForThePeerOnly) {
  const DeviceIdentity peer = DeviceIdentity::generate("Peer", 1'700'000'000'000);
  PreparedVaultData prepared{"{\"files\":[]}", generateRandomSecureBytes(32), {}, {}};
  // The payload is encrypted with a temporary key, and that key is wrapped for the X25519 key in
  // the peer's certificate. Opening therefore takes two steps: unwrap the key with the private
  // half, then decrypt the payload.
  const auto sealed = sealPreparedVaultForPeer(prepared, *certificateX25519Key(peer.certificate));
  ASSERT_TRUE(sealed);
  const auto key = unwrapKeyFromPeer(sealed->encryptedTempPassword, peer.x25519Private);
  ASSERT_TRUE(key);
  const auto plain = decryptSerializedVaultPayload(sealed->sealed, *key);
  ASSERT_TRUE(plain);
  EXPECT_EQ(secretText(*plain), prepared.serialized);
}

TEST(VaultSyncCompletionBatchTest, ReportsTheBatchOnceEveryExchangeSettled) {
  VaultSyncCompletionBatch batch;
  // The flags say what is awaited, first the inbound copy, then the outbound acknowledgement. "a"
  // waits for both, "b" for the acknowledgement alone, so one mark settles "b" while "a" needs
  // two.
  batch.begin("a", true, true);
  batch.begin("b", false, true);
  EXPECT_TRUE(batch.isOpen("a"));
  batch.markOutboundAcked("b");
  EXPECT_THAT(batch.finishedVaultIds(), ElementsAre("b"));
  EXPECT_THAT(batch.takeReadyIfIdle(), IsEmpty());  // "a" still open
  batch.markInboundApplied("a");
  EXPECT_TRUE(batch.isOpen("a"));
  batch.markOutboundAcked("a");
  EXPECT_FALSE(batch.hasOpenExchanges());
  // "b" comes first because it settled first, although "a" was begun earlier. Taking the ids
  // empties the batch, so the next call gives nothing.
  EXPECT_THAT(batch.takeReadyIfIdle(), ElementsAre("b", "a"));
  EXPECT_THAT(batch.takeReadyIfIdle(), IsEmpty());
}

TEST(VaultSyncCompletionBatchTest, ExchangesMoveBetweenTheirStates) {
  VaultSyncCompletionBatch batch;
  batch.begin("a", false, false);  // nothing expected: settled at once
  EXPECT_FALSE(batch.isOpen("a"));
  EXPECT_THAT(batch.finishedVaultIds(), ElementsAre("a"));
  // Beginning an id again takes it off the finished list until it settles once more.
  batch.begin("a", true, false);  // reopened
  EXPECT_TRUE(batch.isOpen("a"));
  EXPECT_THAT(batch.finishedVaultIds(), IsEmpty());
  batch.markOutboundAcked("none");  // no exchange: nothing happens
  // An abandoned exchange is no longer open but isn't reported as finished either.
  batch.abandon("a");
  EXPECT_FALSE(batch.hasOpenExchanges());
  EXPECT_THAT(batch.takeReadyIfIdle(), IsEmpty());
  batch.begin("b", false, true);
  batch.begin("c", false, false);
  // One exchange is open and one finished at this point, and clear() must drop both kinds.
  batch.clear();
  EXPECT_FALSE(batch.hasOpenExchanges());
  EXPECT_THAT(batch.finishedVaultIds(), IsEmpty());
}

}  // namespace
}  // namespace ostrel
