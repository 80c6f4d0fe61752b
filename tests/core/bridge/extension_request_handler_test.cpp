/*
 * Drives the request handler with JSON requests against real vaults in a temporary folder and
 * checks both the answer and the activity entry it leaves. The fixture feeds the handler through a
 * context of pointers and callbacks, so a test can lock the application, reveal a password or move
 * the clock between two requests. One handler serves a whole test, which is what lets the tests
 * see state kept from one request to the next, such as fill limits and what was read of a vault.
 * The fill tests depend on time: repeated fills of an item need the manual clock moved on between
 * them.
 */
#include "core/bridge/extension_request_handler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/bridge/extension_crypto.h"
#include "core/bridge/extension_origin_match.h"
#include "core/vault/vault.h"
#include "core/vault/vault_list.h"
#include "tests/core/vault/vault_test_support.h"
#include "tests/support/freed_secret_watch.h"
#include "tests/support/manual_clock.h"

namespace ostrel::bridge {
namespace {

// The id member is written only when one is given, so a test can build fields that have no id.
json::object field(std::string label, std::string value, std::optional<std::int64_t> id = std::nullopt) {
  json::object f{{"label", label}, {"value", value}};
  if (id) f["id"] = *id;
  return f;
}

json::object block(std::vector<json::object> fields) {
  json::array list;
  for (auto& f : fields) list.push_back(std::move(f));
  return {{"type", "login"}, {"label", "Login"}, {"fields", std::move(list)}};
}

json::object login(std::string title, std::vector<json::object> blocks) {
  json::array list;
  for (auto& b : blocks) list.push_back(std::move(b));
  return {{"title", title}, {"fields_blocks", std::move(list)}};
}

// The password field gets id 3, which is why keys into the revealed map end in ":3" for logins
// built here.
json::object site(std::string title, std::string url, std::string user, std::string password) {
  return login(std::move(title), {block({field("Website", std::move(url)), field("E-Mail", std::move(user)),
                                         field("Password", std::move(password), 3)})});
}

// The callbacks capture this and read the members when called, so a test may change appLocked or
// revealed after the handler exists and the next request sees it.
class ExtensionRequestHandlerTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Matching by registrable domain needs these rules: without them nothing says that
    // a.b.sample.co.uk belongs to sample.co.uk and not to co.uk.
    loadPublicSuffixRules();
    context.vaults = &vaults;
    context.clock = &clock;
    context.appLocked = [this] { return appLocked; };
    // Looks the value up under "vault:item:field". No entry means the user has not revealed that
    // password, which the handler sees as nullopt.
    context.revealedPassword = [this](std::int64_t v, std::int64_t i, std::int64_t f) -> std::optional<SecureBytes> {
      const auto found = revealed.find(std::to_string(v) + ":" + std::to_string(i) + ":" + std::to_string(f));
      if (found == revealed.end()) return std::nullopt;
      return SecureBytes::fromText(found->second);
    };
    context.record = [this](ExtensionActivityEntry entry) { recorded.push_back(std::move(entry)); };
  }
  void TearDown() override {
    // The vaults have their files under dir(), so they are closed before the base class takes the
    // folder down.
    vaults.closeVaults();
    TempDirTest::TearDown();
  }

