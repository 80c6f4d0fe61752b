/*
 * Runs exports from Bitwarden, LastPass, 1Password and Zoho through the import and checks the tree
 * that comes out. The input is a fixture file, inline text or an archive built by zipOf. It goes
 * with a path and an ImportSource to importBytes, or straight to the parser of one format. The
 * resulting ImportedTree holds items with a path, tags, files and blocks, and the blocks hold
 * labelled fields. The helpers itemTitled and fieldOf look these up and return pointers, so a
 * missing label shows as null. Each test builds its own trees, so the order of the tests does not
 * matter.
 */
#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/import_export/foreign_formats.h"
#include "core/import_export/import_pipeline.h"
#include "tests/core/import_export/import_fixtures.h"

namespace ostrel {
namespace {

using testing::bytesOf;
using testing::fieldOf;
using testing::fixtureText;
using testing::importBytes;
using testing::itemTitled;
using testing::labelsOf;
using Strings = std::vector<std::string>;

// The titles, counts and values expected here come from the fixture. An edit to
// bitwarden_export.json has to be matched here and in the ZIP test below, which packs the same
// text as data.json.
TEST(BitwardenImportTest, ReadsTheJsonExport) {
  const ImportedTree tree = importBytes(bytesOf(fixtureText("bitwarden_export.json")), "/in/bitwarden_export.json",
                                        ImportSource::bitwardenJson);
  ASSERT_EQ(tree.items.size(), 5u);
  const ImportedItem& mail = *itemTitled(tree, "Example Mail");
  EXPECT_EQ(mail.path, (Strings{"Work", "Mail"}));
  ASSERT_EQ(mail.blocks.size(), 2u);
  const ImportedBlock& site = mail.blocks[0];
  // The labels are compared as an ordered list: the login's own fields and notes first, then PIN
  // and Recovery, and the password history last. A second address gets the numbered label URL 2
  // and does not replace the first.
  EXPECT_EQ(labelsOf(site),
            (Strings{"URL", "URL 2", "Login", "Password", "TOTP", "Notes", "PIN", "Recovery", "Password history"}));
  EXPECT_TRUE(fieldOf(site, "PIN")->hidden);
  EXPECT_TRUE(fieldOf(site, "Password history")->hidden);
  EXPECT_EQ(fieldOf(site, "TOTP")->value, "otpauth://totp/?secret=JBFHX9CSUMMI2IFV");
  EXPECT_EQ(mail.blocks[1].label, "Passkey");
  EXPECT_TRUE(fieldOf(mail.blocks[1], "keyValue")->hidden);

  const ImportedItem& card = *itemTitled(tree, "Visa");
  EXPECT_EQ(card.path, (Strings{"Personal"}));
  EXPECT_EQ(card.blocks[0].type, "bank_card");
  EXPECT_EQ(fieldOf(card.blocks[0], "Expiry")->value, "12/2027");
  EXPECT_TRUE(fieldOf(card.blocks[0], "CVV")->hidden);
  // The card's notes reach the vault through a block of their own.
  ASSERT_EQ(card.blocks.size(), 2u);
  EXPECT_EQ(fieldOf(card.blocks[1], "Notes")->value, "Card notes");

  EXPECT_EQ(labelsOf(itemTitled(tree, "Me")->blocks[0]), (Strings{"firstName", "email"}));
  const ImportedItem& note = *itemTitled(tree, "Door code");
  EXPECT_TRUE(note.path.empty());
  // The text of a secure note lives in the block's Notes field. The item's own notes stay unset,
  // so the same text does not appear in two places.
  EXPECT_FALSE(note.notes);
  EXPECT_EQ(fieldOf(note.blocks[0], "Notes")->value, "1234#");
  EXPECT_EQ(labelsOf(itemTitled(tree, "Deploy key")->blocks[0]), (Strings{"Private Key", "Public Key", "Fingerprint"}));
}

TEST(BitwardenImportTest, TypesAndRefusals) {
  // Three ways to state the type. Item a has none and item b has the word login, and both become
  // web_site. Item c has the number 3 as a string and is still read as a card.
  const ImportedTree tree = parseBitwardenJson(
      R"({"items":[{"name":"a"},{"name":"b","type":"login"},{"name":"c","type":"3","card":{"expMonth":"12"}}]})");
  EXPECT_EQ(tree.items[0].blocks[0].type, "web_site");
  EXPECT_EQ(tree.items[1].blocks[0].type, "web_site");
  // The month and the year are joined with a slash even when one of them is absent: expMonth 12
  // without a year gives "12/".
  EXPECT_EQ(fieldOf(tree.items[2].blocks[0], "Expiry")->value, "12/");
  // A member of the wrong JSON type fails the whole read with FormatError: here items is an object
  // where a list is expected, and next login is a list where an object is expected.
  EXPECT_THROW(parseBitwardenJson(R"({"items":{}})"), FormatError);
  EXPECT_THROW(parseBitwardenJson(R"({"items":[{"name":"x","login":[]}]})"), FormatError);
  const std::string encrypted =
      R"({"encrypted":true,"passwordProtected":true,"encKeyValidation_DO_NOT_EDIT":"2.x","data":"2.y"})";
  // The message is compared in full because it tells the user what to do next, which EXPECT_THROW
  // could not check. FAIL returns from the test, so an export that was read cannot pass unnoticed.
  try {
    importBytes(bytesOf(encrypted), "/in/e.json", ImportSource::bitwardenJson);
    FAIL() << "an encrypted export was read";
  } catch (const FormatError& error) {
    EXPECT_STREQ(error.what(), "encrypted Bitwarden exports are not supported: export again without a password");
  }
}

TEST(BitwardenImportTest, ReadsTheCsvExport) {
  const ImportedTree tree =
      importBytes(bytesOf(fixtureText("bitwarden_export.csv")), "/in/bitwarden.csv", ImportSource::bitwardenCsv);
  ASSERT_EQ(tree.items.size(), 3u);
  const ImportedItem& forum = tree.items[0];
  EXPECT_EQ(forum.path, (Strings{"Social"}));
  // The value holds a comma and a quote, so it survives only if the cell's quoting is undone
  // before the row is split into columns.
  EXPECT_EQ(fieldOf(forum.blocks[0], "Password")->value, "p,w\"1");
  EXPECT_EQ(fieldOf(forum.blocks[0], "Notes")->value, "Line 1\nLine 2");
  // A line without a label continues the custom field before it.
  EXPECT_EQ(fieldOf(forum.blocks[0], "Security question")->value, "Blue\nno colon line");
  EXPECT_TRUE(fieldOf(forum.blocks[0], "Security question")->multiline);
  EXPECT_EQ(tree.items[1].blocks[0].type, "generic");
  EXPECT_EQ(tree.items[2].blocks[0].type, "web_site");
}

TEST(BitwardenImportTest, ReadsTheZipWithAttachmentsUnderTheirCipherIds) {
  const std::string json = fixtureText("bitwarden_export.json");
  // Attachments are matched to items by the id in their folder name, with or without a leading
  // attachments folder. The id with 0002 belongs to the card and the one with 0004 to the door
  // code. The last part of the path becomes the file name, so sub/code.txt and other/code.txt both
  // turn into code.txt.
  const Bytes zip = testing::zipOf({{"data.json", json},
                                    {"attachments/", ""},
                                    {"attachments/7d3b9f3e-0002-4f9e-a6b1-b0a600f2a002/", ""},
                                    {"attachments/7d3b9f3e-0002-4f9e-a6b1-b0a600f2a002/scan.png", "PNG"},
                                    {"7d3b9f3e-0004-4f9e-a6b1-b0a600f2a004/sub/code.txt", "1234"},
                                    {"7d3b9f3e-0004-4f9e-a6b1-b0a600f2a004/other/code.txt", "5678"},
                                    {"other/extra.json", "{}"}});
  const ImportedTree tree = importBytes(zip, "/in/bitwarden_export.zip", ImportSource::bitwardenZip);
  const ImportedItem& card = *itemTitled(tree, "Visa");
  ASSERT_EQ(card.files.size(), 1u);
  EXPECT_EQ(card.files[0].name, "scan.png");
  EXPECT_EQ(card.files[0].bytes, bytesOf("PNG"));
  // Two files of one name, each in a folder of its own, are both attached.
  const std::vector<ImportedFileRef>& door = itemTitled(tree, "Door code")->files;
  ASSERT_EQ(door.size(), 2u);
  EXPECT_EQ(door[0].name, "code.txt");
  EXPECT_EQ(door[1].name, "code.txt");
  // The bytes are compared with each other and not with fixed texts, so the test proves that both
  // files were kept without fixing which one comes first.
  EXPECT_NE(door[0].bytes, door[1].bytes);
  EXPECT_TRUE(itemTitled(tree, "Example Mail")->files.empty());
  // An archive without data.json gives an empty tree when handed straight to the parser; it does
  // not throw.
  EXPECT_TRUE(parseBitwardenZip(testing::zipOf({{"notes.txt", "x"}})).items.empty());
}

TEST(LastPassImportTest, ReadsLoginsAndSecureNotes) {
  const ImportedTree tree =
      importBytes(bytesOf(fixtureText("lastpass_export.csv")), "/in/lastpass.csv", ImportSource::lastPassCsv);
  ASSERT_EQ(tree.items.size(), 5u);
  const ImportedItem& shop = tree.items[0];
  EXPECT_EQ(shop.path, (Strings{"Shopping", "Online"}));
  EXPECT_EQ(labelsOf(shop.blocks[0]), (Strings{"URL", "Login", "Password", "TOTP", "Notes"}));
  const ImportedItem& card = *itemTitled(tree, "Visa Card");
  EXPECT_EQ(card.blocks[0].type, "bank_card");
  EXPECT_EQ(fieldOf(card.blocks[0], "Cardholder")->value, "Ada Lovelace");
  // Month and year stay in the one text that LastPass writes, with the comma between them. They
  // are not rewritten to the 12/2027 form that a Bitwarden card gets.
  EXPECT_EQ(fieldOf(card.blocks[0], "Expiry")->value, "December,2027");
  EXPECT_EQ(fieldOf(card.blocks[0], "Start Date")->value, "January,2020");
  // The card's own block has no place for free text, so the note's remaining text follows in a
  // second block. A plain note, checked further down, has its text in the first block.
  ASSERT_EQ(card.blocks.size(), 2u);
  EXPECT_EQ(fieldOf(card.blocks[1], "Notes")->value, "Backup card");
  const ImportedItem& server = *itemTitled(tree, "DB server");
  ASSERT_EQ(server.blocks.size(), 2u);
  EXPECT_EQ(server.blocks[0].type, "server");
  EXPECT_EQ(server.blocks[0].label, "Server");
  EXPECT_EQ(fieldOf(server.blocks[1], "Notes")->value, "Rack 4");
  EXPECT_EQ(fieldOf(itemTitled(tree, "Plain note")->blocks[0], "Notes")->value, "Just a plain note\nwith two lines");
  EXPECT_EQ(itemTitled(tree, "Gym locker")->blocks[0].label, "Locker");
}

TEST(OnePasswordImportTest, ReadsThe1puxWithVaultsSectionsAndFiles) {
  // Names under files/ start with an id that ties the file to an item, and the id and the
  // underscores after it are cut from the name. So the entry ending in a_photo.png becomes
  // photo.png, and the one with two underscores becomes scan.pdf. The entry that climbs out of
  // files/ must not turn up among the files of either item, which the counts of one below check.
  const Bytes archive = testing::zipOf({{"export.attributes", R"({"version":3})"},
                                        {"export.data", fixtureText("onepassword_export.data")},
                                        {"files/", ""},
                                        {"files/k7loginuuid0000000000000a_photo.png", "IMG"},
                                        {"files/docid0000000000000000000__scan.pdf", "PDF"},
                                        {"files/../../escape.txt", "NO"}});
  const ImportedTree tree = importBytes(archive, "/in/export.1pux", ImportSource::onePassword1Pux);
  ASSERT_EQ(tree.items.size(), 5u);
  const ImportedItem& login = *itemTitled(tree, "Example Login");
  EXPECT_EQ(login.path, (Strings{"Personal"}));
  EXPECT_EQ(login.tags, (Strings{"work"}));
  // The login form's other field is kept beside the block's own.
  EXPECT_EQ(labelsOf(login.blocks[0]), (Strings{"URL", "URL 2", "Login", "Password", "TOTP", "Notes", "remember"}));
  EXPECT_EQ(login.blocks[1].label, "Security");
  EXPECT_TRUE(fieldOf(login.blocks[1], "PIN")->hidden);
  // In this format the password history is a block of its own at the end of the item, whereas the
  // Bitwarden reader adds it as a field of the login block.
  EXPECT_EQ(login.blocks.back().label, "Password history");
  EXPECT_TRUE(login.blocks.back().fields[0].hidden);
  ASSERT_EQ(login.files.size(), 1u);
  EXPECT_EQ(login.files[0].name, "photo.png");
  const ImportedItem& card = *itemTitled(tree, "Card");
  EXPECT_EQ(card.blocks[0].type, "bank_card");
  EXPECT_EQ(fieldOf(card.blocks[0], "expiry date")->value, "03/2031");
  EXPECT_EQ(fieldOf(card.blocks[1], "address")->value, "Paris, fr");
  const ImportedItem& doc = *itemTitled(tree, "Passport scan");
  ASSERT_EQ(doc.files.size(), 1u);
  EXPECT_EQ(doc.files[0].name, "scan.pdf");
  EXPECT_EQ(fieldOf(itemTitled(tree, "Router admin")->blocks[0], "Password")->hidden, true);
  EXPECT_EQ(itemTitled(tree, "Odd")->path, (Strings{"Work"}));
  // The same JSON saved alone reads without attachments.
  const ImportedTree alone =
      importBytes(bytesOf(fixtureText("onepassword_export.data")), "/in/EXPORT.JSON", ImportSource::onePassword1Pux);
  EXPECT_EQ(alone.items.size(), 5u);
  EXPECT_TRUE(itemTitled(alone, "Example Login")->files.empty());
}

TEST(OnePasswordImportTest, ReadsBothCsvHeaders) {
  // Two headers of the same source are read by one ImportSource. Both have to end in the same tags
  // and labels, so that nothing after the parser needs to know which header the file had.
  const ImportedTree current =
      importBytes(bytesOf(fixtureText("onepassword8_export.csv")), "/in/1p.csv", ImportSource::onePasswordCsv);
  ASSERT_EQ(current.items.size(), 1u);
  EXPECT_EQ(current.items[0].tags, (Strings{"finance", "money"}));
  EXPECT_EQ(fieldOf(current.items[0].blocks[0], "URL")->value, "https://bank.example");
  EXPECT_EQ(fieldOf(current.items[0].blocks[0], "TOTP")->kind, "totp");
  const ImportedTree legacy =
      importBytes(bytesOf(fixtureText("onepassword_legacy_export.csv")), "/in/1p.csv", ImportSource::onePasswordCsv);
  EXPECT_EQ(legacy.items[0].tags, (Strings{"a", "b"}));
  EXPECT_EQ(fieldOf(legacy.items[0].blocks[0], "TOTP")->value, "otpauth://totp/?secret=JBFHX9CSUMMI2IFV");
}

TEST(ZohoImportTest, ReadsBothForms) {
  const ImportedTree tree =
      importBytes(bytesOf(fixtureText("zoho_export.csv")), "/in/zoho.csv", ImportSource::zohoVaultCsv);
  ASSERT_EQ(tree.items.size(), 3u);
  const ImportedItem& mail = tree.items[0];
  EXPECT_EQ(mail.path, (Strings{"Work", "Mail"}));
  // Login stands in this list twice. A label may repeat inside a block, so code that looks a field
  // up by label alone cannot reach each of them.
  EXPECT_EQ(labelsOf(mail.blocks[0]), (Strings{"URL", "Login", "Password", "TOTP", "Notes", "Login", "Recovery"}));
  EXPECT_EQ(tree.items[1].tags, (Strings{"a", "b"}));
  EXPECT_EQ(tree.items[1].blocks[0].label, "Payment Card");
  EXPECT_EQ(tree.items[1].blocks[1].type, "generic");
  EXPECT_EQ(labelsOf(tree.items[2].blocks[0]), (Strings{"Host", "User Name", "Password"}));
  const ImportedTree general =
      importBytes(bytesOf(fixtureText("zoho_general_export.csv")), "/in/zoho.csv", ImportSource::zohoVaultGeneralCsv);
  // The description has no place of its own and stays as a field.
  EXPECT_EQ(labelsOf(general.items[0].blocks[0]), (Strings{"URL", "Notes", "Description"}));
  // Calls the parser directly with a header of two columns. Columns that are absent count as empty
  // and do not fail the read, and the name column becomes the title.
  EXPECT_EQ(parseZohoVaultCsv("Secret Name,Secret URL\nOnly,https://x\n", ",").items.at(0).title, "Only");
}

// A one-time code seed has to be base32, whose alphabet is A to Z and 2 to 7. TOTPSEED123 contains
// a 1, so no code can be made from it. The value must still reach the user, as a hidden text
// field.
TEST(BitwardenImportTest, KeepsATotpThatMakesNoCodeHiddenUnderItsOwnNameAndCountsIt) {
  struct Case {
    std::string name;
    std::string file;
    std::string path;
    // The name the export itself gives the value. The kept field uses it because the label TOTP is
    // reserved for values that do make a code.
    std::string sourceLabel;
  };
  const std::vector<Case> cases = {
      {"json",
       R"({"items":[{"type":1,"name":"Seed","login":{"totp":"TOTPSEED123"}},
                    {"type":1,"name":"Good","login":{"totp":"JBFHX9CSUMMI2IFV"}}]})",
       "/in/b.json", "totp"},
      {"csv",
       "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n"
       ",,login,Seed,,,0,,,,TOTPSEED123\n,,login,Good,,,0,,,,JBFHX9CSUMMI2IFV\n",
       "/in/b.csv", "login_totp"},
  };
  for (const Case& c : cases) {
    // The source comes from detection here, so each case also shows that its text is recognised
    // without being told the format.
    const DetectResult detected = detectImportBytes(bytesOf(c.file), c.path);
    const ImportedTree tree = parseImportBytes(bytesOf(c.file), c.path, detected);
    ASSERT_EQ(tree.items.size(), 2u) << c.name;
    const ImportedBlock& seed = tree.items[0].blocks[0];
    EXPECT_EQ(fieldOf(seed, "TOTP"), nullptr) << c.name;
    const ImportedField* kept = fieldOf(seed, c.sourceLabel);
    ASSERT_NE(kept, nullptr) << c.name;
    EXPECT_EQ(kept->value, "TOTPSEED123") << c.name;
    EXPECT_TRUE(kept->hidden) << c.name;
    EXPECT_EQ(kept->kind, "text") << c.name;
    EXPECT_EQ(fieldOf(tree.items[1].blocks[0], "TOTP")->value, "otpauth://totp/?secret=JBFHX9CSUMMI2IFV") << c.name;
    // The count covers the whole tree. The Good item has a proper seed, which becomes an otpauth
    // address, so just the Seed item adds to it.
    EXPECT_EQ(tree.unusableTotpValues, 1u) << c.name;
  }
}

