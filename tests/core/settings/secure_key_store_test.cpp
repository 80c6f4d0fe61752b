/*
 * Checks the secure key store handle against a fake whose failures can be switched on. The rule
 * behind most cases is that a missing entry gives an empty result, while a store that can't be
 * reached or refuses a change raises KeyStoreError. Handles share the store they are bound to, and
 * one bound to nothing acts like an unavailable store.
 */
#include "core/settings/secure_key_store.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_secure_key_store.h"

namespace ostrel {
namespace {

class SecureKeyStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::FakeSecureKeyStore> fake = std::make_shared<platform::FakeSecureKeyStore>();
  SecureKeyStore store{fake};
};

TEST_F(SecureKeyStoreTest, ReadsWhatWasWrittenAndNothingForAMissingKey) {
  store.write("vault_password_a", "pw a");
  auto value = store.read("vault_password_a");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(secretText(*value), "pw a");
  EXPECT_FALSE(store.read("vault_password_b").has_value());
  EXPECT_EQ(store.readText("vault_password_a"), "pw a");
}

TEST_F(SecureKeyStoreTest, WriteReplacesAndRemoveOfMissingKeyIsNoFailure) {
  store.write("k", "one");
  store.write("k", "two");
  EXPECT_EQ(store.readText("k"), "two");
  store.remove("k");
  // The second removal finds nothing and must still succeed, so callers need not look first.
  store.remove("k");
  EXPECT_FALSE(store.readText("k").has_value());
}

TEST_F(SecureKeyStoreTest, UnavailableStoreIsAnErrorNeverAnAbsentEntry) {
  fake->seed("k", "secret");
  fake->setUnavailable(true);
  EXPECT_THROW(store.read("k"), KeyStoreError);
  // This key was never stored, yet the answer must be an error: while the store is down, nobody
  // can know that it is absent.
  EXPECT_THROW(store.readText("missing"), KeyStoreError);
  // lookup reports the state in its result, where read and readText throw.
  EXPECT_TRUE(store.lookup("k").isUnavailable());
  EXPECT_THROW(store.write("k", "v"), KeyStoreError);
  EXPECT_THROW(store.remove("k"), KeyStoreError);
  EXPECT_THROW(store.deleteAll(), KeyStoreError);
  try {
    store.read("k");
  } catch (const KeyStoreError& e) {
    // The message may end up in a log, so it must not carry the stored value.
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
  }
}

TEST_F(SecureKeyStoreTest, RefusedChangesRaise) {
  fake->setFailWrites(true);
  EXPECT_THROW(store.write("k", "v"), KeyStoreError);
  fake->setFailWrites(false);
  store.write("k", "v");
  fake->setFailRemoves(true);
  EXPECT_THROW(store.remove("k"), KeyStoreError);
  // A refused removal leaves the entry in place, which is why the caller has to hear of it.
  EXPECT_EQ(fake->valueOf("k"), "v");
}

TEST_F(SecureKeyStoreTest, DeleteAllRemovesEveryEntry) {
  store.write("a", "1");
  store.write("b", "2");
  store.deleteAll();
  EXPECT_TRUE(fake->entries().empty());
}

TEST(SecureKeyStoreBindingTest, UnboundStoreFailsClosed) {
  SecureKeyStore unbound;
  EXPECT_FALSE(unbound.isBound());
  EXPECT_THROW(unbound.read("k"), KeyStoreError);
  EXPECT_TRUE(unbound.lookup("k").isUnavailable());
  EXPECT_THROW(unbound.write("k", "v"), KeyStoreError);
  EXPECT_FALSE(unbound.keepsEntriesAfterExit());
}

TEST(SecureKeyStoreBindingTest, CopiesOfAHandleReachTheSameStore) {
  auto fake = std::make_shared<platform::FakeSecureKeyStore>();
  const SecureKeyStore handle(fake);
  const SecureKeyStore copy = handle;
  copy.write("k", "v");
  EXPECT_EQ(fake->valueOf("k"), "v");
  EXPECT_EQ(handle.readText("k"), "v");
}

TEST(KeyStoreReadTest, MovedFromReadHoldsNoValue) {
  auto first = platform::KeyStoreRead::found("short");
  auto second = std::move(first);
  EXPECT_EQ(second.value(), "short");
  // A moved-from std::string is merely in a valid, unspecified state, and a text as short as
  // "short" is usually kept inside the object and copied. The emptiness must therefore come from
  // KeyStoreRead's own move.
  EXPECT_TRUE(first.value().empty());  // NOLINT(bugprone-use-after-move): checks the wipe
}

}  // namespace
}  // namespace ostrel