  std::int64_t openVault(const std::string& name) {
    auto vault = std::make_unique<Vault>();
    vault->create(dir() / (name + ".ostrel"), "pw");
    // Read before the move below, which leaves this pointer empty. The hash is what the tests use
    // from then on to address the vault.
    const std::int64_t hash = vault->idHash();
    vaults.openVault(std::move(vault));
    return hash;
  }
  // Inserts into the open vault without a save and gives back the id found in the inserted item.
  // The vault must be open, since its hash is looked up without a check.
  std::int64_t store(std::int64_t hash, json::object item, std::optional<std::int64_t> parent = std::nullopt) {
    return jsonToInt64(vaults.byIdHash(hash)->insertItemIntoTree(std::move(item), parent).at("id")).value();
  }
  // Built on first use and then kept for the rest of the test. A new handler for each request
  // would start with no memory of earlier fills or searches and make the tests about them
  // meaningless.
  ExtensionRequestHandler& handler() {
    if (!handler_) handler_.emplace(context);
    return *handler_;
  }
  // Answers carry the id "1", which is why the whole-text comparisons below begin with it. Without
  // a second argument the request comes from the default pairing.
  json::object ask(const json::object& request, const PairedExtension* as = nullptr) {
    return handler().handle(as ? *as : pairing, request, promptAnswer).toJson("1");
  }
  json::object fill(std::int64_t vault, std::int64_t item, const std::string& origin,
                    json::array fields = {"username", "password"}) {
    // Moves past the fill interval first, so a fill made through this helper is not refused for
    // coming too soon after the previous one. A test of the limit itself has to use ask().
    clock.advance(kFillIntervalMs);
    return ask({{"op", "fill"},
                {"origin", origin},
                {"args", {{"entryId", encodeEntryId(vault, item)}, {"fields", std::move(fields)}}}});
  }
  // Folds success into the same text form as the error codes, so one comparison covers both
  // outcomes.
  static std::string code(const json::object& response) {
    return response.contains("error") ? std::string(response.at("error").at("code").as_string()) : "ok";
  }
  // Reads result.matches, so it suits only successful searches; an error answer has no result and
  // at() throws.
  static std::vector<std::string> titles(const json::object& response) {
    std::vector<std::string> out;
    for (const auto& m : response.at("result").at("matches").as_array()) out.emplace_back(m.at("title").as_string());
    return out;
  }

  OpenVaultList vaults;
  testing::ManualClock clock;
  bool appLocked = false;
  bool promptAnswer = false;
  std::map<std::string, std::string> revealed;
  // Activity entries in the order the handler reported them; back() is the one left by the latest
  // recorded request.
  std::vector<ExtensionActivityEntry> recorded;
  RequestHandlerContext context;
  PairedExtension pairing{"p1", "ext", "chrome", "Work laptop", "", 0, 0};
  // Declared last and so destroyed first, before the context, clock and vaults that the handler
  // works with.
  std::optional<ExtensionRequestHandler> handler_;
};

// Two different states must look alike from outside: no vault open, and vaults open while the
// application is locked. Status succeeds in both but reports locked with an empty vault list, so a
// locked application does not reveal how many vaults are open.
TEST_F(ExtensionRequestHandlerTest, NothingOpenOrAppLockedReadsAsLocked) {
  EXPECT_EQ(toJsonText(ask({{"op", "status"}})), R"({"id":"1","status":"ok","result":{"locked":true,"vaults":[]}})");
  EXPECT_EQ(ask({{"op", "search"}, {"origin", "https://a.example"}}).at("error").at("message"), "No vaults are open.");
  // The entry id is well formed, so the answer is about vault 7 not being open and not about a bad
  // id.
  EXPECT_EQ(ask({{"op", "fill"}, {"args", {{"entryId", "7:12"}}}}).at("error").at("message"), "Vault is not open.");

  const std::int64_t v = openVault("Personal");
  const std::int64_t item = store(v, site("Bank", "https://bank.example", "me", "pw"));
  EXPECT_EQ(ask({{"op", "status"}}).at("result").at("vaults").as_array().size(), 1u);
  appLocked = true;
  EXPECT_EQ(toJsonText(ask({{"op", "status"}})), R"({"id":"1","status":"ok","result":{"locked":true,"vaults":[]}})");
  EXPECT_EQ(code(ask({{"op", "search"}, {"origin", "https://bank.example"}})), "locked");
  EXPECT_EQ(code(fill(v, item, "https://bank.example")), "locked");
  // Neither status requests nor searches and fills turned down by the lock leave an activity
  // entry.
  EXPECT_TRUE(recorded.empty());
}

