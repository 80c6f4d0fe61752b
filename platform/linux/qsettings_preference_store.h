#pragma once

#include <QString>

#include "platform/api/preference_store.h"

namespace ostrel::platform {

// Preferences in an INI file, ${XDG_CONFIG_HOME:-~/.config}/ostrel-vault/preferences.ini.
// Every change is written through at once (QSettings replaces the file
// atomically) so that its failure can be reported to the caller.
class QSettingsPreferenceStore : public PreferenceStore {
 public:
  // The file under the XDG config directory, read from the environment now.
  QSettingsPreferenceStore();
  explicit QSettingsPreferenceStore(QString filePath);

  static QString defaultFilePath();
  const QString& filePath() const { return filePath_; }

  std::optional<std::string> getString(std::string_view key) override;
  std::optional<bool> getBool(std::string_view key) override;
  bool contains(std::string_view key) override;
  StoreResult setString(std::string_view key, std::string_view value) override;
  StoreResult setBool(std::string_view key, bool value) override;
  StoreResult remove(std::string_view key) override;
  StoreResult clear() override;

 private:
  QString filePath_;
};

}  // namespace ostrel::platform