TEST(BitwardenImportTest, CustomFieldsSharingANameKeepEveryValue) {
  // The writer puts fields of one label into one vault field: a second value gets a label of its own.
  const ImportedTree tree = parseBitwardenJson(R"({"items":[{"type":2,"name":"n","fields":[
      {"name":"Question","value":"blue"},{"name":"Question","value":"green"},{"name":"Question","value":"blue"},
      {"name":"Question 2","value":"red"},{"name":"Question","value":"grey"}]}]})");
  const ImportedBlock& block = tree.items.at(0).blocks.at(0);
  // Numbered labels avoid names that the item uses itself, including later ones. Green cannot stay
  // under Question, which holds blue, and Question 2 belongs to red further on, so green becomes
  // Question 3. The second blue equals the first and may share its label. Grey then takes the next
  // free name, Question 4.
  EXPECT_EQ(labelsOf(block), (Strings{"Question", "Question 3", "Question", "Question 2", "Question 4"}));
  EXPECT_EQ(fieldOf(block, "Question 3")->value, "green");
  EXPECT_EQ(fieldOf(block, "Question 4")->value, "grey");
}

TEST(LastPassImportTest, SecureNotesKeepMultiLineValuesAndEveryCardValueOnce) {
  // A secure note packs its fields into the extra column as lines of label and value. A line
  // without a colon, such as abc inside the key, continues the value before it. Once Notes begins,
  // everything up to the end is note text, even a line like "second: line" that looks like a new
  // label.
  const std::string file =
      "url,username,password,totp,extra,name,grouping,fav\n"
      "http://sn,,,,\"NoteType:Credit Card\nLanguage:en-US\nName on Card:Ada\nType:Visa\nNumber:4111\n"
      "Security Code:123\nStart Date:,\nExpiration Date:January,2030\nNotes:first line\nsecond: line\",Card,,0\n"
      "http://sn,,,,\"NoteType:SSH Key\nPrivate Key:-----BEGIN KEY-----\nabc\n-----END KEY-----\n"
      "Public Key:ssh-rsa AAA\nNotes:kept\nwhole\",Key,,0\n";
  const ImportedTree tree = importBytes(bytesOf(file), "/in/lp.csv", ImportSource::lastPassCsv);
  ASSERT_EQ(tree.items.size(), 2u);
  const ImportedItem& card = tree.items[0];
  ASSERT_EQ(card.blocks.size(), 2u);
  // The labels known for a card come first under the block's own names: Name on Card becomes
  // Cardholder and Security Code becomes CVV. Language and Type have no such place and follow as
  // extra fields. Start Date holds a bare comma, which counts as empty, so it leaves no field.
  EXPECT_EQ(labelsOf(card.blocks[0]), (Strings{"Cardholder", "Number", "CVV", "Expiry", "Language", "Type"}));
  EXPECT_EQ(fieldOf(card.blocks[0], "Expiry")->value, "January,2030");
  EXPECT_TRUE(fieldOf(card.blocks[0], "CVV")->hidden);
  EXPECT_EQ(fieldOf(card.blocks[1], "Notes")->value, "first line\nsecond: line");

  const ImportedItem& key = tree.items[1];
  const ImportedField* privateKey = fieldOf(key.blocks[0], "Private Key");
  // Stops the test here if the field is missing, since the checks below read through the pointer.
  ASSERT_NE(privateKey, nullptr);
  EXPECT_EQ(privateKey->value, "-----BEGIN KEY-----\nabc\n-----END KEY-----");
  EXPECT_TRUE(privateKey->hidden);
  EXPECT_TRUE(privateKey->multiline);
  EXPECT_EQ(fieldOf(key.blocks[0], "Public Key")->value, "ssh-rsa AAA");
  EXPECT_EQ(fieldOf(key.blocks[1], "Notes")->value, "kept\nwhole");
}