// A stored host covers itself and the hosts below it. For login.example.com that gives Root
// (example.com) and Exact, while Sub (other.example.com) shares only the registrable domain and
// stays out as long as there are host matches. Elsewhere differs in its public suffix and is not
// related at all.
TEST_F(ExtensionRequestHandlerTest, SearchListsHostMatchesBeforeRegistrableDomainOnes) {
  const std::int64_t a = openVault("A");
  const std::int64_t b = openVault("B");
  store(a, site("Root", "https://example.com", "root", "x"));
  store(a, site("Sub", "https://other.example.com", "sub", "x"));
  store(b, site("Exact", "https://login.example.com/path", "exact", "x"));
  store(b, site("Elsewhere", "https://example.org", "no", "x"));

  EXPECT_EQ(titles(ask({{"op", "search"}, {"origin", "https://login.example.com/signin"}})),
            (std::vector<std::string>{"Root", "Exact"}));
  // Only example.com covers shop.example.com. The stored login.example.com and other.example.com
  // are siblings of it, and the host match on Root keeps the wider search from bringing them in.
  EXPECT_EQ(titles(ask({{"op", "search"}, {"origin", "https://shop.example.com"}})),
            (std::vector<std::string>{"Root"}));
  // Nothing by host: the registrable domain finds the subdomains.
  store(b, site("Deep", "https://a.b.sample.co.uk", "deep", "x"));
  // The stored host lies below the page's host, so it is no host match. Both reduce to
  // sample.co.uk, and the second, wider comparison finds it.
  EXPECT_EQ(titles(ask({{"op", "search"}, {"origin", "https://sample.co.uk"}})), (std::vector<std::string>{"Deep"}));
  EXPECT_EQ(recorded.back().detail, "1 match(es)");
  EXPECT_EQ(recorded.back().kind, ExtensionActivityKind::search);
}

// The first search makes the handler read the vault. The insert that follows is not saved, so a
// change in memory must be enough for the next search to pick it up.
TEST_F(ExtensionRequestHandlerTest, SearchSeesItemsSavedAfterTheFirstSearch) {
  const std::int64_t v = openVault("A");
  EXPECT_TRUE(titles(ask({{"op", "search"}, {"origin", "https://new.example"}})).empty());
  store(v, site("New", "https://new.example", "u", "p"));
  EXPECT_EQ(titles(ask({{"op", "search"}, {"origin", "https://new.example"}})), (std::vector<std::string>{"New"}));
}

// A copy of a vault's folder, or its file as it was before a restore, has the
// vault's id hash: what was read of one must never answer for the other.
TEST_F(ExtensionRequestHandlerTest, AVaultOpenedAgainFromAnotherFolderIsReadAfresh) {
  const std::filesystem::path original = dir() / "A.ostrel";
  const std::filesystem::path copy = dir() / "A copy.ostrel";
  {
    Vault vault;
    vault.create(original, "pw");
    vault.insertItemIntoTree(site("Old", "https://old.example", "me", "old-pw"), std::nullopt);
    // Saved and closed before the copy, so both folders start from the same finished files and
    // share the vault's identity.
    vault.save();
    vault.close();
  }
  std::filesystem::copy(original, copy, std::filesystem::copy_options::recursive);
  {
    Vault vault;
    vault.open(copy, std::nullopt, "pw");
    // From here on only the copy holds the New login, which makes it possible to tell which of the
    // two folders a search was answered from.
    vault.insertItemIntoTree(site("New", "https://new.example", "me", "new-pw"), std::nullopt);
    vault.save();
    vault.close();
  }
  const auto openFrom = [this](const std::filesystem::path& folder) {
    auto vault = std::make_unique<Vault>();
    vault->open(folder, std::nullopt, "pw");
    const std::int64_t hash = vault->idHash();
    vaults.openVault(std::move(vault));
    return hash;
  };
  const std::int64_t first = openFrom(original);
  // Makes the handler read the original, so that there is something stale to answer with once the
  // copy takes its place.
  EXPECT_TRUE(titles(ask({{"op", "search"}, {"origin", "https://new.example"}})).empty());
  vaults.closeVault(first);
  const std::int64_t second = openFrom(copy);
  // The test proves something only if both vaults have the same hash; with different ones a stale
  // answer could not occur, so it stops here.
  ASSERT_EQ(second, first);
  EXPECT_EQ(titles(ask({{"op", "search"}, {"origin", "https://new.example"}})), (std::vector<std::string>{"New"}));
}

