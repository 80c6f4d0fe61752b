// Layouts the managers write besides their current one: every 1Password CSV
// version, Zoho Vault's three-column export, LastPass rows the exporter broke,
// Bitwarden organisation exports. Each sample is written from the layout.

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
using testing::labelsOf;
using Strings = std::vector<std::string>;

// Runs one single-item sample per exporter version through detection and parsing, and expects the
// same labels from all of them, whatever the columns are called in the file.
TEST(OnePasswordCsvLayoutsTest, EveryVersionIsDetectedAndRead) {
  struct Case {
    std::string fixture;
    std::string title;
    std::string login;
    std::string password;
    Strings urls;
    std::string notes;
    // Without a value the one-time secret is not checked at all. The tags differ: they are always
    // compared, so a case that leaves them out requires the item to have none.
    std::optional<std::string> totp;
    std::vector<std::pair<std::string, std::string>> extra = {};
    Strings tags = {};
  };
  const std::vector<Case> cases = {
      {"onepassword4_export.csv",
       "Forum",
       "ada4",
       "pw-four",
       {"https://forum.example"},
       "four line one\nfour line two",
       std::nullopt},
      {"onepassword6_export.csv", "Shop", "ada6", "pw-six", {"https://shop.example"}, "six notes", std::nullopt},
      {"onepassword7_mac_export.csv",
       "Bank",
       "ada7m",
       "pw-\"seven\"",
       {"https://bank.example"},
       "He said \"hi\"",
       "otpauth://totp/Bank:ada?secret=JBFHX9CSUMMI2IFV",
       {{"security answer", "blue \\ green"}}},
      {"onepassword7_windows_export.csv",
       "Mail",
       "ada7w",
       "pw-seven-win",
       {"https://mail.example", "https://webmail.example"},
       "win notes",
       "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV",
       {{"PIN", "2468"}, {"TOTP 2", "otpauth://totp/Backup?secret=GEZDGNBVGY3TQOJQ"}},
       {"home", "work"}},
      {"onepassword8_export.csv",
       "Bank",
       "ada",
       "pa,ss",
       {"https://bank.example"},
       "Call before travelling",
       "otpauth://totp/Bank:ada?secret=JBFHX9CSUMMI2IFV&issuer=Bank",
       {},
       {"finance", "money"}},
  };
  for (const Case& c : cases) {
    const ImportedTree tree =
        importBytes(bytesOf(fixtureText(c.fixture)), "/in/" + c.fixture, ImportSource::onePasswordCsv);
    ASSERT_EQ(tree.items.size(), 1u) << c.fixture;
    const ImportedItem& item = tree.items[0];
    EXPECT_EQ(item.title, c.title) << c.fixture;
    EXPECT_EQ(item.tags, c.tags) << c.fixture;
    const ImportedBlock& site = item.blocks.at(0);
    EXPECT_EQ(fieldOf(site, "Login")->value, c.login) << c.fixture;
    EXPECT_EQ(fieldOf(site, "Password")->value, c.password) << c.fixture;
    for (std::size_t u = 0; u < c.urls.size(); ++u) {
      // The first address is labelled "URL" and later ones are numbered from 2, so the Windows
      // sample's second address is expected under "URL 2". Its second one-time secret follows the
      // same pattern as "TOTP 2".
      const std::string label = u == 0 ? "URL" : "URL " + std::to_string(u + 1);
      ASSERT_NE(fieldOf(site, label), nullptr) << c.fixture << " " << label;
      EXPECT_EQ(fieldOf(site, label)->value, c.urls[u]) << c.fixture;
    }
    EXPECT_EQ(fieldOf(site, "Notes")->value, c.notes) << c.fixture;
    if (c.totp) {
      ASSERT_NE(fieldOf(site, "TOTP"), nullptr) << c.fixture;
      EXPECT_EQ(fieldOf(site, "TOTP")->value, *c.totp) << c.fixture;
      // The kind is checked beside the value, since a secret kept as plain text would have the
      // right value and still not be a one-time code field.
      EXPECT_EQ(fieldOf(site, "TOTP")->kind, "totp") << c.fixture;
    }
    for (const auto& [label, value] : c.extra) {
      ASSERT_NE(fieldOf(site, label), nullptr) << c.fixture << " " << label;
      EXPECT_EQ(fieldOf(site, label)->value, value) << c.fixture;
    }
    // The record's kind and flags are not values.
    EXPECT_EQ(fieldOf(site, "Type"), nullptr) << c.fixture;
  }
}

