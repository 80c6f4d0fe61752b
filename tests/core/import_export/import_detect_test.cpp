/*
 * Checks how the import recognises a file and how its CSV and ZIP readers treat well-formed and
 * damaged input. Detection takes the bytes and the path and returns a DetectResult with the
 * source, the CSV separator, a preview, a damage message if there is one, and possibly the JSON it
 * has already parsed. parseImportBytes then takes that result together with the bytes. The reader
 * tests call the CSV and ZIP functions directly, from raw cells up to rows keyed by header name.
 */
#include <gtest/gtest.h>

#include <zip.h>

#include "core/errors.h"
#include "core/import_export/csv_reader.h"
#include "core/import_export/import_detect.h"
#include "core/import_export/import_pipeline.h"
#include "core/import_export/zip_archive.h"
#include "tests/core/import_export/import_fixtures.h"

namespace ostrel {
namespace {

using testing::bytesOf;

// One file and what detection should say about it. The separator is compared in each case, also
// for JSON and for unknown files, where a comma is expected unless the case states another.
struct DetectCase {
  std::string name;
  std::string path;
  std::string content;
  ImportSource source;
  std::string separator = ",";
};

TEST(ImportDetectTest, DetectsEachSourceFromContentExtensionAndHeader) {
  // Content outweighs the extension: a Markdown heading is recognised in a .txt file, while .md
  // alone proves nothing. Zoho's two CSV forms differ by the SecretData column. The path
  // /x.json/file has no extension, since its dot belongs to the folder. An item marker inside a
  // CSV cell must not turn the file into Markdown.
  const std::vector<DetectCase> cases = {
      {"empty", "/x/a.txt", "", ImportSource::unknown},
      {"own json", "/x/e.json", R"({"ostrel":{"schema":1},"items":[]})", ImportSource::ostrelJson},
      {"bitwarden json", "/x/e", R"({"encrypted":false,"items":[{"type":1}]})", ImportSource::bitwardenJson},
      {"empty items", "/x/e.json", R"({"items":[]})", ImportSource::unknown},
      {"1pux json", "/x/e.json", R"({"accounts":[]})", ImportSource::onePassword1Pux},
      {"yaml", "/x/e.yml", "ostrel:\n  schema: 1\nitems:\n", ImportSource::ostrelYaml},
      {"markdown", "/x/e.txt", "# Ostrel export\n", ImportSource::ostrelMarkdown},
      {"md extension alone", "/x/e.md", "hello world", ImportSource::unknown},
      {"zoho", "/x/z.csv", "Password Name,Description,Password URL,SecretData\n", ImportSource::zohoVaultCsv},
      {"zoho general", "/x/z.csv", "Password Name,Password URL,Login Name\n", ImportSource::zohoVaultGeneralCsv},
      {"1password", "/x/o.csv", "Title,Website,Username,Password,One-time password\n", ImportSource::onePasswordCsv},
      {"1password 8", "/x/o.csv", "Title,Url,Username,Password,OTPAuth,Favorite,Archived,Tags,Notes\n",
       ImportSource::onePasswordCsv},
      {"lastpass", "/x/l.csv", "url,username,password,totp,extra,name,grouping,fav\n", ImportSource::lastPassCsv},
      {"bitwarden csv", "/x/b.csv",
       "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password\n",
       ImportSource::bitwardenCsv},
      {"own csv", "/x/c.csv", "path,title,tags,block_type,block_label\n", ImportSource::ostrelCsv},
      {"semicolon unknown", "/x/c.txt", "a;b;c,d\n", ImportSource::unknown, ";"},
      {"pipe needs csv extension", "/x/c.csv", "a|b|c\n", ImportSource::unknown, "|"},
      {"dot only in folder", "/x.json/file", R"({"accounts":[]})", ImportSource::onePassword1Pux},
      {"csv holding an item marker", "/x/l.csv",
       "url,username,password,totp,extra,name,grouping,fav\nu,a,b,,# Item: x,n,,0\n", ImportSource::lastPassCsv},
      {"bom", "/x/l.csv", "\xEF\xBB\xBFurl,username,password\n", ImportSource::lastPassCsv},
      {"older zoho", "/x/z.csv",
       "\xEF\xBB\xBF\"Secret Name\",\"Description\",\"Secret "
       "URL\",\"SecretData\",\"Notes\",\"Favorite\",\"ChamberName\"\n",
       ImportSource::zohoVaultCsv},
  };
  for (const DetectCase& c : cases) {
    const DetectResult result = detectImportBytes(bytesOf(c.content), c.path);
    EXPECT_EQ(result.source, c.source) << c.name;
    EXPECT_EQ(result.separator, c.separator) << c.name;
  }
}

TEST(ImportDetectTest, DetectsArchivesByTheirEntries) {
  EXPECT_EQ(detectImportBytes(testing::zipOf({{"export.data", "{}"}, {"export.attributes", "{}"}}), "/x/a.1pux").source,
            ImportSource::onePassword1Pux);
  EXPECT_EQ(detectImportBytes(testing::zipOf({{"data.json", "{}"}}), "/x/a").source, ImportSource::bitwardenZip);
  EXPECT_EQ(detectImportBytes(testing::zipOf({{"other.txt", "x"}}), "/x/a.zip").source, ImportSource::unknown);
  // The text begins with the ZIP signature but has no archive behind it. Detection answers unknown
  // and does not throw.
  EXPECT_EQ(detectImportBytes(bytesOf("PK\x03\x04 not really"), "/x/a.zip").source, ImportSource::unknown);
}

TEST(ImportDetectTest, AFileThatSaysItIsJsonOrAnArchiveButIsDamagedCarriesTheParsersMessage) {
  const Bytes archive = testing::zipOf({{"data.json", R"({"items":[{"type":1,"name":"x"}]})"}});
  const Bytes cutArchive(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(archive.size() / 2));
  struct Case {
    std::string name;
    std::string path;
    Bytes content;
    std::optional<std::string> damage;  // the start of the message, or none
  };
  // Positions count from one. In the first case the stray x is the third character of the third
  // line. In the second the text is 11 characters long, so the error lies at column 12, just past
  // its end. Either the extension or the first byte is enough to have a file tried as JSON, so the
  // .txt file that opens with a brace also gets a message.
  const std::vector<Case> cases = {
      {"json by extension", "/x/e.json", bytesOf("{\n  \"items\": [1,\n  x]}"), "invalid JSON at line 3, column 3: "},
      {"json by its first byte", "/x/e", bytesOf("{\"items\": ["), "invalid JSON at line 1, column 12: "},
      {"archive cut short", "/x/e.zip", cutArchive, "damaged ZIP archive: "},
      {"archive by extension", "/x/e.1pux", bytesOf("hello"), "invalid ZIP archive: not an archive"},
      {"json of another shape", "/x/e.json", bytesOf(R"({"other":1})"), std::nullopt},
      {"archive of other files", "/x/e.zip", testing::zipOf({{"a.txt", "x"}}), std::nullopt},
      {"plain text", "/x/e.txt", bytesOf("{ is not how this starts"), "invalid JSON"},
      {"words", "/x/e.txt", bytesOf("just some words"), std::nullopt},
  };
  for (const Case& c : cases) {
    const DetectResult result = detectImportBytes(c.content, c.path);
    EXPECT_EQ(result.source, ImportSource::unknown) << c.name;
    // Must hold before the message is read, as the optional may be empty. Just the start of the
    // message is compared, because the rest is the parser's own wording.
    ASSERT_EQ(result.damage.has_value(), c.damage.has_value()) << c.name;
    if (c.damage) {
      EXPECT_TRUE(result.damage->starts_with(*c.damage)) << c.name << ": " << *result.damage;
    }
  }
  // A file that reads as another source is that source, whatever its extension said.
  EXPECT_FALSE(detectImportBytes(bytesOf("url,username,password\n"), "/x/e.json").damage);
  EXPECT_EQ(detectImportBytes(bytesOf(R"({"items":[{"type":1}]})"), "/x/e.zip").source, ImportSource::bitwardenJson);
}

TEST(ImportDetectTest, TheJsonDetectionParsedServesOneReadOfTheSameBytes) {
  struct Case {
    std::string name;
    std::string path;
    // A plain function pointer is enough, since the lambdas capture nothing. The title goes into
    // the JSON unescaped, so it must not contain quotes or backslashes.
    std::string (*file)(std::string_view title);
  };
  const std::vector<Case> cases = {
      {"Bitwarden", "/x/a.json",
       [](std::string_view title) {
         return R"({"items":[{"type":2,"name":")" + std::string(title) + R"(","notes":"n"}]})";
       }},
      {"1Password export data", "/x/export.json",
       [](std::string_view title) {
         return R"({"accounts":[{"vaults":[{"items":[{"uuid":"u","categoryUuid":"003","overview":{"title":")" +
                std::string(title) + R"("},"details":{"notesPlain":"n"}}]}]}]})";
       }},
  };
  for (const Case& c : cases) {
    const Bytes a = bytesOf(" \n" + c.file("A") + "\r\n");
    const Bytes b = bytesOf(" \n" + c.file("B") + "\r\n");  // the same size, other bytes
    const DetectResult detected = detectImportBytes(a, c.path);
    ASSERT_TRUE(detected.document) << c.name;
    // Reading b first is deliberate. It has the size of a but other content, so a match by size
    // alone would return title A. This read must also leave the kept document in place for a,
    // whose read comes next and takes it out, although the result is const.
    EXPECT_EQ(parseImportBytes(b, c.path, detected).items.at(0).title, "B") << c.name;
    EXPECT_EQ(parseImportBytes(a, c.path, detected).items.at(0).title, "A") << c.name;
    // Taken by that read; later reads parse their bytes again.
    EXPECT_FALSE(takeKeptDocument(detected, a)) << c.name;
    EXPECT_EQ(parseImportBytes(a, c.path, detected).items.at(0).title, "A") << c.name;
    // White space JSON does not allow still fails the read, as it does
    // without a kept document; so does text that is not UTF-8.
    for (const std::string& around : {std::string("\xC2\xA0"), std::string("\xFF")}) {
      // The first suffix is a no-break space, which is valid UTF-8 but not white space in JSON.
      // The second is a byte that cannot occur in UTF-8.
      const Bytes odd = bytesOf(c.file("A") + around);
      const DetectResult oddDetected = detectImportBytes(odd, c.path);
      EXPECT_FALSE(oddDetected.document) << c.name;
      // Detection may or may not still name a source for such bytes, and both are accepted. If it
      // does, the read itself has to fail.
      if (oddDetected.source != ImportSource::unknown) {
        EXPECT_THROW(parseImportBytes(odd, c.path, oddDetected), FormatError) << c.name;
      }
    }
  }
}

