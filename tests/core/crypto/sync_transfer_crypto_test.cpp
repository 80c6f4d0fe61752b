/*
 * Checks that a payload sealed under the transfer magic opens with the same key, and that input
 * which cannot be opened yields an empty optional instead of an exception.
 */
#include "core/crypto/sync_transfer_crypto.h"

#include <gtest/gtest.h>

#include "core/crypto/encryption.h"

namespace ostrel {
namespace {

class SyncTransferPayloadTest : public ::testing::Test {
 protected:
  SecureBytes key = generateRandomSecureBytes(32);
  Bytes plain = {'{', '}', 0, 255};
  Bytes container() const { return sealOstrelVaultAesGcm(kSyncTransferMagicV1, plain, key); }
};

TEST_F(SyncTransferPayloadTest, OpensAContainerUnderTheTransferKey) {
  const Bytes sealed = container();
  // The container adds 8 bytes of magic, a 12-byte nonce and a 16-byte tag: 4 + 36 = 40 here.
  ASSERT_EQ(sealed.size(), plain.size() + 36);
  const auto opened = decryptSerializedVaultPayload(sealed, key);
  ASSERT_TRUE(opened);
  EXPECT_EQ(Bytes(opened->data(), opened->data() + opened->size()), plain);

  const Bytes empty = sealOstrelVaultAesGcm(kSyncTransferMagicV1, {}, key);
  // An empty payload still gives an engaged optional, of size 0, so callers can tell it from
  // failure.
  ASSERT_TRUE(decryptSerializedVaultPayload(empty, key));
  EXPECT_EQ(decryptSerializedVaultPayload(empty, key)->size(), 0u);
}

TEST_F(SyncTransferPayloadTest, AnythingThatDoesNotOpenGivesNone) {
  Bytes flipped = container();
  flipped.back() ^= 1;
  Bytes wrongMagic = container();
  wrongMagic[7] = '2';
  Bytes shortContainer = container();
  // Thirty bytes are fewer than the 36 that even an empty payload takes.
  shortContainer.resize(30);
  // The older unauthenticated form (16-byte IV, AES-256-CBC) is refused from peers.
  const Bytes iv(16, 7);
  Bytes cbc = iv;
  const Bytes cbcBody = encryptBytesWithPadding(plain, key, iv);
  cbc.insert(cbc.end(), cbcBody.begin(), cbcBody.end());

  for (const Bytes& payload : {flipped, wrongMagic, shortContainer, cbc, Bytes{}, Bytes(8, 'x')})
    EXPECT_FALSE(decryptSerializedVaultPayload(payload, key));
  EXPECT_FALSE(decryptSerializedVaultPayload(container(), generateRandomSecureBytes(32)));
  EXPECT_FALSE(decryptSerializedVaultPayload(container(), Bytes(16, 1)));
}

}  // namespace
}  // namespace ostrel
