#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QTranslator;
class QWidget;

namespace ostrel {

class LanguageController;

// The language the program speaks for a stored `locale` setting: "en" and
// "fr" are themselves; "default" is the first of the system's preferred
// languages that is English or French (any country), else English; anything
// else is English.
QString resolveAppLocale(const QString& setting, const QStringList& systemLanguages);

// Keeps the root widget speaking the language of the settings: the catalogue
// of the root, Qt's own translations (its standard dialogs and controls) and
// the default QLocale. Applied at once and again whenever the language
// controller notifies; then every widget below the root gets a
// LanguageChange event, so the visible screens re-read their texts.
class AppLocaleBinding : public QObject {
  Q_OBJECT
 public:
  AppLocaleBinding(QWidget* root, LanguageController* controller, std::function<QString()> setting,
                   std::function<QStringList()> systemLanguages = {});
  ~AppLocaleBinding() override;

  void apply();
  QString current() const { return current_; }
  // Whether Qt's own French texts were found and installed.
  bool qtTranslationsInstalled() const { return qtTranslator_ != nullptr; }

 private:
  QPointer<QWidget> root_;
  std::function<QString()> setting_;
  std::function<QStringList()> systemLanguages_;
  std::unique_ptr<QTranslator> qtTranslator_;
  // Qt's texts its own catalogue leaves in English, from ours.
  std::unique_ptr<QTranslator> qtSupplement_;
  QString current_;
};

}  // namespace ostrel