TEST(ImportDetectTest, PreviewIsTheFirst200BytesMadeValid) {
  std::string content(300, 'a');
  content[0] = '\xff';
  const DetectResult result = detectImportBytes(bytesOf(content), "/x/a");
  EXPECT_EQ(result.preview.substr(0, 3), "\xEF\xBF\xBD");
  // The cut comes before the repair. The first 200 bytes are one invalid byte and 199 letters, and
  // the invalid byte becomes the three bytes of U+FFFD, giving 202 in all.
  EXPECT_EQ(result.preview.size(), 199u + 3u);
}

TEST(CsvReaderTest, SeparatorCountsPartsAndTiesGoEarlier) {
  // Semicolons split this line into three parts and the comma into two, so the semicolon wins. In
  // the next line both give two parts, and the tie goes to the comma.
  EXPECT_EQ(detectCsvSeparator("a;b;c,d"), ";");
  EXPECT_EQ(detectCsvSeparator("a,b;c"), ",");
  EXPECT_EQ(detectCsvSeparator("a\tb\tc"), "\t");
  EXPECT_EQ(detectCsvSeparator(""), ",");
}

TEST(CsvReaderTest, ReadsQuotesLineEndsShortRowsAndBlankColumns) {
  // The header has a blank second column and Name twice. The blank column is left out of the maps,
  // and for a repeated name the later column counts, so Name is "last". The row of blank cells is
  // dropped, which leaves three of the four rows. The line break in the quoted cell comes out as a
  // single newline.
  const std::vector<TextMap> rows = parseCsvWithHeader(
      "\xEF\xBB\xBF"
      "Name, ,Notes,Name\r\n\"a,\"\"b\"\"\",x,\"l1\r\nl2\",last\r\n , ,\n\"short\"\nz,,n,end\n",
      ",");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].at("Notes"), "l1\nl2");
  EXPECT_EQ(rows[0].at("Name"), "last");
  EXPECT_FALSE(rows[0].contains(""));
  EXPECT_EQ(rows[1].at("Notes"), "");
}

