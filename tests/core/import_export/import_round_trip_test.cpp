// Each reader's sample imported into a French or Russian vault, exported in
// every format and imported again: the same file is found the second time,
// and the own formats bring every value back under its label.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <boost/json.hpp>

#include "core/crypto/encryption.h"
#include "core/import_export/import_dedupe.h"
#include "core/import_export/import_writer.h"
#include "core/import_export/vault_export.h"
#include "core/utils/files.h"
#include "core/vault/vault.h"
#include "tests/core/import_export/import_fixtures.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// "<title>: <label>=<value>" of every field holding a value, and a line per
// item title.
void collectValues(const json::array& items, std::multiset<std::string>& into) {
  // Walks the list depth first. A missing or differently typed title throws, which fails the test
  // instead of passing over an item.
  for (const json::value& entry : items) {
    const json::object& item = entry.as_object();
    const std::string title(item.at("title").as_string());
    into.insert(title);
    if (const json::value* blocks = item.if_contains("fields_blocks")) {
      for (const json::value& block : blocks->as_array()) {
        for (const json::value& f : block.at("fields").as_array()) {
          const json::object& field = f.as_object();
          const json::value* value = field.if_contains("value");
          // Blank fields are left out, so a format that drops them on export still compares equal.
          if (!value || !value->is_string() || value->get_string().empty()) continue;
          into.insert(title + ": " + std::string(field.at("label").as_string()) + "=" +
                      std::string(value->get_string()));
        }
      }
    }
    // Children are added under their own title with no trace of the parent, so the comparison
    // doesn't notice an item that moved to another folder.
    if (const json::value* children = item.if_contains("items")) collectValues(children->as_array(), into);
  }
}

// A multiset keeps counts: two equal values under one label must come back twice, while their
// order in the tree plays no part.
std::multiset<std::string> valuesOf(const Vault& vault) {
  std::multiset<std::string> values;
  collectValues(vault.data.at("items").as_array(), values);
  return values;
}

bool isOwnFormat(VaultExportFormat format) {
  return format == VaultExportFormat::ostrelJson || format == VaultExportFormat::ostrelYaml ||
         format == VaultExportFormat::ostrelCsv || format == VaultExportFormat::ostrelMarkdown;
}

// Gives each test its own scratch directory and lowers the vault's key derivation cost, since the
// test creates a new vault for every sample, language and format.
class ImportRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = vaultArgon2idWriteParams();
    // The setting is not tied to one vault, so the former parameters are saved first and TearDown
    // puts them back for later tests.
    setVaultArgon2idWriteParams({8, 1, 1});
    fs::create_directories(root);
  }
  void TearDown() override {
    setVaultArgon2idWriteParams(saved);
    fs::remove_all(root);
  }

  // Runs the import path: detect the format, parse, de-duplicate, write. The vault is newly
  // created, so what de-duplication drops here are repeats inside the file itself.
  std::unique_ptr<Vault> importInto(const fs::path& file, const Settings& settings) {
    auto vault = std::make_unique<Vault>();
    vault->create(root / ("v" + std::to_string(++made) + ".ostrel"), "pw");
    const DedupeResult kept = dedupeImportTree(parseImportFile(file, detectImportFormat(file)), *vault);
    writeImportedTree(*vault, kept.kept, settings);
    return vault;
  }
  // Counts the items a second import of the file would still add; 0 means each one was recognised.
  static std::size_t keptAgain(const fs::path& file, const Vault& vault) {
    return dedupeImportTree(parseImportFile(file, detectImportFormat(file)), vault).kept.size();
  }

  Argon2idParams saved;
  // The process id keeps test processes that run at the same time out of each other's directory.
  fs::path root = fs::temp_directory_path() / ("ostrel-round-trip-" + std::to_string(::getpid()));
  // Numbers both vaults and exported files, so no name under root is used twice.
  int made = 0;
};

TEST_F(ImportRoundTripTest, EverySampleComesBackFromEveryExportInFrenchAndRussianVaults) {
  std::vector<fs::path> samples;
  for (const auto& entry : fs::directory_iterator(fs::path(OSTREL_TEST_DATA_DIR) / "core/import_export/fixtures")) {
    // The 1Password export.data is read only from inside a .1pux archive.
    if (entry.path().extension() != ".data") samples.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes runs repeatable.
  std::sort(samples.begin(), samples.end());
  // Without this, a wrong or nearly empty fixture directory would let the loops pass with little
  // checked.
  ASSERT_GE(samples.size(), 20u);
  for (const char* language : {"fr", "ru"}) {
    Settings settings;
    settings.locale = language;
    for (const fs::path& sample : samples) {
      const std::unique_ptr<Vault> source = importInto(sample, settings);
      const std::multiset<std::string> sourceValues = valuesOf(*source);
      for (int f = 0; f < kVaultExportFormatCount; ++f) {
        const auto format = static_cast<VaultExportFormat>(f);
        SCOPED_TRACE(sample.filename().string() + " in a " + language + " vault, exported as " +
                     std::string(vaultExportFormatLabel(format)));
        const std::string text = exportVault(*source, format);
        const fs::path file = root / (std::to_string(++made) + "." + std::string(vaultExportFormatExtension(format)));
        utils::writeFile(file, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        const std::unique_ptr<Vault> again = importInto(file, settings);
        EXPECT_EQ(keptAgain(file, *again), 0u) << text;
        // The other formats are held only to being recognised by a vault made from the same
        // export.
        if (!isOwnFormat(format)) continue;
        // An own format must also be recognised by the vault it was exported from.
        EXPECT_EQ(keptAgain(file, *source), 0u) << text;
        EXPECT_EQ(valuesOf(*again), sourceValues) << text;
      }
    }
  }
}

}  // namespace
}  // namespace ostrel