// Both ways to an item are closed: search does not list it, and a fill that already knows its id
// is told that there is no such entry.
TEST_F(ExtensionRequestHandlerTest, BinItemsAreNeverOffered) {
  const std::int64_t v = openVault("A");
  const std::int64_t item = store(v, site("Old", "https://old.example", "u", "p"));
  vaults.byIdHash(v)->moveItemToTrash(item);
  EXPECT_TRUE(titles(ask({{"op", "search"}, {"origin", "https://old.example"}})).empty());
  EXPECT_EQ(fill(v, item, "https://old.example").at("error").at("message"), "Entry not found.");
}

TEST_F(ExtensionRequestHandlerTest, HttpsLoginsAreNotFilledIntoHttpPages) {
  const std::int64_t v = openVault("A");
  const std::int64_t item = store(v, site("Bank", "https://bank.example", "me", "secret"));
  EXPECT_TRUE(titles(ask({{"op", "search"}, {"origin", "http://bank.example"}})).empty());
  // A page on plain http gets nothing from a login saved for https, though the hosts are equal.
  // The refusal is recorded too, with the error code as its detail.
  EXPECT_EQ(code(fill(v, item, "http://bank.example")), "origin_mismatch");
  EXPECT_EQ(recorded.back().detail, "origin_mismatch");
  const json::object ok = fill(v, item, "https://bank.example/login");
  EXPECT_EQ(toJsonText(ok.at("result")), R"({"fields":{"username":"me","password":"secret"}})");
  EXPECT_EQ(recorded.back().kind, ExtensionActivityKind::fill);
  EXPECT_EQ(recorded.back().detail, "username,password");
  EXPECT_EQ(recorded.back().entryTitle, "Bank");
}

// The requests go through ask() and not fill(), because fill() moves the clock and would lift the
// limit under test.
TEST_F(ExtensionRequestHandlerTest, FillsAreRateLimitedPerPairingAndItem) {
  const std::int64_t v = openVault("A");
  const std::int64_t item = store(v, site("Bank", "https://bank.example", "me", "pw"));
  const json::object request{{"op", "fill"},
                             {"origin", "https://bank.example"},
                             {"args", {{"entryId", encodeEntryId(v, item)}, {"fields", {"username"}}}}};
  EXPECT_EQ(code(ask(request)), "ok");
  EXPECT_EQ(code(ask(request)), "rate_limited");
  json::object padded = request;
  // For item 5 this gives "<vault>:05", which parses to the same pair as the plain form. A limit
  // kept by the text of the id would let this request through.
  padded["args"].as_object()["entryId"] = std::to_string(v) + ":0" + std::to_string(item);
  EXPECT_EQ(code(ask(padded)), "rate_limited") << "the same item written another way";
  // The limit counts for a pairing and an item together, so a second extension may fill the same
  // item at the same moment.
  const PairedExtension other{"p2", "ext2", "firefox", "Other", "", 0, 0};
  EXPECT_EQ(code(ask(request, &other)), "ok");
  // Exactly one interval is enough: the limit ends at kFillIntervalMs and not one millisecond
  // later.
  clock.advance(kFillIntervalMs);
  EXPECT_EQ(code(ask(request)), "ok");
}