TEST(CsvReaderTest, CellsComeOutAsWritten) {
  using Rows = std::vector<std::vector<std::string>>;
  struct Case {
    std::string text;
    Rows rows;
    bool insideQuotes = false;
  };
  // These are the raw cells, before any header is applied. A final line end adds no row, but an
  // empty line in the middle is a row with one empty cell. A quote opens a quoted cell just at its
  // very start; elsewhere it is ordinary text. Text after a closing quote is appended, so "x"y
  // becomes xy. Line breaks inside quotes stay as written, unlike in the header maps above.
  const std::vector<Case> cases = {
      {"", {}},
      {"a,b\n", {{"a", "b"}}},
      {"a,\n", {{"a", ""}}},
      {",\n,,", {{"", ""}, {"", "", ""}}},
      {"a\n\nb", {{"a"}, {""}, {"b"}}},
      {"a\r\nb\rc", {{"a"}, {"b"}, {"c"}}},
      {"\"\"", {{""}}},
      {"\"a\"\"b\",\"\",\"l1\nl2\"", {{"a\"b", "", "l1\nl2"}}},
      {"\"x\"y,z", {{"xy", "z"}}},
      {"\"a\rb\r\nc\",d\r\n", {{"a\rb\r\nc", "d"}}},
      {"long cell,\"quoted \"\" run\"\n", {{"long cell", "quoted \" run"}}},
      {"x\"y,z\"", {{"x\"y", "z\""}}},
      {" \"q\" ,\"r\n", {{" \"q\" ", "r\n"}}, true},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so the check fails if the reader does not set
    // it.
    bool insideQuotes = !c.insideQuotes;
    EXPECT_EQ(readCsvRows(c.text, ',', &insideQuotes), c.rows) << c.text;
    EXPECT_EQ(insideQuotes, c.insideQuotes) << c.text;
  }
}

