/*
 * Checks how paired extensions are remembered: the list of pairings goes to a JSON file, while
 * each session key goes to the secure key store under a name built from the pairing id. The list
 * is changed in memory, turned into text by serialize() and written by the static writeFile(); a
 * new list object then loads it back. Damaged entries and unreadable keys count as absent, but an
 * unavailable key store raises an error.
 */
#include "core/bridge/extension_pairing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "core/crypto/base64.h"
#include "platform/fake/fake_secure_key_store.h"
#include "tests/core/vault/vault_test_support.h"

namespace ostrel::bridge {
namespace {

PairedExtension pairing(std::string id, std::string extension) {
  return {std::move(id), std::move(extension), "chrome", "Work", "cHVi", 1000, 1000};
}

class ExtensionPairingListTest : public testing::TempDirTest {
 protected:
  std::filesystem::path file() const { return pairingFilePath(dir()); }
  void writeRaw(const std::string& text) {
    // Raw text bypasses writeFile, so the folder has to be created here before the stream can open
    // the file.
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file()) << text;
  }
  std::vector<std::string> loadedIds() {
    // A new list object makes sure that the ids come from the file and not from earlier calls.
    ExtensionPairingList list(file());
    list.load();
    std::vector<std::string> ids;
    for (const PairedExtension& p : list.pairings()) ids.push_back(p.pairingId);
    return ids;
  }
};

TEST_F(ExtensionPairingListTest, PairingAnExtensionAgainReplacesItsPairingInPlaceOfNone) {
  ExtensionPairingList list(file());
  list.load();
  list.add(pairing("p1", "ext-a"));
  list.add(pairing("p2", "ext-b"));
  // One extension has at most one pairing: add() removes the old one and returns it, so the caller
  // learns which pairing id is no longer in use. The new pairing goes to the end, which leaves p2
  // before p3.
  const std::vector<PairedExtension> replaced = list.add(pairing("p3", "ext-a"));
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].pairingId, "p1");
  ASSERT_EQ(list.pairings().size(), 2u);
  EXPECT_EQ(list.pairings()[0].pairingId, "p2");
  EXPECT_EQ(list.byExtensionId("ext-a")->pairingId, "p3");
}

TEST_F(ExtensionPairingListTest, WritesAndReadsTheFileInStoreOrder) {
  ExtensionPairingList list(file());
  list.load();
  list.add(pairing("p1", "a"));
  list.add(pairing("p2", "b"));
  EXPECT_TRUE(list.rename("p2", "Home"));
  EXPECT_TRUE(list.touch("p1", 5000));
  ExtensionPairingList::writeFile(file(), list.serialize());
  // The mask leaves only the nine permission bits, and these must be exactly read and write for
  // the owner, with nothing for the group or others.
  EXPECT_EQ(std::filesystem::status(file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  ExtensionPairingList again(file());
  again.load();
  EXPECT_EQ(again.pairings(), list.pairings());
  EXPECT_EQ(again.byPairingId("p2")->label, "Home");
  EXPECT_EQ(again.byPairingId("p1")->lastSeenAtMs, 5000);
  EXPECT_TRUE(list.serialize().starts_with(R"([{"pairingId":"p1","extensionId":"a","browser":"chrome","label")"))
      << list.serialize();
}

TEST_F(ExtensionPairingListTest, UnknownIdsChangeNothing) {
  ExtensionPairingList list(file());
  list.add(pairing("p1", "a"));
  EXPECT_FALSE(list.rename("nope", "x"));
  EXPECT_FALSE(list.touch("nope", 1));
  // Each call reports an unknown id by returning false, and none of them adds an entry for it.
  EXPECT_FALSE(list.remove("nope"));
  EXPECT_EQ(list.pairings().size(), 1u);
}

TEST_F(ExtensionPairingListTest, DamagedFilesLoadWhatCanBeRead) {
  const std::string good1 = toJsonText(pairing("p1", "a").toJson());
  const std::string good2 = toJsonText(pairing("p2", "b").toJson());
  json::object third = pairing("p3", "c").toJson();
  // The rest of this pairing is intact, so its missing time alone must make the loader drop it.
  third.erase("lastSeenAtMs");
  struct Case {
    std::string text;
    std::vector<std::string> ids;
  };
  // In the first case p3 is dropped for its missing field and the second p1 as a duplicate, which
  // leaves p1 and p2. A top-level object or text that is not JSON gives an empty list and no
  // exception.
  const Case cases[] = {
      {"[" + good1 + "," + good2 + "," + toJsonText(third) + "," + good1 + "]", {"p1", "p2"}},
      {"[1,\"x\"," + good2 + "]", {"p2"}},
      {"{\"pairingId\":\"p1\"}", {}},
      {"not json", {}},
  };
  for (const Case& c : cases) {
    writeRaw(c.text);
    EXPECT_EQ(loadedIds(), c.ids) << c.text;
  }
}

TEST(SessionKeyStoreTest, KeysAreBase64UnderThePairingsName) {
  // The test keeps its own pointer to the fake so it can look at and plant raw values behind the
  // store.
  auto backend = std::make_shared<platform::FakeSecureKeyStore>();
  const SecureKeyStore store(backend);
  writeSessionKey(store, "p1", Bytes(32, 5));
  EXPECT_EQ(backend->valueOf("ostrel_ext_session_key_p1"), base64Encode(Bytes(32, 5)));
  EXPECT_EQ(readSessionKey(store, "p1")->size(), 32u);
  // A stored value that is not base64 reads as no key instead of raising an error.
  backend->seed("ostrel_ext_session_key_p2", "%%");
  EXPECT_FALSE(readSessionKey(store, "p2"));
  deleteSessionKey(store, "p1");
  EXPECT_FALSE(readSessionKey(store, "p1"));
  // The key was just deleted and read as absent, so the exception can only come from the store
  // being unavailable. Callers can thus tell an outage from a missing key.
  backend->setUnavailable(true);
  EXPECT_THROW(readSessionKey(store, "p1"), KeyStoreError);
}

}  // namespace
}  // namespace ostrel::bridge