// One 1PUX item of the secure-note category whose sections hold the given fields.
std::string onePuxWithSections(const std::string& sections, const std::string& category = "003",
                               const std::string& overview = R"("title":"Item")") {
  // The arguments are pasted in without escaping. Sections must be JSON objects separated by
  // commas, and overview must be the members that go between its braces. The closing brackets at
  // the end match the nesting from overview out to accounts, so a new level has to be closed there
  // too.
  return R"({"accounts":[{"vaults":[{"items":[{"uuid":"u1","categoryUuid":")" + category +
         R"(","details":{"sections":[)" + sections + R"(]},"overview":{)" + overview + "}}]}]}]}";
}

TEST(OnePasswordImportTest, FieldsGiveTheirValueAndAlwaysALabel) {
  struct Case {
    std::string field;
    std::string label;
    std::string value;
    bool hidden = false;
  };
  // A title that is not empty wins. With an empty title the kind of value can supply the label, as
  // for Phone, URL and Email, while the plain string takes the section title Branch. The field
  // with no title member at all takes its id, pin. A date is in seconds since 1970: 946684800 is
  // 10957 whole days, which gives 2000-01-01. A value of an unfamiliar kind is still read as text.
  const std::vector<Case> cases = {
      {R"({"title":"","id":"p","value":{"phone":"555 0100"}})", "Phone", "555 0100"},
      {R"({"title":"","id":"w","value":{"url":"https://bank.example"}})", "URL", "https://bank.example"},
      {R"({"title":"kind","id":"m","value":{"menu":"checking"}})", "kind", "checking"},
      {R"({"title":"born","id":"d","value":{"date":946684800}})", "born", "2000-01-01"},
      {R"({"title":"","id":"e","value":{"email":{"email_address":"ada@example.com","provider":null}}})", "Email",
       "ada@example.com"},
      {R"({"title":"","id":"x","value":{"string":"in the section"}})", "Branch", "in the section"},
      {R"({"id":"pin","value":{"concealed":"1234"}})", "pin", "1234", true},
      {R"({"title":"later","id":"n","value":{"newKind":"its value"}})", "later", "its value"},
  };
  std::string fields;
  // The comma goes before each field except the first, because a leading or trailing comma would
  // make the JSON invalid.
  for (const Case& c : cases) fields += (fields.empty() ? "" : ",") + c.field;
  // Fields without a value leave no block behind.
  const std::string empty =
      R"({"title":"Contact Information","fields":[{"title":"","id":"a","value":{"url":""}},
          {"title":"b","id":"b","value":{"string":null}},{"title":"c","id":"c","value":{"phone":""}}]})";
  const ImportedTree tree = parseOnePassword1Pux(
      bytesOf(onePuxWithSections(R"({"title":"Branch","fields":[)" + fields + "]}," + empty)), "/in/e.json");
  ASSERT_EQ(tree.items.size(), 1u);
  const std::vector<ImportedBlock>& blocks = tree.items[0].blocks;
  ASSERT_EQ(blocks.size(), 1u);
  // The loop below pairs fields with cases by position, so the counts must agree first. This also
  // proves that the fields keep the order of the file.
  ASSERT_EQ(blocks[0].fields.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(blocks[0].fields[i].label, cases[i].label) << cases[i].field;
    EXPECT_EQ(blocks[0].fields[i].value, cases[i].value) << cases[i].field;
    EXPECT_EQ(blocks[0].fields[i].hidden, cases[i].hidden) << cases[i].field;
  }
  // Nothing at all to name it by: a field still gets a label.
  const ImportedTree bare = parseOnePassword1Pux(
      bytesOf(onePuxWithSections(R"({"fields":[{"title":"","value":{"string":"v"}}]})")), "/in/e.json");
  EXPECT_EQ(bare.items.at(0).blocks.at(0).fields.at(0).label, "Field");
}

