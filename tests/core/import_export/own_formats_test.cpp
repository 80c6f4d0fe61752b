/*
 * Exports items to text and reads them back through the importers, to show which parts of an item
 * survive each format. Most tests start from the same awkward items and compare the result field
 * by field; the own JSON and YAML are held to nearly the whole model, while CSV, Markdown and the
 * foreign formats are held to what they can carry. Further tests cover empty exports, malformed or
 * over-nested input, and how a vault document is turned into the item list that exports take.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/errors.h"
#include "core/import_export/foreign_formats.h"
#include "core/import_export/ostrel_formats.h"
#include "core/import_export/vault_export.h"
#include "tests/core/import_export/import_fixtures.h"

namespace ostrel {
namespace {

namespace json = boost::json;

using testing::bytesOf;
using testing::fieldOf;
using Strings = std::vector<std::string>;

// Items whose values hold what breaks naive writers.
std::vector<ImportedItem> trickyItems() {
  ImportedItem login;
  // The comma and quotes need escaping in CSV, JSON and YAML, and the accents check that UTF-8
  // passes through.
  login.title = "Caf\u00e9, \"Chez Zo\u00e9\"";
  login.icon = "coffee";
  login.tags = {"f\u00fbd", "work"};
  login.path = {"Perso", "Sorties"};
  // The notes hold lines that look like this program's own Markdown headings and fields, and the
  // password has a lone carriage return; both tempt a reader to split a value.
  login.blocks.push_back(
      webSiteBlock({.notes = "line 1\r\nline 2\n# Item: not an item\n## Block: no\n- Field: label=x, value=y",
                    .urls = {"https://caf\u00e9.example"},
                    .login = "zo\u00e9",
                    .password = "p,a\"s\rs",
                    .totp = "JBFHX9CSUMMI2IFV"}));
  login.blocks.push_back(typedBlock("server", {{.label = "Host", .value = "db"}}, "Office"));
  // An item with no blocks, path or tags; a format that writes one row per field could easily lose
  // it.
  ImportedItem bare;
  bare.title = "Folder-like";
  // The tests rely on this order: the login is item 0 and the bare one item 1.
  return {login, bare};
}

// The size checks use ASSERT because the loops index both lists with one counter. Such a failure
// leaves this helper, not the calling test.
void expectSameModel(const std::vector<ImportedItem>& a, const std::vector<ImportedItem>& b, bool icons) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].title, b[i].title);
    // Icons are compared on request, since the YAML export doesn't carry them.
    if (icons) {
      EXPECT_EQ(a[i].icon, b[i].icon);
    }
    EXPECT_EQ(a[i].tags, b[i].tags);
    EXPECT_EQ(a[i].path, b[i].path);
    ASSERT_EQ(a[i].blocks.size(), b[i].blocks.size());
    for (std::size_t j = 0; j < a[i].blocks.size(); ++j) {
      const ImportedBlock& x = a[i].blocks[j];
      const ImportedBlock& y = b[i].blocks[j];
      EXPECT_EQ(x.type, y.type);
      EXPECT_EQ(x.label, y.label);
      ASSERT_EQ(x.fields.size(), y.fields.size());
      for (std::size_t k = 0; k < x.fields.size(); ++k) {
        EXPECT_EQ(x.fields[k].label, y.fields[k].label);
        EXPECT_EQ(x.fields[k].value, y.fields[k].value);
        EXPECT_EQ(x.fields[k].hidden, y.fields[k].hidden);
        EXPECT_EQ(x.fields[k].multiline, y.fields[k].multiline);
        EXPECT_EQ(x.fields[k].kind, y.fields[k].kind);
      }
    }
  }
}

TEST(OwnFormatsTest, JsonAndYamlCarryTheWholeModel) {
  const std::vector<ImportedItem> items = trickyItems();
  // The time is in microseconds since 1970: 1,700,000,000 seconds is 22:13:20 on 14 November 2023,
  // and the remaining 123,000 microseconds print as .123.
  const std::string json = exportOstrelItems(items, CanonicalExportFormat::json, 1'700'000'000'123'000);
  EXPECT_NE(json.find("\"exported_at\": \"2023-11-14T22:13:20.123Z\""), std::string::npos);
  const ImportedTree fromJson = testing::importBytes(bytesOf(json), "/out/v.json", ImportSource::ostrelJson);
  expectSameModel(items, fromJson.items, true);
  // Here 456 microseconds are left below the millisecond, so six decimals are printed instead of
  // three.
  const std::string yaml = exportOstrelItems(items, CanonicalExportFormat::yaml, 1'700'000'000'123'456);
  EXPECT_NE(yaml.find("exported_at: \"2023-11-14T22:13:20.123456Z\""), std::string::npos);
  const ImportedTree fromYaml = testing::importBytes(bytesOf(yaml), "/out/v.yaml", ImportSource::ostrelYaml);
  expectSameModel(items, fromYaml.items, false);
  EXPECT_FALSE(fromYaml.items[0].icon);
}

TEST(OwnFormatsTest, CsvKeepsValuesFlagsAndFieldlessItems) {
  const std::vector<ImportedItem> items = trickyItems();
  const std::string csv = exportOstrelItems(items, CanonicalExportFormat::csv);
  const ImportedTree back = testing::importBytes(bytesOf(csv), "/out/v.csv", ImportSource::ostrelCsv);
  ASSERT_EQ(back.items.size(), 2u) << csv;
  EXPECT_EQ(back.items[1].title, "Folder-like");
  // The item without fields still gets its place in the CSV, and reading it must not invent a
  // block.
  EXPECT_TRUE(back.items[1].blocks.empty());
  const ImportedBlock& site = back.items[0].blocks[0];
  // The reader turns the lone carriage return into a line feed; the comma and the quote come back
  // unchanged.
  EXPECT_EQ(fieldOf(site, "Password")->value, "p,a\"s\ns");
  EXPECT_TRUE(fieldOf(site, "Password")->hidden);
  EXPECT_EQ(fieldOf(site, "Notes")->value,
            "line 1\nline 2\n# Item: not an item\n## Block: no\n- Field: label=x, value=y");
  EXPECT_TRUE(fieldOf(site, "Notes")->multiline);
  // The kind must survive as well as the text, or the field would come back as plain text.
  EXPECT_EQ(fieldOf(site, "TOTP")->kind, "totp");
  EXPECT_EQ(back.items[0].path, (Strings{"Perso", "Sorties"}));
  EXPECT_EQ(back.items[0].tags, (Strings{"f\u00fbd", "work"}));
  // A carriage return alone is enough to need quotes, as a reader may take it for the end of a
  // row.
  EXPECT_EQ(ostrelCsvCell("a\rb"), "\"a\rb\"");
}

TEST(OwnFormatsTest, MarkdownKeepsWholeValuesAndNeverReadsThemAsStructure) {
  std::vector<ImportedItem> items = trickyItems();
  // The label has a comma and the value has a blank line, an indented line and the text "value=",
  // all of which could be mistaken for the field syntax.
  items[0].blocks[1].fields.push_back({.label = "Hours, days", .value = "9-5,\n\n  Mon, value=Fri\n"});
  items[1].title = "Two\nlines";
  const std::string md = exportOstrelItems(items, CanonicalExportFormat::markdown);
  const ImportedTree back = testing::importBytes(bytesOf(md), "/out/v.md", ImportSource::ostrelMarkdown);
  ASSERT_EQ(back.items.size(), 2u);
  EXPECT_EQ(back.items[0].blocks.size(), 2u);
  // Markdown doesn't keep the type of a block: an unlabelled web_site block returns as a generic
  // one labelled web_site. The next block shows that a label of its own takes precedence over the
  // type name.
  EXPECT_EQ(back.items[0].blocks[0].type, "generic");
  EXPECT_EQ(back.items[0].blocks[0].label, "web_site");
  EXPECT_EQ(back.items[0].blocks[1].label, "Office");
  // Line ends come back as line feeds; only the ends of a value are trimmed.
  EXPECT_EQ(fieldOf(back.items[0].blocks[0], "Notes")->value,
            "line 1\nline 2\n# Item: not an item\n## Block: no\n- Field: label=x, value=y");
  EXPECT_EQ(fieldOf(back.items[0].blocks[0], "Password")->value, "p,a\"s\ns");
  ASSERT_NE(fieldOf(back.items[0].blocks[1], "Hours, days"), nullptr) << md;
  // The blank line and the indent inside the value stay; the line feed at its end is trimmed.
  EXPECT_EQ(fieldOf(back.items[0].blocks[1], "Hours, days")->value, "9-5,\n\n  Mon, value=Fri");
  EXPECT_EQ(back.items[1].title, "Two\nlines");
}

TEST(OwnFormatsTest, EmptyListsReadBackEmpty) {
  for (CanonicalExportFormat format : {CanonicalExportFormat::json, CanonicalExportFormat::yaml,
                                       CanonicalExportFormat::csv, CanonicalExportFormat::markdown}) {
    const std::string text = exportOstrelItems({}, format);
    // The path has no extension, so the format has to be recognised from the text, even with no
    // item in it.
    const DetectResult detected = detectImportBytes(bytesOf(text), "/out/empty");
    EXPECT_TRUE(parseImportBytes(bytesOf(text), "/out/empty", detected).items.empty()) << text;
  }
}

TEST(OwnFormatsTest, YamlRefusesAliasesDeepNestingAndSecondDocuments) {
  // Each level names the one before it twice, so the content doubles at every step; the reader
  // refuses aliases instead of expanding them.
  std::string bomb = "ostrel:\n  schema: 1\na: &a [\"x\",\"x\"]\nb: &b [*a,*a]\nitems: [*b]\n";
  EXPECT_THROW(parseOstrelYaml(bomb), FormatError);
  // Well-formed YAML, refused for its 300 levels of nesting alone.
  std::string deep = "items: " + std::string(300, '[') + std::string(300, ']') + "\n";
  EXPECT_THROW(parseOstrelYaml(deep), FormatError);
  EXPECT_THROW(parseOstrelYaml("items: []\n---\nitems: []\n"), FormatError);
  EXPECT_THROW(parseOstrelYaml("items: [\n"), FormatError);
  // A top-level list is valid YAML with no items in it, so it gives an empty tree; the JSON reader
  // below throws for a list at the top.
  EXPECT_TRUE(parseOstrelYaml("- 1\n").items.empty());
  // An object where the list of blocks belongs is an error, not an item without blocks.
  EXPECT_THROW(parseOstrelJson(R"({"items":[{"blocks":{}}]})"), FormatError);
  EXPECT_THROW(parseOstrelJson("[]"), FormatError);
}

TEST(ForeignExportTest, EachForeignExportReadsBackThroughItsImporter) {
  const std::vector<ImportedItem> items = trickyItems();
  struct Case {
    std::string name;
    std::string text;
    std::string path;
    ImportSource source;
    std::string password;
  };
  // Each case names the password it should read back: the JSON keeps the carriage return, the
  // three CSV formats turn it into a line feed.
  const std::vector<Case> cases = {
      {"bitwarden", exportBitwardenJson(items, 1), "/o/b.json", ImportSource::bitwardenJson, "p,a\"s\rs"},
      {"1password", exportOnePasswordCsv(items), "/o/o.csv", ImportSource::onePasswordCsv, "p,a\"s\ns"},
      {"lastpass", exportLastPassCsv(items), "/o/l.csv", ImportSource::lastPassCsv, "p,a\"s\ns"},
      {"zoho", exportZohoVaultCsv(items), "/o/z.csv", ImportSource::zohoVaultCsv, "p,a\"s\ns"},
  };
  for (const Case& c : cases) {
    const ImportedTree back = testing::importBytes(bytesOf(c.text), c.path, c.source);
    // Stops before items[0] is used on an empty list.
    ASSERT_FALSE(back.items.empty()) << c.name;
    const ImportedItem& login = back.items[0];
    EXPECT_EQ(login.title, items[0].title) << c.name;
    const ImportedBlock& site = login.blocks.at(0);
    // CSV readers make every line end a line feed.
    EXPECT_EQ(fieldOf(site, "Password")->value, c.password) << c.name;
    EXPECT_EQ(fieldOf(site, "URL")->value, "https://caf\u00e9.example") << c.name;
    // trickyItems gives the bare secret, and it comes back as an otpauth URI.
    EXPECT_EQ(fieldOf(site, "TOTP")->value, "otpauth://totp/?secret=JBFHX9CSUMMI2IFV") << c.name;
  }
}

TEST(ForeignExportTest, BitwardenIdsNeverCollideAndFoldersAreNumbered) {
  ImportedItem a;
  a.title = "a";
  a.path = {"Work", "Mail"};
  a.blocks = {webSiteBlock({.login = "x"}), typedBlock("bank_card", {{.label = "Number", .value = "1"}})};
  ImportedItem b;
  b.title = "b";
  b.path = {"Work"};
  b.blocks = {typedBlock("generic", {{.label = "Notes", .value = ""}})};
  const json::value root = json::parse(exportBitwardenJson({a, b}, 42));
  const json::array& folders = root.at("folders").as_array();
  ASSERT_EQ(folders.size(), 2u);
  // Folder ids count up from 1 in the order the items first use them: Work/Mail from item a comes
  // first, then Work from item b.
  EXPECT_EQ(folders[0].at("id").as_string(), "00000000-0000-0000-0000-000000000001");
  EXPECT_EQ(folders[1].at("name").as_string(), "Work");
  const json::array& ciphers = root.at("items").as_array();
  ASSERT_EQ(ciphers.size(), 2u);
  // Ids must differ between entries, or an importer could take two of them for one.
  EXPECT_NE(ciphers[0].at("id"), ciphers[1].at("id"));
}

TEST(VaultExportTest, CollectsItemsWithPathsAndLeavesOutTheBinAndEmptyFields) {
  // Deep is an item with fields that also has a child; one branch lies in the Bin, and Blank has a
  // single empty field.
  const json::value document = json::parse(R"({"items":[
    {"id":1,"title":"Outer","items":[{"id":2,"title":"Inner","items":[
      {"id":3,"title":"Deep","fields_blocks":[{"type":"web_site","fields":[
        {"label":"Login","value":"me"},{"label":"URL","value":""},
        {"label":"Secret","value":"ostrel:fp1:abc","passwordProtected":true},
        {"label":"Empty secret","value":"","passwordProtected":true},
        {"label":"Code","value":"otpauth://totp/?secret=AB","type":"totp"}]}],
       "items":[{"id":4,"title":"Child","fields_blocks":[{"fields":[{"label":"a","value":"b"}]}]}]}]}]},
    {"id":-1,"title":"Bin","items":[{"id":5,"title":"Trashed","fields_blocks":[{"type":"generic","fields":[{"label":"x","value":"y"}]}]}]},
    {"id":6,"title":"Blank","fields_blocks":[{"type":"generic","fields":[{"label":"x","value":""}]}]}
  ]})");
  const std::vector<ImportedItem> items = collectVaultItems(document.as_object());
  // Deep, Child and Blank. Outer and Inner serve as path parts, and Trashed is left out with the
  // Bin.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].path, (Strings{"Outer", "Inner"}));
  // The empty URL is dropped, but the empty password-protected field stays.
  EXPECT_EQ(testing::labelsOf(items[0].blocks[0]), (Strings{"Login", "Secret", "Empty secret", "Code"}));
  EXPECT_EQ(fieldOf(items[0].blocks[0], "Code")->kind, "totp");
  EXPECT_EQ(items[1].title, "Child");
  // Deep has fields of its own, so it doesn't count as a folder, and Child gets the same path as
  // Deep.
  EXPECT_EQ(items[1].path, (Strings{"Outer", "Inner"}));
  // The child's block names no type and is read as generic.
  EXPECT_EQ(items[1].blocks[0].type, "generic");
  // Dropping its one empty field leaves the block with nothing, so the block goes too, while the
  // item itself stays.
  EXPECT_TRUE(items[2].blocks.empty());
  // The extension and the leading dots go, and the colon and the star each become an underscore.
  EXPECT_EQ(vaultExportSafeBaseName("..Work:*.ostrel"), "Work__");
  // Nothing is left once the extension and dots are gone, so the fallback name is used.
  EXPECT_EQ(vaultExportSafeBaseName("....ostrel"), "vault");
}

}  // namespace
}  // namespace ostrel
