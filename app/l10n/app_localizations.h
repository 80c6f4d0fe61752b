#pragma once

#include <QString>
#include <span>

class QLocale;
class QWidget;

namespace ostrel {

// The catalogue of the program's texts: one accessor per text of
// app_texts.def, with an English and a French implementation generated from
// that one table.
class AppLocalizations {
 public:
  virtual ~AppLocalizations() = default;

  // "en" or "fr".
  virtual QString localeName() const = 0;
  bool isFrench() const { return localeName() == QLatin1String("fr"); }

#define OSTREL_TEXT(key, en, fr) virtual QString key() const = 0;
#define OSTREL_TEXT_1(key, param, en, fr) virtual QString key(const QString& param) const = 0;
#define OSTREL_TEXT_3(key, a, b, c, en, fr) \
  virtual QString key(const QString& a, const QString& b, const QString& c) const = 0;
#include "app/l10n/app_texts.def"
#undef OSTREL_TEXT
#undef OSTREL_TEXT_1
#undef OSTREL_TEXT_3

  // The catalogue of the nearest localisation scope above `context`, or none
  // when the context is not under one.
  static const AppLocalizations* of(const QWidget* context);
  // Makes `scope` and everything below it speak `localeName` ("en" or "fr";
  // anything else gives English).
  static void install(QWidget* scope, const QString& localeName);
  // The same for `root` and for every scope below it: a page or dialog that
  // took its opener's language follows the window when it changes.
  static void installBelow(QWidget* root, const QString& localeName);
  // The catalogue of a language code; throws ostrel::Error for any other.
  static const AppLocalizations& lookup(const QString& languageCode);
  static bool isSupported(const QLocale& locale);

  struct Entry {
    const char* key;
    const char* english;
    const char* french;
  };
  // The table itself, for the completeness test.
  static std::span<const Entry> table();
};

// The English text where no localisation is above the context.
const AppLocalizations& appTextsOrEnglish(const QWidget* context);

// The texts of the language above `widget` at each call, for a screen that
// keeps its texts object: it follows a change of the window's language.
class WidgetTexts final : public AppLocalizations {
 public:
  // The widget must outlive the object (a member of the widget itself).
  explicit WidgetTexts(const QWidget* widget) : widget_(widget) {}

  QString localeName() const override;
#define OSTREL_TEXT(key, en, fr) QString key() const override;
#define OSTREL_TEXT_1(key, param, en, fr) QString key(const QString& param) const override;
#define OSTREL_TEXT_3(key, a, b, c, en, fr) \
  QString key(const QString& a, const QString& b, const QString& c) const override;
#include "app/l10n/app_texts.def"
#undef OSTREL_TEXT
#undef OSTREL_TEXT_1
#undef OSTREL_TEXT_3

 private:
  const QWidget* widget_;
};

}  // namespace ostrel