TEST(OnePasswordImportTest, KeepsEveryOneTimeCodeOfAnItem) {
  // Two proper seeds and one text with spaces and an exclamation mark, which base32 does not have.
  // The second seed has no title, so its label depends on the block it lands in.
  const std::string otps =
      R"({"title":"","fields":[{"title":"one-time password","id":"TOTP_a","value":{"totp":"JBSWY3DPEHPK3PXP"}},
          {"title":"","id":"TOTP_b","value":{"totp":"GEZDGNBVGY3TQOJQ"}},
          {"title":"backup","id":"TOTP_c","value":{"totp":"NOT A SEED!"}}]})";
  const ImportedTree login = parseOnePassword1Pux(bytesOf(onePuxWithSections(otps, "001")), "/in/e.json");
  const ImportedBlock& site = login.items.at(0).blocks.at(0);
  // In a login the first usable code fills the block's own TOTP field, whatever its title was. The
  // next one finds that label taken and becomes TOTP 2. The text that is no seed keeps its title,
  // backup, and is counted as unusable.
  EXPECT_EQ(fieldOf(site, "TOTP")->value, "otpauth://totp/?secret=JBFHX9CSUMMI2IFV");
  ASSERT_NE(fieldOf(site, "TOTP 2"), nullptr);
  EXPECT_EQ(fieldOf(site, "TOTP 2")->value, "otpauth://totp/?secret=GEZDGNBVGY3TQOJQ");
  EXPECT_EQ(fieldOf(site, "TOTP 2")->kind, "totp");
  EXPECT_TRUE(fieldOf(site, "backup")->hidden);
  EXPECT_EQ(login.unusableTotpValues, 1u);

  // An item that is not a login keeps its code in its own block.
  const ImportedTree server = parseOnePassword1Pux(bytesOf(onePuxWithSections(otps, "110")), "/in/e.json");
  const ImportedBlock& block = server.items.at(0).blocks.at(0);
  EXPECT_EQ(block.type, "server");
  // Here the first code keeps its own title, so the label TOTP is still free for the untitled
  // second one. The same field was TOTP 2 in the login above.
  EXPECT_EQ(fieldOf(block, "one-time password")->kind, "totp");
  EXPECT_EQ(fieldOf(block, "TOTP")->value, "otpauth://totp/?secret=GEZDGNBVGY3TQOJQ");
}