TEST(CsvReaderTest, TableRowsHaveTheHeadersWidth) {
  // The header gives three columns. The fourth cell of the first row is dropped, and the row with
  // just 5 is filled up with empty cells. A column that exists but has no cell is therefore an
  // empty text, while an unknown name gives nullopt.
  const CsvTable table = parseCsvTable("a,b,a\n1,2,3,4\n5\n6,7,8\n", ",");
  ASSERT_EQ(table.rows.size(), 3u);
  EXPECT_EQ(table.rows[0].cell("a"), "3");
  EXPECT_EQ(table.rows[0].at(1), "2");
  EXPECT_EQ(table.rows[0].at(3), "");
  EXPECT_EQ(table.rows[1].find("b"), std::optional<std::string_view>(""));
  EXPECT_EQ(table.rows[1].find("c"), std::nullopt);
  EXPECT_EQ(table.rows[2].toMap(), (TextMap{{"a", "8"}, {"b", "7"}}));
}

TEST(CsvReaderTest, SemicolonRowsKeepHeaderCase) {
  const std::vector<TextMap> rows = parseCsvWithHeader("Name;Notes\nx;y\n", ";");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("Name"), "x");
  EXPECT_EQ(rows[0].at("Notes"), "y");
}

TEST(CsvReaderTest, MalformedQuotingDoesNotFailAndHugeHeadersAreRefused) {
  EXPECT_NO_THROW(parseCsvWithHeader("a,b\n\"x\"y,z\n", ","));
  EXPECT_NO_THROW(parseCsvWithHeader("a,b\nx\"y,z\n", ","));
  std::string wide;
  // Makes 5000 names and a blank one after the last comma. The test relies on this being above the
  // limit and does not fix the limit itself.
  for (int i = 0; i < 5000; ++i) wide += "c,";
  EXPECT_THROW(parseCsvWithHeader(wide, ","), FormatError);
}

