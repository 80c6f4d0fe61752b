// The core's numbers never follow the desktop's LC_NUMERIC: the window sets
// the C library's locale from the environment, and a French desktop would
// otherwise turn "~9.4 s" into "~9,4 s" in an English window.

#include "core/utils/number_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/sync/p2p_records.h"
#include "core/utils/password_strength.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

struct FormattedCase {
  const char* what;
  std::function<std::string()> format;
  std::string expected;
};

std::vector<FormattedCase> formattedCases() {
  return {
      {"crack time with a decimal", [] { return formatPasswordCrackTime(9.4, false); }, "~9.4 s"},
      {"crack time in French", [] { return formatPasswordCrackTime(1.25, true); }, "~1.2 s"},
      {"file size in KB", [] { return formatP2PFileSize(1024); }, "1.00 KB"},
      {"file size in MB", [] { return formatP2PFileSize(1572864); }, "1.50 MB"},
      {"fixed decimals", [] { return fixedDecimalText(2.005, 1); }, "2.0"},
      {"fixed decimals, negative", [] { return fixedDecimalText(-0.125, 2); }, "-0.12"},
  };
}

// A locale whose decimal mark is a comma, built into a private folder from the
// `locales` package's sources: the machine needs no generated system locale.
class CommaLocale {
 public:
  CommaLocale() {
    folder_ = fs::temp_directory_path() / ("ostrel-locale-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    const std::string command =
        "localedef -i fr_FR -f UTF-8 '" + (folder_ / "fr_FR.UTF-8").string() + "' >/dev/null 2>&1";
    if (fs::exists("/usr/share/i18n/locales/fr_FR") && std::system(command.c_str()) == 0) {
      ::setenv("LOCPATH", folder_.c_str(), 1);
      active_ = std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") != nullptr;
    }
  }
  ~CommaLocale() {
    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  bool active() const { return active_; }

 private:
  fs::path folder_;
  bool active_ = false;
};

TEST(LocaleFreeNumbersTest, CoreFormatsWithAPointUnderAFrenchNumericLocale) {
  CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "needs the package locales (localedef and the fr_FR sources)";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "the test locale must use a decimal comma";
  for (const FormattedCase& c : formattedCases()) EXPECT_EQ(c.format(), c.expected) << c.what;
}

TEST(LocaleFreeNumbersTest, CoreFormatsWithAPointUnderTheCLocale) {
  for (const FormattedCase& c : formattedCases()) EXPECT_EQ(c.format(), c.expected) << c.what;
}

// Catches the class wherever it appears: no core or plus source formats or
// parses a real number through the C library, whose decimal mark follows
// LC_NUMERIC. std::to_chars / std::from_chars (or boost.json) do it instead.
TEST(LocaleFreeNumbersTest, CoreSourcesUseNoLocaleDependentRealFormatting) {
  const fs::path root = fs::path(OSTREL_TEST_DATA_DIR).parent_path();
  // A printf conversion of a real, the C parsers of reals, and the standard
  // helpers built on them.
  const std::regex printfReal(R"(printf\s*\(.*"[^"]*%[-+ #0]*[0-9*]*(\.[0-9*]+)?L?[fFeEgGaA])");
  const std::regex cParsers(R"(\b(strto(d|f|ld)|atof|std::sto(f|d|ld)|sscanf)\s*\()");
  const std::regex realToString(R"(std::to_string\(\s*(static_cast<(double|float)>|[0-9]+\.[0-9]))");
  std::vector<std::string> found;
  for (const char* top : {"core", "plus"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        // The plain search first: std::regex is slow under the sanitizers.
        const bool candidate = line.find("printf") != std::string::npos || line.find("sto") != std::string::npos ||
                               line.find("strto") != std::string::npos || line.find("ato") != std::string::npos ||
                               line.find("scanf") != std::string::npos || line.find("to_string") != std::string::npos;
        if (candidate && (std::regex_search(line, printfReal) || std::regex_search(line, cParsers) ||
                          std::regex_search(line, realToString)))
          found.push_back(fs::relative(entry.path(), root).string() + ":" + std::to_string(number) + ": " + line);
      }
    }
  }
  std::ostringstream list;
  for (const std::string& place : found) list << "\n  " << place;
  EXPECT_TRUE(found.empty()) << "locale-dependent real formatting:" << list.str();
}

}  // namespace
}  // namespace ostrel
