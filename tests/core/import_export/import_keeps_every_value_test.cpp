// Each format's fullest sample file, read as the import does: every value the
// file holds for the user (not its ids, dates of change or flags) must reach
// the import model somewhere, as a title, tag, folder, label, value or file.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>
#include <set>

#include "core/import_export/csv_reader.h"
#include "core/utils/text.h"
#include "tests/core/import_export/import_fixtures.h"

namespace ostrel {
namespace {

namespace json = boost::json;
using testing::bytesOf;
using testing::fixtureText;
using testing::importBytes;
using Strings = std::vector<std::string>;

// Flattens the tree into one list of texts without recording where each came from, so a value
// passes the check wherever it landed. Whether a field is hidden, its kind and a block's type are
// left out and not tested here.
std::vector<std::string> modelTexts(const ImportedTree& tree) {
  std::vector<std::string> texts;
  for (const ImportedItem& item : tree.items) {
    texts.push_back(item.title);
    texts.insert(texts.end(), item.tags.begin(), item.tags.end());
    texts.insert(texts.end(), item.path.begin(), item.path.end());
    // The folder path is listed both in parts and joined, so {"Work", "Mail"} gives "Work", "Mail"
    // and "Work/Mail", and a folder named either way in a file is found.
    texts.push_back(joinTexts(item.path, "/"));
    if (item.notes) texts.push_back(*item.notes);
    for (const ImportedBlock& block : item.blocks) {
      if (block.label) texts.push_back(*block.label);
      for (const ImportedField& field : block.fields) {
        texts.emplace_back(field.label);
        texts.emplace_back(field.value);
      }
    }
    for (const ImportedFileRef& file : item.files) texts.push_back(file.name);
  }
  return texts;
}

// "Label:value" lines (secure notes, secret data, custom fields) hold their
// value after the colon; each other line is a value of its own.
void addLineValues(std::string_view text, std::vector<std::string>& out) {
  for (const std::string& line : splitText(text, "\n")) {
    std::string value = utils::trimText(line);
    if (const std::size_t colon = value.find(':'); colon != std::string::npos) {
      const std::string label = utils::trimText(value.substr(0, colon));
      // The record's type decides its block; it is not a value.
      if (label == "NoteType" || label == "SecretType") continue;
      value = utils::trimText(value.substr(colon + 1));
    }
    // A label with nothing after it, such as "Hostname:", adds no value, so empty fields in a
    // sample are not demanded of the model.
    if (!value.empty()) out.push_back(std::move(value));
  }
}

// Values a reader writes into one text of its own making (a bare one-time
// secret as its URI, a card's month and year, an address's parts): each
// with the whole text it must stand in.
using ComposedValues = std::map<std::string, std::string>;

// Each value must stand whole in the model: as a whole text, or as a whole
// line of one cut as the file's lines are, or inside the text it is
// composed into. A value that reached the model cut short or run into its
// neighbour is lost.
std::vector<std::string> lostValues(const ImportedTree& tree, const std::vector<std::string>& values,
                                    const ComposedValues& composed) {
  const std::vector<std::string> texts = modelTexts(tree);
  // Holds every form in which a model text may answer for a value: the whole text, each of its
  // lines, and each line with its label cut off. For "Email:e1\nplain" that gives the whole text,
  // "Email:e1", "plain" and "e1". The lookup is by equality, so a fragment of a longer line does
  // not count.
  std::set<std::string> kept;
  for (const std::string& text : texts) {
    kept.insert(utils::trimText(text));
    for (const std::string& line : splitText(text, "\n")) kept.insert(utils::trimText(line));
    std::vector<std::string> lineValues;
    addLineValues(text, lineValues);
    kept.insert(lineValues.begin(), lineValues.end());
  }
  std::vector<std::string> lost;
  for (const std::string& value : values) {
    if (kept.contains(value)) continue;
    // The composed text must itself stand whole in the model. With "V1pux city" mapped to the full
    // address, finding the city in an address that lacks its country is still a loss.
    if (const auto into = composed.find(value); into != composed.end() && kept.contains(into->second)) continue;
    // Where it stands cut or joined, to tell the two apart.
    std::string report = value;
    // Adds each model text that contains the lost value to the report. A value reported alone
    // appears nowhere in the model, while one followed by "inside" did arrive, but joined to
    // something else.
    for (const std::string& text : texts)
      if (text.find(value) != std::string::npos) report += " inside \"" + text + "\"";
    lost.push_back(std::move(report));
  }
  return lost;
}

// One CSV sample and how to read its cells. The three column lists are matched against header
// names and the markers against whole cells; a column in none of the lists is read line by line.
// The source is the one detection must arrive at, or importBytes throws.
struct CsvSample {
  std::string fixture;
  ImportSource source;
  std::vector<std::string> flagColumns;
  std::vector<std::string> listColumns;    // split at ","
  std::vector<std::string> folderColumns;  // split at "/" and "\"
  std::vector<std::string> markers = {};   // cells that mark a kind of record
  ComposedValues composed = {};
};

// Builds the expected values from the file's own table rather than from the import's result, so a
// cell the reader drops still appears in this list and is reported as lost.
std::vector<std::string> csvValues(const CsvSample& sample, const std::string& text) {
  const CsvTable table = parseCsvTable(text, ",");
  auto in = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  std::vector<std::string> values;
  for (const CsvRow& csvRow : table.rows) {
    for (const auto& [column, cell] : csvRow.toMap()) {
      if (in(sample.flagColumns, column) || in(sample.markers, cell)) continue;
      if (in(sample.listColumns, column)) {
        // A list cell "home, work" becomes "home" and "work", as the reader makes separate tags of
        // it. Blank parts, as from a trailing comma, are passed over.
        for (const std::string& part : splitText(cell, ",")) {
          if (!isBlankText(part)) values.push_back(utils::trimText(part));
        }
      } else if (in(sample.folderColumns, column)) {
        // Both separators are brought to "/" first, so "Work\Mail" and "Work/Mail" each ask for
        // the folders "Work" and "Mail".
        std::string slashes = cell;
        std::replace(slashes.begin(), slashes.end(), '\\', '/');
        for (const std::string& part : splitText(slashes, "/")) addLineValues(part, values);
      } else {
        addLineValues(cell, values);
      }
    }
  }
  return values;
}

// A new sample needs its flag, list and folder columns named here. An unlisted flag column would
// demand that a cell such as "0" reach the model, and the test would report it as lost.
TEST(ImportKeepsEveryValueTest, EveryCsvCellReachesTheModel) {
  const std::vector<CsvSample> samples = {
      {"bitwarden_every_value.csv", ImportSource::bitwardenCsv, {"favorite", "type", "reprompt"}, {}, {"folder"}},
      {"lastpass_every_value.csv",
       ImportSource::lastPassCsv,
       {"fav"},
       {},
       {"grouping"},
       {"http://sn"},
       {{"JBFHX9CSUMMI2IFV", "otpauth://totp/?secret=JBFHX9CSUMMI2IFV"}}},
      {"onepassword_every_value.csv", ImportSource::onePasswordCsv, {"Favorite", "Archived"}, {"Tags"}, {}},
      {"zoho_every_value.csv",
       ImportSource::zohoVaultCsv,
       {"Classification", "Favorite"},
       {"Tags"},
       {"Folder Name"},
       {},
       {{"JBFHX9CSUMMI2IFV", "otpauth://totp/?secret=JBFHX9CSUMMI2IFV"}}},
      {"zoho_old_every_value.csv", ImportSource::zohoVaultCsv, {"Favorite"}, {}, {}},
      {"zoho_general_every_value.csv",
       ImportSource::zohoVaultGeneralCsv,
       {"Classification"},
       {"Tags"},
       {"Folder Name"}},
  };
  for (const CsvSample& sample : samples) {
    const std::string text = fixtureText(sample.fixture);
    const ImportedTree tree = importBytes(bytesOf(text), "/in/" + sample.fixture, sample.source);
    const std::vector<std::string> values = csvValues(sample, decodeUtf8Strict(bytesOf(text)));
    // Guards against a check that passes for want of input: a missing or nearly empty sample file
    // would give no values, and so no lost ones.
    ASSERT_GE(values.size(), 8u) << sample.fixture;
    // Compared with an empty list rather than tested for emptiness, so that a failure prints the
    // lost values and where they were found.
    EXPECT_EQ(lostValues(tree, values, sample.composed), std::vector<std::string>{}) << sample.fixture;
  }
}

// JSON members that are not the user's values, matched by the end of their key path.
bool isBookkeeping(const std::string& path, const std::vector<std::string>& ignored) {
  // Most ends begin with a dot to stop at a key's start: ".ps" matches "keys.ps" but not
  // "keys.apps". Ends that name the parent too, such as "fields.title", ignore a key under that
  // parent and leave it checked elsewhere.
  return std::any_of(ignored.begin(), ignored.end(), [&](const std::string& end) { return path.ends_with(end); });
}

// Walks the document and collects its strings and numbers. Booleans and nulls match no branch and
// add nothing, so a flag held as true or false needs no entry in the ignored list.
void jsonValues(const json::value& value, const std::string& path, const std::vector<std::string>& ignored,
                const std::map<std::string, std::string>& written, std::vector<std::string>& out) {
  if (const json::object* object = value.if_object()) {
    for (const auto& [key, member] : *object) {
      // The root's path is empty, so a member of an item's login gets ".items.login.username". An
      // ignored key cuts off everything below it, not just its own value.
      const std::string inner = path + "." + std::string(key);
      if (!isBookkeeping(inner, ignored)) jsonValues(member, inner, ignored, written, out);
    }
  } else if (const json::array* array = value.if_array()) {
    // Array entries keep the array's path with no index, so one ignored end covers every entry of
    // a list.
    for (const json::value& entry : *array) jsonValues(entry, path, ignored, written, out);
  } else if (value.is_string()) {
    addLineValues(value.get_string(), out);
  } else if (value.is_number()) {
    // A number is looked up by its JSON text: 203207 found in the written map asks for "07/2032",
    // while one that is not listed must reach the model with its digits unchanged.
    const std::string text = json::serialize(value);
    auto found = written.find(text);
    out.push_back(found == written.end() ? text : found->second);
  }
}

// The path is kept apart from the fixture's name because detection is given the path: the sample
// stored with the ending ".data" is read as "/in/export.json".
struct JsonSample {
  std::string fixture;
  std::string path;
  ImportSource source;
  std::vector<std::string> ignored;
  // Numbers the reader writes in another form (a month and year, a day).
  std::map<std::string, std::string> written;
  // Applied at the comparison, after strings have been cut and numbers rewritten. An expiry month
  // "11" passes when "11/2031" stands whole in the model.
  ComposedValues composed = {};
};

TEST(ImportKeepsEveryValueTest, EveryJsonValueReachesTheModel) {
  const std::vector<JsonSample> samples = {
      {"bitwarden_every_value.json",
       "/in/bitwarden.json",
       ImportSource::bitwardenJson,
       {".encrypted", ".id", ".organizationId", ".folderId", ".type", ".reprompt", ".favorite", ".revisionDate",
        ".creationDate", ".deletedDate", ".collectionIds", ".match", ".linkedId", ".lastUsedDate",
        ".passwordRevisionDate"},
       {},
       {{"11", "11/2031"}, {"2031", "11/2031"}}},
      {"onepassword_every_value.data",
       "/in/export.json",
       ImportSource::onePassword1Pux,
       {"accounts.attrs",
        "vaults.attrs.uuid",
        "vaults.attrs.desc",
        "vaults.attrs.avatar",
        "vaults.attrs.type",
        "items.uuid",
        ".favIndex",
        ".createdAt",
        ".updatedAt",
        ".state",
        ".categoryUuid",
        "loginFields.id",
        "loginFields.name",
        ".designation",
        ".fieldType",
        "sections.name",
        "sections.title",
        "fields.id",
        "fields.title",
        ".guarded",
        ".multiline",
        ".dontGenerate",
        ".inputTraits",
        ".ps",
        ".pbe",
        ".pgrng",
        ".subtitle",
        "urls.label",
        "passwordHistory.time",
        ".provider",
        "metadata.privateKey"},
       {{"203207", "07/2032"}, {"946684800", "2000-01-01"}},
       {{"JBFHX9CSUMMI2IFV", "otpauth://totp/?secret=JBFHX9CSUMMI2IFV"},
        {"JBJSF1KNJFDB6CCI", "otpauth://totp/?secret=JBJSF1KNJFDB6CCI"},
        {"V1pux street", "V1pux street, V1pux city, V1pux state, V1pux zip, V1pux country"},
        {"V1pux city", "V1pux street, V1pux city, V1pux state, V1pux zip, V1pux country"},
        {"V1pux state", "V1pux street, V1pux city, V1pux state, V1pux zip, V1pux country"},
        {"V1pux zip", "V1pux street, V1pux city, V1pux state, V1pux zip, V1pux country"},
        {"V1pux country", "V1pux street, V1pux city, V1pux state, V1pux zip, V1pux country"}}},
  };
  for (const JsonSample& sample : samples) {
    const std::string text = fixtureText(sample.fixture);
    const ImportedTree tree = importBytes(bytesOf(text), sample.path, sample.source);
    std::vector<std::string> values;
    jsonValues(json::parse(text), "", sample.ignored, sample.written, values);
    // As with the CSV samples, a floor on the count. It also catches an ignored end that matches
    // too much and silently removes a large part of the document.
    ASSERT_GT(values.size(), 20u) << sample.fixture;
    EXPECT_EQ(lostValues(tree, values, sample.composed), std::vector<std::string>{}) << sample.fixture;
  }
}

// A name met twice in one record (a line label, a column, a path and title)
// never makes two values one: each stands in a field of its own, and two
// records of one name stay two.
TEST(ImportKeepsEveryValueTest, NamesMetTwiceKeepEachValueOnce) {
  struct Case {
    std::string name;
    std::string text;
    std::string path;
    ImportSource source;
    Strings values;
    std::size_t items = 1;
    // Zero means the block count is not checked; the item count always is.
    std::size_t blocks = 0;  // in all, when it matters
  };
  // The own CSV case expects 5 items and 7 blocks. Work/Mail with a1 is cut off from a2 by the row
  // of another item, and a3 differs in its tags, so with Work/Other that makes four items of one
  // block each. Home/Box is the fifth: b2's generic block separates b1 from b3, and b4 joins b3,
  // giving three blocks.
  const std::vector<Case> cases = {
      {"LastPass note lines of one label",
       "url,username,password,totp,extra,name,grouping,fav\n"
       "http://sn,,,,\"NoteType:Server\nHostname:h1\nUsername:u1\nUsername:u2\nHostname:h2\",Box,,0\n",
       "/in/lp.csv",
       ImportSource::lastPassCsv,
       {"h1", "h2", "u1", "u2"}},
      {"LastPass card lines met twice",
       "url,username,password,totp,extra,name,grouping,fav\n"
       "http://sn,,,,\"NoteType:Credit Card\nName on Card:Ada\nNumber:4111\nNumber:5222\nSecurity Code:123\","
       "Card,,0\n",
       "/in/lp.csv",
       ImportSource::lastPassCsv,
       {"Ada", "4111", "5222", "123"}},
      {"Zoho secret and custom data naming a value twice",
       "\"Password Name\",\"Password URL\",\"SecretData\",\"Notes\",\"CustomData\",\"Tags\",\"Classification\","
       "\"Favorite\",\"TOTP\",\"Folder Name\"\n"
       "Mail,https://m.example,\"SecretType:Web Account\nUser Name:ada\nUsername:ada2\nPassword:pw1\nPassword:pw2\n"
       "Email:e1\",,\"Email:e2\nEmail:e3\",,E,0,,\n",
       "/in/zoho.csv",
       ImportSource::zohoVaultCsv,
       {"ada", "ada2", "pw1", "pw2", "e1", "e2", "e3"}},
      {"CSV columns of one name",
       "name,notes,login_uri,login_username,login_password,extra,extra,notes\n"
       "Site,n1,https://s.example,ada,pw,x1,x2,n2\n",
       "/in/bw.csv",
       ImportSource::bitwardenCsv,
       {"n1", "n2", "x1", "x2", "ada", "pw"}},
      {"own CSV items and blocks of one name",
       "path,title,tags,block_type,block_label,field_label,field_value,hidden,multiline,kind\n"
       "Work,Mail,,web_site,,Login,a1,,,text\n"
       "Work,Other,,generic,,Notes,o1,,,text\n"
       "Work,Mail,,web_site,,Login,a2,,,text\n"
       "Work,Mail,t2,web_site,,Login,a3,,,text\n"
       "Home,Box,,web_site,,Login,b1,,,text\n"
       "Home,Box,,generic,,Notes,b2,,,text\n"
       "Home,Box,,web_site,,Login,b3,,,text\n"
       "Home,Box,,web_site,,Password,b4,true,,text\n",
       "/in/own.csv",
       ImportSource::ostrelCsv,
       {"a1", "o1", "a2", "a3", "b1", "b2", "b3", "b4"},
       5,
       7},
      {"own Markdown field without a label",
       "# Ostrel export\n\n# Item: A\n## Block: generic\n- Field: label=, value=loose\n- Field: label=PIN, "
       "value=1234\n",
       "/in/own.md",
       ImportSource::ostrelMarkdown,
       {"loose", "1234"}},
  };
  for (const Case& c : cases) {
    const ImportedTree tree = importBytes(bytesOf(c.text), c.path, c.source);
    EXPECT_EQ(tree.items.size(), c.items) << c.name;
    std::size_t blocks = 0;
    // Counts the fields that hold each value over the whole tree, so a value copied into a second
    // block or item shows up as well as one repeated in its own block.
    std::map<std::string, std::size_t> holders;
    for (const ImportedItem& item : tree.items) {
      blocks += item.blocks.size();
      for (const ImportedBlock& block : item.blocks) {
        for (const ImportedField& field : block.fields) ++holders[field.value.str()];
      }
    }
    if (c.blocks) {
      EXPECT_EQ(blocks, c.blocks) << c.name;
    }
    // Looking up a missing value adds it with a count of 0, so the comparison with 1 fails for a
    // lost value and for a doubled one alike.
    for (const std::string& value : c.values) EXPECT_EQ(holders[value], 1u) << c.name << ": " << value;
  }
}

// Values the file gives no name keep an empty label, each its own value,
// and the writer keeps each apart.
TEST(ImportKeepsEveryValueTest, UnnamedValuesKeepAnEmptyLabel) {
  struct Case {
    std::string name;
    std::string text;
    std::string path;
    ImportSource source;
  };
  // The samples vary how a name can be absent: an empty string or null in the JSON, and in the CSV
  // a line starting with a colon, with and without a space after it. All must give the same three
  // values with the spaces trimmed.
  const std::vector<Case> cases = {
      {"Bitwarden JSON custom fields",
       R"({"items":[{"type":2,"name":"Box","notes":"n","fields":[{"name":"","value":"a1","type":0},)"
       R"({"name":"","value":"a2","type":0},{"name":null,"value":"a3","type":0}]}]})",
       "/in/bw.json", ImportSource::bitwardenJson},
      {"Bitwarden CSV field lines",
       "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n"
       ",,note,Box,n,\": a1\n: a2\n:a3\",0,,,,\n",
       "/in/bw.csv", ImportSource::bitwardenCsv},
  };
  for (const Case& c : cases) {
    const ImportedTree tree = importBytes(bytesOf(c.text), c.path, c.source);
    ASSERT_EQ(tree.items.size(), 1u) << c.name;
    Strings unnamed;
    for (const ImportedField& field : tree.items[0].blocks.at(0).fields) {
      // Both samples also carry a note, which arrives as a labelled field in the same block. It is
      // set aside so that every remaining field can be required to have an empty label.
      if (field.label.view() != "Notes") {
        EXPECT_EQ(field.label.view(), "") << c.name;
        unnamed.emplace_back(field.value);
      }
    }
    // The lists are compared in order, so merging two unnamed values, dropping one or shuffling
    // them all fail.
    EXPECT_EQ(unnamed, (Strings{"a1", "a2", "a3"})) << c.name;
    // Second half of the check: the same fields are written into a vault block. Three fields with
    // one empty label must not overwrite each other there, which would happen if the writer looked
    // fields up by label alone.
    json::object block{{"fields", json::array()}};
    applyFieldsToVaultBlock(block, tree.items[0].blocks.at(0).fields);
    Strings written;
    for (const json::value& field : block.at("fields").as_array()) {
      const json::object& f = field.as_object();
      if (f.at("label").as_string() == "") written.emplace_back(f.at("value").as_string());
    }
    EXPECT_EQ(written, (Strings{"a1", "a2", "a3"})) << c.name;
  }
}

}  // namespace
}  // namespace ostrel
