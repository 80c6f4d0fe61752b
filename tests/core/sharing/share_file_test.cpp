/*
 * Takes share files from encryption through JSON and back to text or bytes, for both ways of
 * opening them: a device's private key or a password. A typical test encrypts an input, parses the
 * JSON into a payload, changes one field and checks which result the decrypt call gives. The
 * reader tests edit the JSON text instead and check whether parsing accepts it. Device tests get
 * their identities from a fixture, while the test of the password costs builds its payload by hand
 * so that it can choose them.
 */
#include "core/sharing/share_file.h"

#include <gtest/gtest.h>

#include <string>

#include "core/crypto/base64.h"
#include "core/crypto/encryption.h"
#include "core/sync/device_identity.h"
#include "core/sync/peer_envelope.h"
#include "core/utils/json_access.h"

namespace ostrel {
namespace {

// The length is passed along with the pointer, so a zero byte inside the plain text would not end
// the string early.
std::string textOf(const SecureBytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

OstrelSharePlainInput textInput(std::string_view text) { return {.plainText = text}; }

// A password file made by hand with cheap costs, as another writer could.
OstrelSharePayload cheapPasswordShare(std::string_view password, std::string_view text, std::int64_t memKiB = 8192,
                                      std::int64_t iterations = 1,
                                      std::optional<std::int64_t> parallelism = std::nullopt) {
  const Bytes salt = generateRandomBytes(16);
  const Bytes nonce = generateRandomBytes(12);
  // A missing parallelism derives the key with one lane, the value the reader fills in when the
  // field is absent. The payload keeps the nullopt, so the default is really exercised and not
  // written out as 1.
  const SecureBytes key =
      argon2idDerivedKey(password, salt, static_cast<std::uint32_t>(memKiB), static_cast<std::uint32_t>(iterations),
                         static_cast<std::uint32_t>(parallelism.value_or(1)));
  OstrelSharePayload payload;
  payload.mode = "password";
  payload.iv = base64Encode(nonce);
  // Mode and kind go in as additional authenticated data, so both strings must agree with what the
  // payload says when it is opened. The kind is not set here and therefore has to count as text by
  // default.
  payload.ciphertext =
      base64Encode(aesGcmEncrypt(key, nonce, asBytes(text), asBytes(ostrelShareAad("password", "text"))));
  payload.salt = base64Encode(salt);
  payload.argonMemKiB = memKiB;
  payload.argonIterations = iterations;
  payload.argonParallelism = parallelism;
  return payload;
}

// GoogleTest builds a new fixture object for each test, so the two identities and their keys are
// fresh every time and no test can depend on what another one did to them.
class ShareFileDeviceTest : public ::testing::Test {
 protected:
  DeviceIdentity recipient = DeviceIdentity::generate("Recipient", 1'700'000'000'000);
  DeviceIdentity stranger = DeviceIdentity::generate("Stranger", 1'700'000'000'000);
  // Members are initialised in the order they are declared, so this one has to stay below
  // recipient, whose public key it decodes.
  Bytes recipientPublic = *base64Decode(recipient.x25519PublicB64);

  // Uses EXPECT because the ASSERT macros need a function returning void. A missing JSON is parsed
  // as an empty string and a failed parse yields a default payload, so the calling test records
  // its failures and goes on instead of reading an empty optional.
  OstrelSharePayload parsed(const std::optional<std::string>& json) {
    EXPECT_TRUE(json.has_value());
    std::optional<OstrelSharePayload> payload = OstrelSharePayload::parseJsonString(json.value_or(""));
    EXPECT_TRUE(payload.has_value());
    return payload.value_or(OstrelSharePayload{});
  }
};

TEST_F(ShareFileDeviceTest, TextForADeviceOpensOnThatDeviceOnly) {
  const OstrelSharePayload payload =
      parsed(encryptOstrelShareForDevice(recipientPublic, textInput("Mail\nUser: ana\nPassword: é!")));
  EXPECT_EQ(payload.mode, "device");
  EXPECT_FALSE(payload.isFile());

  const OstrelShareDecryptOutcome opened = decryptOstrelShareWithIdentity(payload, recipient);
  ASSERT_EQ(opened.result, OstrelShareDecryptResult::success);
  EXPECT_EQ(textOf(*opened.text), "Mail\nUser: ana\nPassword: é!");
  EXPECT_FALSE(opened.fileBytes.has_value());

  EXPECT_EQ(decryptOstrelShareWithIdentity(payload, stranger).result, OstrelShareDecryptResult::wrongDevice);
  // The private key is wiped on a clone, which leaves the fixture's recipient usable. Having no
  // key at all is told apart from having the wrong one: invalidPayload here, wrongDevice for the
  // stranger above.
  DeviceIdentity keyless = recipient.clone();
  keyless.x25519Private.wipe();
  EXPECT_EQ(decryptOstrelShareWithIdentity(payload, keyless).result, OstrelShareDecryptResult::invalidPayload);
}

TEST_F(ShareFileDeviceTest, EmptyTextAndEmptyFileAreValidShares) {
  const OstrelSharePayload text = parsed(encryptOstrelShareForDevice(recipientPublic, textInput("")));
  EXPECT_EQ(base64Decode(text.ciphertext)->size(), 16u);  // the tag alone
  const OstrelShareDecryptOutcome openedText = decryptOstrelShareWithIdentity(text, recipient);
  ASSERT_EQ(openedText.result, OstrelShareDecryptResult::success);
  EXPECT_TRUE(openedText.text->empty());

  // An empty view still counts as bytes being given, so presence and not size decides that this is
  // a file. Its name is trimmed when the share is written.
  const OstrelSharePayload file = parsed(encryptOstrelShareForDevice(
      recipientPublic, {.plainBytes = ByteView{}, .originalFileName = std::string_view("  empty.bin ")}));
  EXPECT_EQ(file.originalFileName, "empty.bin");
  const OstrelShareDecryptOutcome openedFile = decryptOstrelShareWithIdentity(file, recipient);
  ASSERT_EQ(openedFile.result, OstrelShareDecryptResult::success);
  EXPECT_TRUE(openedFile.fileBytes->empty());
  EXPECT_EQ(openedFile.fileName, "empty.bin");
}

TEST_F(ShareFileDeviceTest, BytesWithABlankNameAreNoInputEvenWithAText) {
  const Bytes bytes{1, 2, 3};
  // As soon as bytes are present the input is a file and needs a name with something other than
  // blanks. The text beside them is no fallback, so both writers return nothing.
  const OstrelSharePlainInput input{.plainText = std::string_view("text"),
                                    .plainBytes = ByteView(bytes),
                                    .originalFileName = std::string_view("   ")};
  EXPECT_FALSE(encryptOstrelShareForDevice(recipientPublic, input).has_value());
  EXPECT_FALSE(encryptOstrelShareWithPassword("pw", input).has_value());
  EXPECT_FALSE(encryptOstrelShareForDevice(recipientPublic, {}).has_value());
  EXPECT_FALSE(encryptOstrelShareForDevice(Bytes{1, 2, 3}, textInput("x")).has_value());  // not a key
}

TEST_F(ShareFileDeviceTest, FileIsWrittenWithItsKeysInOrderAndReadBackTheSame) {
  const Bytes bytes{0, 255, 10, 13};
  const std::string json = *encryptOstrelShareForDevice(
      recipientPublic, {.plainBytes = ByteView(bytes), .originalFileName = std::string_view("Relevé \"1\".pdf")});
  EXPECT_EQ(json.front(), '{');
  EXPECT_EQ(json.back(), '}');
  std::vector<std::size_t> at;
  for (const char* key : {"\"ostrelShare\": 2,\n", "\"mode\": \"device\"", "\"suite\": 1", "\"iv\"", "\"ciphertext\"",
                          "\"kem\": \"x25519\"", "\"wrappedKey\"", "\"payloadKind\": \"file\"",
                          "\"originalFileName\": \"Relevé \\\"1\\\".pdf\""}) {
    at.push_back(json.find(key));
    EXPECT_NE(at.back(), std::string::npos) << key;
  }
  // Holds the offset of each key's first occurrence, in the order of the list above, so ascending
  // offsets mean the writer kept that order. A key that is not found is reported by name in the
  // loop.
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  EXPECT_EQ(json.find("salt"), std::string::npos);
  // The 20 characters are the brace, the line break, two spaces of indent, 13 for the quoted key
  // and 3 for the colon, blank and digit, which fixes the start of the file byte for byte.
  EXPECT_EQ(json.substr(0, 20), "{\n  \"ostrelShare\": 2");

  const OstrelSharePayload payload = parsed(json);
  // Writing the parsed payload again must give identical text, so parsing may neither lose a field
  // nor leave the quotes in the name escaped.
  EXPECT_EQ(payload.toJsonString(), json);
  const OstrelShareDecryptOutcome opened = decryptOstrelShareWithIdentity(payload, recipient);
  ASSERT_EQ(opened.result, OstrelShareDecryptResult::success);
  EXPECT_EQ(Bytes(opened.fileBytes->view().begin(), opened.fileBytes->view().end()), bytes);
  EXPECT_EQ(opened.fileName, "Relevé \"1\".pdf");
}

TEST_F(ShareFileDeviceTest, ChangingModeKindOrCipherTextMakesItUnopenable) {
  const Bytes bytes{7, 7, 7};
  const std::string json = *encryptOstrelShareForDevice(
      recipientPublic, {.plainBytes = ByteView(bytes), .originalFileName = std::string_view("a.bin")});

  OstrelSharePayload asText = parsed(json);
  // The payload still holds intact cipher text and the right wrapped key. Only the kind differs
  // from the one authenticated at encryption, so the tag check fails, and that is reported as
  // wrongDevice.
  asText.payloadKind = "text";
  EXPECT_EQ(decryptOstrelShareWithIdentity(asText, recipient).result, OstrelShareDecryptResult::wrongDevice);

  OstrelSharePayload flipped = parsed(json);
  Bytes cipher = *base64Decode(flipped.ciphertext);
  cipher[0] ^= 1;
  flipped.ciphertext = base64Encode(cipher);
  EXPECT_EQ(decryptOstrelShareWithIdentity(flipped, recipient).result, OstrelShareDecryptResult::wrongDevice);

  OstrelSharePayload shortNonce = parsed(json);
  // Eight bytes instead of the twelve the writer uses. A nonce of the wrong length and cipher text
  // that is not Base64 end in the same result as a failed tag, not in an exception.
  shortNonce.iv = base64Encode(Bytes(8, 0));
  EXPECT_EQ(decryptOstrelShareWithIdentity(shortNonce, recipient).result, OstrelShareDecryptResult::wrongDevice);

  OstrelSharePayload notBase64 = parsed(json);
  notBase64.ciphertext = "***";
  EXPECT_EQ(decryptOstrelShareWithIdentity(notBase64, recipient).result, OstrelShareDecryptResult::wrongDevice);

  // A truncated file is no share at all.
  EXPECT_FALSE(OstrelSharePayload::parseJsonString(json.substr(0, json.size() / 2)).has_value());
}

TEST_F(ShareFileDeviceTest, TextThatIsNotUtf8IsAnError) {
  const Bytes bytes{0xff, 0xfe};
  OstrelSharePayload payload = parsed(encryptOstrelShareForDevice(
      recipientPublic, {.plainBytes = ByteView(bytes), .originalFileName = std::string_view("x")}));
  // Re-encrypt the same bytes as a text payload under a known key.
  const SecureBytes key = generateRandomSecureBytes(32);
  const Bytes nonce = generateRandomBytes(12);
  // Kind, cipher text, nonce and wrapped key are replaced together, so unwrapping and the tag
  // check both succeed. What remains to fail is the UTF-8 check, as 0xff occurs in no valid UTF-8
  // text, and it gives error and not wrongDevice.
  payload.payloadKind = "text";
  payload.originalFileName.reset();
  payload.ciphertext = base64Encode(aesGcmEncrypt(key, nonce, bytes, asBytes(ostrelShareAad("device", "text"))));
  payload.iv = base64Encode(nonce);
  payload.wrappedKey = *wrapKeyForPeer(key, recipientPublic);
  EXPECT_EQ(decryptOstrelShareWithIdentity(payload, recipient).result, OstrelShareDecryptResult::error);
}

TEST(ShareFilePasswordTest, PasswordShareOpensWithTheExactPasswordOnly) {
  const std::optional<std::string> json = encryptOstrelShareWithPassword("c0rrect horse", textInput("secret text"));
  ASSERT_TRUE(json.has_value());
  const OstrelSharePayload payload = *OstrelSharePayload::parseJsonString(*json);
  EXPECT_EQ(payload.mode, "password");
  EXPECT_EQ(payload.argonMemKiB, 65536);
  EXPECT_EQ(payload.argonIterations, 3);
  EXPECT_EQ(payload.argonParallelism, 1);
  // Lengths of the Base64 text: 16 salt bytes fill six groups of four characters, padding
  // included, and a 12-byte nonce fills exactly four groups.
  EXPECT_EQ(payload.salt->size(), 24u);
  EXPECT_EQ(payload.iv.size(), 16u);
  EXPECT_NE(json->find("\"kdf\": \"argon2id\""), std::string::npos);

  const OstrelShareDecryptOutcome opened = decryptOstrelShareWithPassword(payload, "c0rrect horse");
  ASSERT_EQ(opened.result, OstrelShareDecryptResult::success);
  EXPECT_EQ(textOf(*opened.text), "secret text");
  // The trailing blank matters: a password is used as typed, without trimming.
  EXPECT_EQ(decryptOstrelShareWithPassword(payload, "c0rrect horse ").result, OstrelShareDecryptResult::wrongPassword);

  // A device file has no password form; a password file has no device form.
  DeviceIdentity identity = DeviceIdentity::generate("Me", 1'700'000'000'000);
  EXPECT_EQ(decryptOstrelShareWithIdentity(payload, identity).result, OstrelShareDecryptResult::invalidPayload);
}

TEST(ShareFilePasswordTest, CostsOfTheFileAreUsedWithinBounds) {
  // The lowest accepted costs, no parallelism written: one lane.
  const OstrelSharePayload cheap = cheapPasswordShare("pw", "hello");
  const std::optional<OstrelSharePayload> reread = OstrelSharePayload::parseJsonString(cheap.toJsonString());
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(reread->argonParallelism, 1);
  EXPECT_EQ(decryptOstrelShareWithPassword(*reread, "pw").result, OstrelShareDecryptResult::success);

  // Costs beyond what any file may ask are refused before deriving.
  struct Case {
    std::int64_t memKiB, iterations, parallelism;
  };
  // Each row breaks one bound: 2 GiB of memory, 17 passes, 17 lanes, then zero and negative lanes.
  // The last memory cost has only zeros in its low 32 bits, so it must be compared before any
  // narrowing to the 32-bit type that the derivation takes.
  for (const Case c : {Case{2'097'152, 1, 1}, Case{8192, 17, 1}, Case{8192, 1, 17}, Case{8192, 1, 0}, Case{8192, 1, -1},
                       Case{std::int64_t{1} << 40, 1, 1}}) {
    OstrelSharePayload costly = cheap;
    costly.argonMemKiB = c.memKiB;
    costly.argonIterations = c.iterations;
    costly.argonParallelism = c.parallelism;
    const std::optional<OstrelSharePayload> parsed = OstrelSharePayload::parseJsonString(costly.toJsonString());
    // Parsing lets these values through. They are turned down only at decryption, where the result
    // is the same as for a wrong password.
    ASSERT_TRUE(parsed.has_value()) << c.memKiB;
    EXPECT_EQ(decryptOstrelShareWithPassword(*parsed, "pw").result, OstrelShareDecryptResult::wrongPassword)
        << c.memKiB << " " << c.iterations << " " << c.parallelism;
  }
}

TEST(ShareFileReaderTest, RefusesFilesThatAreNotShares) {
  // The accepted baseline: iv and ciphertext may be empty strings at this stage, since parsing
  // asks only that they are there and are strings, while wrappedKey needs content.
  const std::string device = R"({"ostrelShare": 2, "mode": "device", "iv": "", "ciphertext": "", "wrappedKey": "k"})";
  ASSERT_TRUE(OstrelSharePayload::parseJsonString(device).has_value());
  // Edits a copy of the baseline at the first match. The searched text must occur, because replace
  // throws out_of_range when find returns npos. The closing brace occurs once, so replacing it
  // appends a member at the end.
  const auto withReplaced = [&](std::string_view from, std::string_view to) {
    std::string text = device;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  for (const std::string& text : {
           // The version has to be the integer 2: a neighbouring number, 2.0 and the string are
           // all refused. The later rows cover the exact spelling of the mode, absent or mistyped
           // members, a file without a usable name, and input that is no JSON object.
           withReplaced("\"ostrelShare\": 2", "\"ostrelShare\": 1"),
           withReplaced("\"ostrelShare\": 2", "\"ostrelShare\": 3"),
           withReplaced("\"ostrelShare\": 2", "\"ostrelShare\": 2.0"),
           withReplaced("\"ostrelShare\": 2", "\"ostrelShare\": \"2\""),
           withReplaced("\"device\"", "\"Device\""),
           withReplaced("\"wrappedKey\": \"k\"", "\"wrappedKey\": \"\""),
           withReplaced("\"iv\": \"\", ", ""),
           withReplaced("\"ciphertext\": \"\"", "\"ciphertext\": 5"),
           withReplaced("}", ", \"suite\": \"1\"}"),
           withReplaced("}", ", \"payloadKind\": \"file\"}"),
           withReplaced("}", ", \"payloadKind\": \"file\", \"originalFileName\": \"  \"}"),
           std::string("[]"),
           std::string("not json"),
           std::string(300, '['),
       }) {
    EXPECT_FALSE(OstrelSharePayload::parseJsonString(text).has_value()) << text;
  }

  const std::optional<OstrelSharePayload> named = OstrelSharePayload::parseJsonString(
      withReplaced("}", ", \"payloadKind\": \"file\", \"originalFileName\": \" a.txt \", \"kem\": 7}"));
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->originalFileName, "a.txt");
  const std::optional<OstrelSharePayload> otherKind =
      OstrelSharePayload::parseJsonString(withReplaced("}", ", \"payloadKind\": \"image\", \"originalFileName\": 1}"));
  ASSERT_FALSE(otherKind.has_value());  // a name of the wrong type is read and refused
  // An unknown kind is read as text, and a fractional suite is cut to its whole part, 1.7 to 1,
  // although a suite given as a string is refused above.
  const std::optional<OstrelSharePayload> textKind =
      OstrelSharePayload::parseJsonString(withReplaced("}", ", \"payloadKind\": \"image\", \"suite\": 1.7}"));
  ASSERT_TRUE(textKind.has_value());
  EXPECT_FALSE(textKind->isFile());
  EXPECT_EQ(textKind->suite, 1);

  const std::string password =
      R"({"ostrelShare": 2, "mode": "password", "iv": "", "ciphertext": "", "salt": "c2FsdA==", "argonMemKiB": 8192, "argonIterations": 1})";
  ASSERT_TRUE(OstrelSharePayload::parseJsonString(password).has_value());
  // The lower bounds are applied while parsing, unlike the upper ones: 8192 KiB passes and 8191
  // does not. The last row takes the comma along with the member, so the text stays valid JSON and
  // only the missing cost is at fault.
  for (const auto& [from, to] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"8192", "8191"},
           {"\"argonIterations\": 1", "\"argonIterations\": 0"},
           {"\"c2FsdA==\"", "\"\""},
           {", \"argonIterations\": 1", ""}}) {
    std::string text = password;
    text.replace(text.find(from), from.size(), to);
    EXPECT_FALSE(OstrelSharePayload::parseJsonString(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace ostrel
