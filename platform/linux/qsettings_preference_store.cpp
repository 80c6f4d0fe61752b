/*
 * Reads and writes preferences as text in one INI file. The path is settled at construction, and
 * each call opens its own QSettings on it. Reads go through getString, which getBool builds on;
 * all modifications go through change, which applies one edit, syncs and turns the status into a
 * StoreResult. An unreadable file therefore gives "no value" on reading but a failure result on
 * writing.
 */
#include "platform/linux/qsettings_preference_store.h"

#include <QDir>
#include <QSettings>
#include <QVariant>
#include <QtDebug>
#include <functional>

namespace ostrel::platform {
namespace {

QString toQString(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

const char* describe(QSettings::Status status) {
  switch (status) {
    case QSettings::NoError:
      return "no error";
    case QSettings::AccessError:
      return "the preferences file cannot be written";
    case QSettings::FormatError:
      return "the preferences file is malformed";
  }
  // Reached only for a value outside the enum; without a default label the compiler can warn when
  // a status is added.
  return "unknown error";
}

}  // namespace

QSettingsPreferenceStore::QSettingsPreferenceStore() : filePath_(defaultFilePath()) {}

QSettingsPreferenceStore::QSettingsPreferenceStore(QString filePath) : filePath_(std::move(filePath)) {}

QString QSettingsPreferenceStore::defaultFilePath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  // The XDG rules ignore a relative path.
  if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/ostrel-vault/preferences.ini");
}

// A fresh QSettings per call keeps the status of one operation from leaking
// into the next; the file is small and read only when it changed.
std::optional<std::string> QSettingsPreferenceStore::getString(std::string_view key) {
  QSettings settings(filePath_, QSettings::IniFormat);
  if (settings.status() != QSettings::NoError) {
    qWarning("preferences: %s", describe(settings.status()));
    return std::nullopt;
  }
  // Invalid means the key is missing; an empty stored value is valid and comes back as an empty
  // string. An unquoted "a,b" in the file is parsed as the list a and b, and toString would give
  // nothing for it, so the parts are joined to "a, b".
  const QVariant value = settings.value(toQString(key));
  if (!value.isValid()) return std::nullopt;
  // A hand-edited "a, b" line reads back as a list.
  if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(QStringLiteral(", ")).toStdString();
  return value.toString().toStdString();
}

std::optional<bool> QSettingsPreferenceStore::getBool(std::string_view key) {
  auto text = getString(key);
  // Exact match only: "True" or "1" gives no value, just like a missing key, for which the
  // comparison with an empty optional is false.
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

bool QSettingsPreferenceStore::contains(std::string_view key) {
  QSettings settings(filePath_, QSettings::IniFormat);
  return settings.contains(toQString(key));
}

namespace {

StoreResult change(const QString& filePath, const std::function<void(QSettings&)>& apply) {
  QSettings settings(filePath, QSettings::IniFormat);
  if (settings.status() == QSettings::FormatError) {
    // Writing now would drop whatever the malformed file still holds; say so once per write.
    qWarning("preferences: replacing a malformed preferences file");
  }
  apply(settings);
  // Forces the write now. Left to the destructor, it would happen after the status below had been
  // read, and a failure would go unnoticed.
  settings.sync();
  // A format error found on loading was logged above and does not fail the change.
  if (settings.status() == QSettings::AccessError) return StoreResult::failure(describe(settings.status()));
  return StoreResult::success();
}

}  // namespace

StoreResult QSettingsPreferenceStore::setString(std::string_view key, std::string_view value) {
  const QString k = toQString(key);
  const QString v = toQString(value);
  return change(filePath_, [&](QSettings& s) { s.setValue(k, v); });
}

StoreResult QSettingsPreferenceStore::setBool(std::string_view key, bool value) {
  const QString k = toQString(key);
  // Stored as the two words getBool accepts; any other spelling would read back as no value.
  const QString v = value ? QStringLiteral("true") : QStringLiteral("false");
  return change(filePath_, [&](QSettings& s) { s.setValue(k, v); });
}

StoreResult QSettingsPreferenceStore::remove(std::string_view key) {
  const QString k = toQString(key);
  // QSettings treats "/" as a group separator, so removing "a" also removes "a/b".
  return change(filePath_, [&](QSettings& s) { s.remove(k); });
}

StoreResult QSettingsPreferenceStore::clear() {
  return change(filePath_, [](QSettings& s) { s.clear(); });
}

}  // namespace ostrel::platform
