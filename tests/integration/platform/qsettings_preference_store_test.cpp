/*
 * Checks the preference store against INI files in a temporary folder made anew for each test. Two
 * tests redirect environment variables to see which path the store picks, and the others hand it a
 * path. Values are read back through a second store on the same file, so a result does not rest on
 * what the writing object remembers. The last test blocks the folder and expects writes to report
 * failure.
 */
#include "platform/linux/qsettings_preference_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace ostrel::platform {
namespace {

class ScopedEnv {
 public:
  // had_ is kept apart from old_ because qgetenv gives an empty array both for an unset variable
  // and for one set to empty.
  ScopedEnv(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)) {
    old_ = qgetenv(name);
    qputenv(name, value);
  }
  ~ScopedEnv() {
    if (had_)
      qputenv(name_, old_);
    else
      qunsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  bool had_;
  QByteArray old_;
};

class QSettingsPreferenceStoreTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
};

TEST_F(QSettingsPreferenceStoreTest, LivesInTheXdgConfigDirectory) {
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().toUtf8());
  QSettingsPreferenceStore store;
  EXPECT_EQ(store.filePath(), dir.path() + "/ostrel-vault/preferences.ini");
  ASSERT_TRUE(store.setString("app_settings", "{}").ok());
  EXPECT_TRUE(QFile::exists(dir.path() + "/ostrel-vault/preferences.ini"));
}

TEST_F(QSettingsPreferenceStoreTest, IgnoresARelativeXdgConfigHome) {
  // The XDG rule accepts absolute paths only, so the store must fall back to HOME/.config, and
  // HOME is redirected to make that path predictable.
  ScopedEnv xdg("XDG_CONFIG_HOME", "relative/dir");
  ScopedEnv home("HOME", dir.path().toUtf8());
  EXPECT_EQ(QSettingsPreferenceStore::defaultFilePath(), dir.path() + "/.config/ostrel-vault/preferences.ini");
}

TEST_F(QSettingsPreferenceStoreTest, TextComesBackUnchangedFromTheFile) {
  const QString path = dir.path() + "/ostrel-vault/preferences.ini";
  const std::vector<std::string> values = {
      R"({"locale":"fr","newItemBlockTypes":["web_site","generic"],"ratio":0.5})",
      R"(["b","a"])",
      "a, b, c",
      "@Variant(odd)",
      "line one\nline two\ttab",
      "key=value; # not a comment \\ backslash \"quoted\"",
      "ünïcødé ✓ 😀",
      " padded ",
      "",
      "true",
  };
  {
    // The inner scope destroys the writer before the reader is built.
    QSettingsPreferenceStore writer(path);
    for (std::size_t i = 0; i < values.size(); ++i)
      ASSERT_TRUE(writer.setString("key_" + std::to_string(i), values[i]).ok());
  }
  QSettingsPreferenceStore reader(path);
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reader.getString("key_" + std::to_string(i)), values[i]);
  }
  EXPECT_EQ(reader.getString("missing"), std::nullopt);
}

TEST_F(QSettingsPreferenceStoreTest, BooleansRemovalAndClear) {
  QSettingsPreferenceStore store(dir.path() + "/p.ini");
  ASSERT_TRUE(store.setBool("app_shell_side_panel_minimized", true).ok());
  ASSERT_TRUE(store.setString("text", "yes").ok());
  QSettingsPreferenceStore again(dir.path() + "/p.ini");
  EXPECT_EQ(again.getBool("app_shell_side_panel_minimized"), true);
  // Text that is not a boolean reads as no value, not as false.
  EXPECT_EQ(again.getBool("text"), std::nullopt);
  EXPECT_EQ(again.getBool("missing"), std::nullopt);

  ASSERT_TRUE(again.remove("text").ok());
  // Removing a key that is already gone still counts as success.
  ASSERT_TRUE(again.remove("text").ok());
  // The first store must notice a removal made through the second while both are open.
  EXPECT_FALSE(store.contains("text"));
  EXPECT_TRUE(store.contains("app_shell_side_panel_minimized"));

  ASSERT_TRUE(store.clear().ok());
  EXPECT_FALSE(QSettingsPreferenceStore(dir.path() + "/p.ini").contains("app_shell_side_panel_minimized"));
}

TEST_F(QSettingsPreferenceStoreTest, ReportsAWriteThatCannotReachTheDisk) {
  // A plain file where the folder should be: the folder cannot be created.
  QFile blocker(dir.path() + "/config");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  QSettingsPreferenceStore store(dir.path() + "/config/ostrel-vault/preferences.ini");
  auto result = store.setString("app_settings", "{}");
  EXPECT_FALSE(result.ok());
  EXPECT_FALSE(result.reason().empty());
  EXPECT_FALSE(store.setBool("b", true).ok());
}

}  // namespace
}  // namespace ostrel::platform