TEST(CsvReaderTest, RefusesAFileCutShortAndNothingElse) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> cut;  // the message after the common start, or none
    std::size_t rows = 0;
  };
  // A short last row is a sign of a cut file, unless the rows before it are just as short. So
  // "x,y" alone under three columns is refused, but "x,y" followed by "z,w" is read. A short row
  // in the middle is accepted when the last one is complete, and a blank last row is skipped
  // without being counted.
  const std::vector<Case> cases = {
      {"open quote at the end", "a,b,c\nx,y,z\nu,\"v,w\nmore", "its last row ends inside a quoted cell"},
      {"last row shorter than the header",
       "url,username,password,totp,extra,name,grouping,fav\nhttps://a.example,u,p,,,A,,0\nhtt",
       "its last row has 1 of 8 columns"},
      {"only row short", "a,b,c\nx,y", "its last row has 2 of 3 columns"},
      {"every row as short", "a,b,c\nx,y\nz,w", std::nullopt, 2},
      {"header ending in a blank name", "a,b,c,\nx,y,z\nu,v,w", std::nullopt, 2},
      {"short row in the middle", "a,b,c\nx\ny,z,w", std::nullopt, 2},
      {"blank last row", "a,b\nx,y\n , ", std::nullopt, 1},
      {"header only", "a,b,c", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    if (c.cut) {
      try {
        parseCsvWithHeader(c.text, ",");
        ADD_FAILURE() << c.name << ": read";
      } catch (const FormatError& error) {
        EXPECT_EQ(std::string(error.what()), std::string(kCsvCutShortPrefix) + *c.cut) << c.name;
      }
    } else {
      EXPECT_EQ(parseCsvWithHeader(c.text, ",").size(), c.rows) << c.name;
    }
  }
  // The import reads nothing of such a file; the message says why.
  const std::string lastPass = "url,username,password,totp,extra,name,grouping,fav\nhttps://a.example,u,p,,,A,,0\nhtt";
  try {
    (void)testing::importBytes(bytesOf(lastPass), "/x/l.csv", ImportSource::lastPassCsv);
    ADD_FAILURE() << "a file cut short was read";
  } catch (const FormatError& error) {
    // The start of the message is written out here, so a change to the text of kCsvCutShortPrefix
    // shows up as a failure.
    EXPECT_TRUE(std::string_view(error.what()).starts_with("The file looks cut short: ")) << error.what();
  }
}

TEST(ZipArchiveTest, RefusesArchivesThatBreakTheLimitsBeforeInflating) {
  std::vector<std::pair<std::string, std::string>> many;
  // The loop runs up to and including the maximum, which makes one entry too many. The entries are
  // empty, so their number alone has to cause the refusal, even when just the names are listed.
  for (std::size_t i = 0; i <= kMaxZipEntries; ++i) many.emplace_back("f" + std::to_string(i), "");
  EXPECT_THROW(listZipEntryNames(testing::zipOf(many)), FormatError);
  EXPECT_THROW(readZipArchive(bytesOf("not a zip")), FormatError);
  const std::vector<ZipEntry> entries = readZipArchive(testing::zipOf({{"dir/", ""}, {"dir/a.txt", "hello"}}));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].isDirectory);
  EXPECT_EQ(std::string(entries[1].bytes.begin(), entries[1].bytes.end()), "hello");
}

TEST(ZipArchiveTest, RefusesAnEntryThatLiesAboutItsSize) {
  Bytes archive = testing::zipOf({{"a.txt", std::string(1000, 'x')}});
  // The central directory's uncompressed size of the only entry: shrink it.
  const std::string_view text(reinterpret_cast<const char*>(archive.data()), archive.size());
  const std::size_t central = text.find("PK\x01\x02");
  ASSERT_NE(central, std::string_view::npos);
  // In a central directory record the uncompressed size starts 24 bytes after the signature,
  // lowest byte first. The true size of 1000 fits in the two low bytes, so setting them to 10 and
  // 0 makes the record claim 10 bytes while the data still unpacks to 1000.
  archive[central + 24] = 10;
  archive[central + 25] = 0;
  EXPECT_THROW(readZipArchive(archive), FormatError);
}

}  // namespace
}  // namespace ostrel