// 7 for Mac writes an identity's user name in "Username" and again in its
// section's "username(username)" column.
TEST(OnePasswordCsvLayoutsTest, AValueWrittenInTheItemsColumnAndItsSectionsIsKeptOnce) {
  struct Case {
    std::string name;
    std::string row;
    Strings labels;
  };
  // Pairs each plain column with a section column in the "label(id)" form. The rows below fill
  // both with equal or different values to show when the second one is dropped.
  const std::string header =
      "\"Title\",\"Type\",\"Username\",\"username(username)\",\"Password\",\"password(password)\",\"URL\","
      "\"URL(url)\",\"first name(firstname)\"\n";
  // In the last case "bob" differs from "ada" and "pw2" from "pw", so both stay under their
  // section labels "username" and "password". The plain URL cell is empty there, so the section's
  // address has nothing to repeat and is kept as "URL".
  const std::vector<Case> cases = {
      {"identity",
       "\"Identity Item\",\"Identity\",\"userNam3\",\"userNam3\",,,,,\"first name\"\n",
       {"Login", "first name"}},
      {"login with every value twice",
       "\"Bank\",\"Login\",\"ada\",\"ada\",\"pw\",\"pw\",\"https://bank.example\",\"https://bank.example\",\n",
       {"URL", "Login", "Password"}},
      {"other values stay",
       "\"Bank\",\"Login\",\"ada\",\"bob\",\"pw\",\"pw2\",,\"https://b.example\",\n",
       {"Login", "Password", "username", "password", "URL"}},
  };
  for (const Case& c : cases) {
    const ImportedTree tree =
        importBytes(bytesOf(header + c.row), "/in/" + c.name + ".csv", ImportSource::onePasswordCsv);
    ASSERT_EQ(tree.items.size(), 1u) << c.name;
    ASSERT_EQ(tree.items[0].blocks.size(), 1u) << c.name;
    // Compares the complete list in order, so an extra, missing or moved field fails even though
    // no values are looked at.
    EXPECT_EQ(labelsOf(tree.items[0].blocks[0]), c.labels) << c.name;
  }
}

TEST(OnePasswordCsvLayoutsTest, AFileWithRowsButNoItemsSaysWhy) {
  struct Case {
    std::string name;
    std::string file;
    std::string message;
  };
  // A title of one space counts as no title, just as an empty one does, so both rows of the second
  // file are untitled and the message speaks of 2 rows.
  const std::vector<Case> cases = {
      {"no title column", "name,username,password\nForum,ada,pw\n",
       "the file has no \"Title\" column for the titles of its 1 rows"},
      {"untitled rows", "Title,Username,Password\n ,ada,pw\n,bob,pw2\n", "none of its 2 rows has a title"},
  };
  for (const Case& c : cases) {
    try {
      (void)parseOnePasswordCsv(c.file, ",");
      // Reached when the parser returns instead of throwing. An exception that is not a
      // FormatError passes the handler by and fails the test as uncaught.
      ADD_FAILURE() << c.name << ": read without a word";
    } catch (const FormatError& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.name;
    }
  }
  // A header with no rows is an empty export, not an error: there was nothing to lose, so the
  // result is an empty tree without a message.
  EXPECT_TRUE(parseOnePasswordCsv("Title,Username\n", ",").items.empty());
  // The JSON readers keep the same rule. A blank name and an absent one both count as unnamed,
  // which gives the 2 in the message.
  try {
    (void)parseBitwardenJson(R"({"items":[{"type":1,"name":" "},{"type":2}]})");
    ADD_FAILURE() << "untitled Bitwarden items read without a word";
  } catch (const FormatError& error) {
    EXPECT_STREQ(error.what(), "none of its 2 items has a name");
  }
  try {
    (void)parseOnePassword1Pux(
        bytesOf(R"({"accounts":[{"vaults":[{"items":[{"uuid":"u","overview":{"title":""}}]}]}]})"), "/in/export.json");
    ADD_FAILURE() << "untitled 1PUX items read without a word";
  } catch (const FormatError& error) {
    EXPECT_STREQ(error.what(), "none of its 1 items has a title");
  }
}