TEST(OnePasswordImportTest, AnItemThatIsNotALoginKeepsItsWebAddressAndLoginFields) {
  // The password sits directly in details, the user name in loginFields and the address in the
  // overview. All three have to end up in the one generic block, where the designation username
  // gives the label Login.
  const std::string item =
      R"({"accounts":[{"vaults":[{"items":[{"uuid":"u1","categoryUuid":"005",
          "details":{"password":"secret-1","loginFields":[{"value":"ada","designation":"username"}]},
          "overview":{"title":"Router","url":"https://router.example"}}]}]}]})";
  const ImportedTree tree = parseOnePassword1Pux(bytesOf(item), "/in/e.json");
  const ImportedBlock& block = tree.items.at(0).blocks.at(0);
  EXPECT_EQ(block.type, "generic");
  EXPECT_EQ(labelsOf(block), (Strings{"Password", "URL", "Login"}));
  EXPECT_TRUE(fieldOf(block, "Password")->hidden);
  EXPECT_EQ(fieldOf(block, "URL")->value, "https://router.example");
}

TEST(ZohoImportTest, ReadsTheOlderExportWithItsChamberFolders) {
  // The file starts with a UTF-8 byte order mark directly before the first quote. Unless it is
  // dropped, the first column would not be read as Secret Name. The line break inside the quoted
  // ChamberName cell separates folders, so "Emails" and "Work" become two steps of the path.
  const std::string file =
      "\xEF\xBB\xBF\"Secret Name\",\"Description\",\"Secret URL\",\"SecretData\",\"Notes\",\"Favorite\","
      "\"ChamberName\"\n"
      "\"Mail\",\"Personal mailbox\",\"https://mail.example\",\"User Name:ada\nPassword:pw1\",\"n\",\"1\","
      "\"Emails\nWork\"\n"
      "\"Loose\",\"\",\"\",\"User Name:bob\",\"\",\"0\",\"\"\n";
  const ImportedTree tree = importBytes(bytesOf(file), "/in/zoho.csv", ImportSource::zohoVaultCsv);
  ASSERT_EQ(tree.items.size(), 2u);
  const ImportedItem& mail = tree.items[0];
  EXPECT_EQ(mail.path, (Strings{"Emails", "Work"}));
  // SecretData is split into its lines, and User Name and Password fill the fields of the login
  // block. Description has no field there and follows at the end.
  EXPECT_EQ(labelsOf(mail.blocks[0]), (Strings{"URL", "Login", "Password", "Notes", "Description"}));
  EXPECT_EQ(fieldOf(mail.blocks[0], "Login")->value, "ada");
  EXPECT_EQ(fieldOf(mail.blocks[0], "Description")->value, "Personal mailbox");
  EXPECT_TRUE(tree.items[1].path.empty());
}

}  // namespace
}  // namespace ostrel