// A stored value in this form is a protected password. It must not be sent as it stands, so the
// fill works only while the context can supply the revealed text.
TEST_F(ExtensionRequestHandlerTest, ProtectedPasswordsNeedARevealedValue) {
  const std::int64_t v = openVault("A");
  const std::int64_t item = store(v, site("Mail", "https://mail.example", "me", "ostrel:fp1:AAAA"));
  EXPECT_EQ(toJsonText(fill(v, item, "https://mail.example", {"username"}).at("result")),
            R"({"fields":{"username":"me"}})");
  // One missing password refuses the whole fill. The username was available, yet the answer has no
  // result at all, and the activity entry gives a narrower reason than the error code does.
  const json::object refused = fill(v, item, "https://mail.example");
  EXPECT_EQ(code(refused), "decryption_failed");
  EXPECT_FALSE(refused.contains("result"));
  EXPECT_EQ(recorded.back().detail, "password_field_protected");
  revealed[std::to_string(v) + ":" + std::to_string(item) + ":3"] = "plain";
  EXPECT_EQ(fill(v, item, "https://mail.example").at("result").at("fields").at("password"), "plain");
}

// The answer to a fill goes the way the session sends it: to its message,
// then sealed. Nothing on that way may free the password unwiped.
TEST_F(ExtensionRequestHandlerTest, AFilledPasswordIsWipedOnceTheAnswerIsSealed) {
  // Only the sanitizer build can look into freed blocks. Elsewhere the watch would have nothing to
  // report, and a pass would mean nothing.
  if (!testing::FreedSecretWatch::available()) GTEST_SKIP() << "needs the AddressSanitizer build (OSTREL_SANITIZE=ON)";
  static constexpr std::string_view kStored = "stored-pw-Lk3#marble";
  static constexpr std::string_view kRevealed = "revealed-pw-9Qz!otter";
  static constexpr std::string_view kShort = "Zq8#kP2!";  // held in place by the JSON text, no heap block of its own
  const std::int64_t v = openVault("A");
  const std::int64_t plain = store(v, site("Bank", "https://bank.example", "me", std::string(kStored)));
  const std::int64_t shortOne = store(v, site("Shop", "https://shop.example", "me", std::string(kShort)));
  const std::int64_t locked = store(v, site("Mail", "https://mail.example", "me", "ostrel:fp1:AAAA"));
  // The protected item stores no usable password; its text comes from the revealed map, so this
  // case covers the other source of a filled password.
  revealed[std::to_string(v) + ":" + std::to_string(locked) + ":3"] = std::string(kRevealed);
  // The size is what sealing requires. The same key opens the envelope again further down.
  const Bytes key(kSessionKeySize, std::uint8_t{7});
  struct Case {
    const char* name;
    std::int64_t item;
    std::string origin;
    std::string_view password;
  };
  const Case cases[] = {
      {"plain field", plain, "https://bank.example", kStored},
      {"short password", shortOne, "https://shop.example", kShort},
      {"protected field", locked, "https://mail.example", kRevealed},
  };
  for (const Case& c : cases) {
    clock.advance(kFillIntervalMs);
    const json::object request{{"op", "fill"},
                               {"origin", c.origin},
                               {"args", {{"entryId", encodeEntryId(v, c.item)}, {"fields", {"username", "password"}}}}};
    // Declared outside the watch so that the sealed answer outlives it and can be opened
    // afterwards.
    std::optional<SealedEnvelope> sealed;
    {
      // Started after the request is built and ended before the answer is opened, so it covers
      // only the handler, the message and the sealing.
      const testing::FreedSecretWatch watch(c.password);
      {
        // The inner block matters: the response and the temporary message are destroyed at its
        // end, before the hits are counted. Without it the response would still be alive and its
        // release would go unchecked.
        const ExtensionResponse response = handler().handle(pairing, request);
        sealed = sealJson(response.toJson("1"), key);
      }
      EXPECT_EQ(watch.hits(), 0) << c.name << ": the password was freed unwiped";
    }
    // Opening brings the password back as ordinary JSON text, which is why it waits until the
    // watch is gone. It also shows that wiping did not damage what was sealed.
    const std::optional<json::object> opened = openJson(sealed->ct, sealed->n, key);
    ASSERT_TRUE(opened) << c.name;
    EXPECT_EQ(opened->at("result").at("fields").at("password").as_string(), c.password) << c.name;
  }
}