// The header has no "label(id)" column to hint at the backslash dialect, so the cells have to show
// it. Once C++ escaping is undone the file holds \"hi\" and p\\w, which must be read as "hi" in
// quotes and p\w.
TEST(OnePasswordCsvLayoutsTest, BackslashQuotesAreReadWithoutTheLabelIdHeaderToo) {
  const ImportedTree tree = parseOnePasswordCsv(
      "Title,Username,Password,URL\n\"Say \\\"hi\\\"\",\"ada\",\"p\\\\w\",\"https://a.example\"\n", ",");
  ASSERT_EQ(tree.items.size(), 1u);
  EXPECT_EQ(tree.items[0].title, "Say \"hi\"");
  EXPECT_EQ(fieldOf(tree.items[0].blocks[0], "Password")->value, "p\\w");
}

// Version 6's "Type" holds the item's category or the group it sat in.
TEST(OnePasswordCsvLayoutsTest, TheTypeColumnPicksTheItemTypeOrItsFolder) {
  // The path is what the "Type" cell gave when it named a group; it stays empty when the cell
  // named a category, which then shows in the block type.
  struct Case {
    std::string title;
    Strings path;
    std::string blockType;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  const std::vector<Case> cases = {
      {"chirp.example",
       {"Social"},
       "web_site",
       {{"URL", "https://chirp.example/"}, {"Login", "robin"}, {"Password", "kq7,Lm!2"}}},
      {"robin@ws.example", {"Emails", "WS"}, "web_site", {{"Login", "robin"}, {"Notes", "Work mail"}}},
      {"empty entry", {"CornerCases"}, "web_site", {}},
      {"Visa", {}, "bank_card", {}},
      {"Recipe", {}, "generic", {{"Notes", "first line\nsecond line"}}},
      {"Shop", {}, "web_site", {{"URL", "https://shop.example"}, {"Password", "pw-login"}}},
  };
  const ImportedTree tree =
      importBytes(bytesOf(fixtureText("onepassword6_groups_export.csv")), "/in/1p6.csv", ImportSource::onePasswordCsv);
  // Cases and items are matched by position, so the counts must agree before the loop indexes the
  // tree, and the case order must follow the file's rows.
  ASSERT_EQ(tree.items.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const ImportedItem& item = tree.items[i];
    EXPECT_EQ(item.title, c.title);
    EXPECT_EQ(item.path, c.path) << c.title;
    ASSERT_FALSE(item.blocks.empty()) << c.title;
    EXPECT_EQ(item.blocks[0].type, c.blockType) << c.title;
    // Checks the fields listed and ignores others, so a case with an empty list tests title, path
    // and block type alone.
    for (const auto& [label, value] : c.fields) {
      ASSERT_NE(fieldOf(item.blocks[0], label), nullptr) << c.title << " " << label;
      EXPECT_EQ(fieldOf(item.blocks[0], label)->value, value) << c.title;
    }
    // The category or group is not kept a second time as a field.
    for (const ImportedBlock& block : item.blocks) EXPECT_EQ(fieldOf(block, "Type"), nullptr) << c.title;
  }
  // A card's notes stand in a block of their own beside the card.
  ASSERT_EQ(tree.items[3].blocks.size(), 2u);
  EXPECT_EQ(fieldOf(tree.items[3].blocks[1], "Notes")->value, "Card notes");
}

// 1Password 7 for Mac writes tags as a Cocoa set in its text form.
TEST(OnePasswordCsvLayoutsTest, TagsOfACocoaSetAreReadAndAnythingElseIsKept) {
  struct Case {
    std::string name;
    std::string cell;  // as the file holds it, quoted in the backslash dialect
    Strings tags;
    // When set, the cell could not be read as tags, and its whole text must survive in a "Tags"
    // field of the first block.
    std::optional<std::string> keptField = std::nullopt;
  };
  // Two layers are undone: the file's backslash dialect, then the set's own escapes. \Ud83d\Ude00
  // is a surrogate pair for U+1F600, written in UTF-8 as F0 9F 98 80; half a pair alone becomes
  // the replacement character U+FFFD, bytes EF BF BD. A set that breaks off or holds a stray word
  // gives no tags at all, not the ones read so far.
  const std::vector<Case> cases = {
      {"one name", "\"{(\n    \\\"Starter Kit\\\"\n)}\"", {"Starter Kit"}},
      {"names one a line, bare, with commas, quotes and escapes",
       R"("{(
    Work,
    \"Starter Kit\",
    \"a, b\",
    \"say \\\"hi\\\"\",
    \"caf\\U00e9 \\Ud83d\\Ude00\"
)}")",
       {"Work", "Starter Kit", "a, b", "say \"hi\"", "caf\xC3\xA9 \xF0\x9F\x98\x80"}},
      {"an empty set", "\"{(\n)}\"", {}},
      {"half a surrogate pair", "\"{(\n    \\\"x\\\\Ud83d\\\"\n)}\"", {"x\xEF\xBF\xBD"}},
      {"a set cut short", "\"{(\n    \\\"Starter Kit\n)}\"", {}, "{(\n    \"Starter Kit\n)}"},
      {"a set with a stray word", "\"{(\n    \\\"a\\\" b\n)}\"", {}, "{(\n    \"a\" b\n)}"},
      {"a plain list", "\"home, work\"", {"home", "work"}},
  };
  for (const Case& c : cases) {
    const std::string file =
        "Title,Username,Password,URL,Tags,security answer(answer_q1)\n\"Bank\",\"ada\",\"pw\","
        "\"https://bank.example\"," +
        c.cell + ",\"blue\"\n";
    const ImportedTree tree = parseOnePasswordCsv(file, ",");
    ASSERT_EQ(tree.items.size(), 1u) << c.name;
    EXPECT_EQ(tree.items[0].tags, c.tags) << c.name;
    const ImportedField* kept = fieldOf(tree.items[0].blocks[0], "Tags");
    // Demands that the field exist exactly when the case expects it, so tags that were read may
    // not also appear as a field. It also ensures that the expected text is there to be
    // dereferenced below.
    ASSERT_EQ(kept != nullptr, c.keptField.has_value()) << c.name;
    if (kept) {
      EXPECT_EQ(kept->value, *c.keptField) << c.name;
    }
  }
}

// A column whose header cell is empty (the first of 1Password 6's layout)
// still keeps what its rows hold.
TEST(OnePasswordCsvLayoutsTest, AColumnWithoutANameKeepsItsCells) {
  struct Case {
    std::string name;
    std::string text;
    ImportSource source;
    std::string label;
  };
  // The made-up label counts columns from 1 over the whole header: in
  // "name,login_uri,,login_username" the nameless one comes third, hence "Column 3".
  const std::vector<Case> cases = {
      {"1Password 6", ",Type,Title,URL,Username\nkept-1,Social,Chirp,https://c.example,robin\n",
       ImportSource::onePasswordCsv, "Column 1"},
      {"Bitwarden", "name,login_uri,,login_username\nSite,https://s.example,kept-1,ada\n", ImportSource::bitwardenCsv,
       "Column 3"},
  };
  for (const Case& c : cases) {
    const ImportedTree tree = importBytes(bytesOf(c.text), "/in/file.csv", c.source);
    ASSERT_EQ(tree.items.size(), 1u) << c.name;
    const ImportedField* kept = fieldOf(tree.items[0].blocks.at(0), c.label);
    ASSERT_NE(kept, nullptr) << c.name;
    EXPECT_EQ(kept->value, "kept-1") << c.name;
  }
}

TEST(ZohoLayoutsTest, TheThreeColumnExportKeepsTheCellsPastItsHeader) {
  const ImportedTree tree = importBytes(bytesOf(fixtureText("zoho_three_column_export.csv")), "/in/zoho.csv",
                                        ImportSource::zohoVaultGeneralCsv);
  ASSERT_EQ(tree.items.size(), 3u);
  const ImportedBlock& mail = tree.items[0].blocks.at(0);
  EXPECT_EQ(tree.items[0].title, "Mail");
  // The complete list shows that the cells beyond the header were given their proper labels, not
  // left as numbered columns.
  EXPECT_EQ(labelsOf(mail), (Strings{"URL", "Login", "Password", "Notes"}));
  EXPECT_EQ(fieldOf(mail, "Login")->value, "ada");
  EXPECT_EQ(fieldOf(mail, "Password")->value, "pw-zoho");
  // No header names this cell as a password, so its being hidden depends on the reader having
  // recognised its place in the row.
  EXPECT_TRUE(fieldOf(mail, "Password")->hidden);
  const ImportedBlock& bank = tree.items[1].blocks.at(0);
  EXPECT_EQ(fieldOf(bank, "Password")->value, "pw-bank");
  // A cell with no known meaning is kept under its position in the row, counted from 1 like a
  // column with an empty header.
  EXPECT_EQ(fieldOf(bank, "Column 6")->value, "PIN 1357");
  EXPECT_EQ(labelsOf(tree.items[2].blocks.at(0)), (Strings{"URL", "Notes"}));
}

// A secret-data entry that gives the login its user name or password is
// that field, under every name the reader takes one from; another value
// under such a name stays beside it.
TEST(ZohoLayoutsTest, AnEntryTakenForTheLoginIsNotKeptAgain) {
  struct Case {
    std::string secret;
    Strings labels;
  };
  // In the last case "User Name" supplies the login, so "bob" is a second value and becomes "Login
  // 2" to stay apart from it. "Password" supplies pw, and pw2 keeps its own label "passphrase". In
  // the first two cases each value is taken once, so no further label may appear.
  const std::vector<Case> cases = {
      {"Login:ada\npassphrase:pw", {"URL", "Login", "Password"}},
      {"login:ada\npass word:pw", {"URL", "Login", "Password"}},
      {"User Name:ada\nLogin:bob\nPassword:pw\npassphrase:pw2", {"URL", "Login", "Password", "Login 2", "passphrase"}},
  };
  const std::string header =
      "\"Password Name\",\"Password URL\",\"SecretData\",\"Notes\",\"CustomData\",\"Tags\",\"Classification\","
      "\"Favorite\",\"TOTP\",\"Folder Name\"\n";
  for (const Case& c : cases) {
    const std::string row = "Mail,https://m.example,\"SecretType:Web Account\n" + c.secret + "\",,,,E,0,,\n";
    const ImportedTree tree = importBytes(bytesOf(header + row), "/in/zoho.csv", ImportSource::zohoVaultCsv);
    ASSERT_EQ(tree.items.size(), 1u) << c.secret;
    EXPECT_EQ(labelsOf(tree.items[0].blocks.at(0)), c.labels) << c.secret;
  }
}

TEST(LastPassRepairTest, RowsTheExporterLeftUnquotedAreRepairedAndTheRestCounted) {
  const ImportedTree tree =
      importBytes(bytesOf(fixtureText("lastpass_broken_rows.csv")), "/in/lastpass.csv", ImportSource::lastPassCsv);
  ASSERT_EQ(tree.items.size(), 4u);
  // The row that could not be repaired is counted instead of vanishing, so the user can be told
  // that the import is incomplete.
  EXPECT_EQ(tree.leftOutRows, 1u);
  const ImportedItem& a = tree.items[0];
  EXPECT_EQ(a.title, "Site A");
  EXPECT_EQ(a.path, (Strings{"Work"}));
  EXPECT_EQ(fieldOf(a.blocks[0], "Password")->value, "pw-a");
  // The note spans three lines and contains a comma, without quotes in the file. Repair has to
  // join the lines and give the comma back to the note, or the later columns would shift and spoil
  // title and folder.
  EXPECT_EQ(fieldOf(a.blocks[0], "Notes")->value, "first line\nsecond line, with a comma\nthird line");
  const ImportedItem& note = tree.items[1];
  EXPECT_EQ(note.title, "secure note with commas (a, b)");
  EXPECT_TRUE(note.path.empty());
  EXPECT_EQ(fieldOf(note.blocks[0], "Notes")->value, "plain note text");
  EXPECT_EQ(fieldOf(tree.items[2].blocks[0], "Notes")->value, "quoted, notes");
  EXPECT_EQ(tree.items[3].path, (Strings{"Home", "Sub"}));
  EXPECT_EQ(fieldOf(tree.items[3].blocks[0], "Notes")->value, "notes of d\nmore of d");
}

TEST(LastPassRepairTest, AFileOfWellFormedRowsReadsAsBeforeAndUnreadableFilesSayWhy) {
  const std::string header = "url,username,password,totp,extra,name,grouping,fav\n";
  // A quoted line break is proper CSV, so this row must not pass for a broken one: the note keeps
  // both lines and the count of left out rows stays 0.
  const ImportedTree plain = parseLastPassCsv(header + "https://a.example,ada,pw,,\"n1\nn2\",A,,0\n", ",");
  ASSERT_EQ(plain.items.size(), 1u);
  EXPECT_EQ(plain.leftOutRows, 0u);
  struct Case {
    std::string name;
    std::string rows;
    std::string message;
  };
  // In the first case the two lines join into url, ada, pw, an empty cell and a two-line note,
  // which makes 5 of 8 columns at the end of the file. The second row is complete but its name is
  // empty. In the third, a line of 2 columns runs into one that has all 8, and no usable row comes
  // out.
  const std::vector<Case> cases = {
      {"cut short", "https://a.example,ada,pw,,notes\nmore notes",
       "The file looks cut short: its last row has 5 of 8 columns"},
      {"only untitled rows", "https://a.example,ada,pw,,,,,0\n", "none of its 1 rows has a title"},
      {"no row readable", "https://a.example,ada\nhttps://b.example,bob,pw,,,,,0\n",
       "none of its 1 rows could be read"},
  };
  for (const Case& c : cases) {
    try {
      (void)parseLastPassCsv(header + c.rows, ",");
      ADD_FAILURE() << c.name << ": read without a word";
    } catch (const FormatError& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.name;
    }
  }
}

// With no folders in the file, the collections take their place in the path. An item in no
// collection stays at the top level with an empty path.
TEST(BitwardenLayoutsTest, AnOrganisationExportPlacesItemsByTheirFirstCollection) {
  const ImportedTree tree = importBytes(bytesOf(fixtureText("bitwarden_organization_export.json")), "/in/org.json",
                                        ImportSource::bitwardenJson);
  ASSERT_EQ(tree.items.size(), 3u);
  EXPECT_EQ(tree.items[0].path, (Strings{"Shared", "Servers"}));
  EXPECT_EQ(tree.items[1].path, (Strings{"Finance"}));
  EXPECT_TRUE(tree.items[2].path.empty());
  // A file with folders keeps placing items by folder.
  const ImportedTree foldered = parseBitwardenJson(
      R"({"folders":[{"id":"f","name":"Mine"}],"collections":[{"id":"c","name":"Theirs"}],)"
      R"("items":[{"type":1,"name":"a","folderId":"f","collectionIds":["c"]},{"type":1,"name":"b","collectionIds":["c"]}]})");
  EXPECT_EQ(foldered.items.at(0).path, (Strings{"Mine"}));
  EXPECT_TRUE(foldered.items.at(1).path.empty());
}

TEST(BitwardenLayoutsTest, PrivateKeysAreHiddenWhateverTheSource) {
  const ImportedTree bitwarden = importBytes(bytesOf(fixtureText("bitwarden_organization_export.json")), "/in/org.json",
                                             ImportSource::bitwardenJson);
  const ImportedField* key = fieldOf(bitwarden.items.at(1).blocks.at(0), "Private Key");
  ASSERT_NE(key, nullptr);
  // The key must be hidden although it arrives as an ordinary text member of the export, and
  // multiline so that its line breaks can be shown.
  EXPECT_TRUE(key->hidden);
  EXPECT_TRUE(key->multiline);
  // The public half of the same item stays visible, which shows that hiding follows the field and
  // is not applied to the whole block.
  EXPECT_FALSE(fieldOf(bitwarden.items.at(1).blocks.at(0), "Public Key")->hidden);
}

}  // namespace
}  // namespace ostrel