TEST_F(ExtensionRequestHandlerTest, FieldsAreFoundByTheirLabelsInAnyBlock) {
  const std::int64_t v = openVault("A");
  const std::int64_t item =
      store(v, login("Mixed", {block({field("Login URL", "https://wrong.example"), field("Password", "p0", 1)}),
                               block({field("  Website ", ""), field("Website", "https://x.example")}),
                               block({field("URL", "https://x.example"), field("Login", ""), field("Логин", "ivan"),
                                      field("Password", "first"), field("Password", "second", 9)})}));
  const json::object filled = fill(v, item, "https://x.example", {"username", "password", "otp"});
  EXPECT_EQ(toJsonText(filled.at("result")), R"({"fields":{"username":"ivan","password":"second"}})");
  // The entry lists what was asked for, not what was found: otp is named here although the answer
  // has none.
  EXPECT_EQ(recorded.back().detail, "username,password,otp");
  // Asking for no fields is a valid request and gives an empty object, not an error.
  EXPECT_EQ(toJsonText(fill(v, item, "https://x.example", {}).at("result")), R"({"fields":{}})");
}

// Separates requests that get an error answer from those that throw. Unknown ops and unusable
// entry ids are answered; an op, args or origin of the wrong JSON type raises FormatError and has
// no answer.
TEST_F(ExtensionRequestHandlerTest, MalformedRequestsAreAnsweredOrRefused) {
  // Op names are compared exactly, so the capital letter makes this an unknown one.
  EXPECT_EQ(ask({{"op", "Ping"}}).at("error").at("message"), "Unknown op: Ping");
  EXPECT_EQ(ask({{"id", "x"}}).at("error").at("message"), "Unknown op: null");
  for (const char* bad : {"12", ":12", "a:12", "7:12:3"})
    EXPECT_EQ(ask({{"op", "fill"}, {"args", {{"entryId", bad}}}}).at("error").at("message"), "Bad entryId") << bad;
  // A number where the id text belongs lies inside args, so it ends in an "internal" answer and
  // not in an exception.
  EXPECT_EQ(code(ask({{"op", "fill"}, {"args", {{"entryId", 5}}}})), "internal");
  EXPECT_THROW(ask({{"op", 1}}), FormatError);
  EXPECT_THROW(ask({{"op", "ping"}, {"args", "x"}}), FormatError);
  EXPECT_THROW(ask({{"op", "ping"}, {"origin", 3}}), FormatError);
  EXPECT_TRUE(recorded.empty());
}

// This request must work while the application is locked, as that is when it is needed. The result
// passes on the flag given to handle(), and both outcomes leave an activity entry, shown or not.
TEST_F(ExtensionRequestHandlerTest, UnlockRequestsSayWhetherTheLockScreenWasShown) {
  appLocked = true;
  promptAnswer = true;
  EXPECT_EQ(toJsonText(ask({{"op", "unlock_request"}, {"origin", "https://a.example"}}).at("result")),
            R"({"prompted":true})");
  promptAnswer = false;
  EXPECT_EQ(toJsonText(ask({{"op", "unlock_request"}}).at("result")), R"({"prompted":false})");
  // This check takes the raw request and must bear anything in it: a numeric op, which handle()
  // would throw on, and a missing op both simply give false.
  EXPECT_TRUE(ExtensionRequestHandler::asksToUnlock({{"op", "unlock_request"}}));
  for (const json::object& other : {json::object{{"op", "status"}}, json::object{{"op", 5}}, json::object{}})
    EXPECT_FALSE(ExtensionRequestHandler::asksToUnlock(other)) << json::serialize(other);
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].kind, ExtensionActivityKind::unlockRequest);
  EXPECT_EQ(recorded[0].origin, "https://a.example");
}

}  // namespace
}  // namespace ostrel::bridge
