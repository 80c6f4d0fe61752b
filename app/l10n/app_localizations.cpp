/*
 * Provides the program's texts in English and French and picks the language by widget. The list in
 * app_texts.def is included four times under different macro definitions, giving the two language
 * classes, the lookup table and the forwarding methods of WidgetTexts, so an entry added there
 * reaches all four. The language is a dynamic property on a widget, and of() finds it by walking
 * up the parents.
 */
#include "app/l10n/app_localizations.h"

#include <QLocale>
#include <QWidget>

#include "core/errors.h"

namespace ostrel {
namespace {

constexpr const char* kLocaleProperty = "ostrelLocale";

// Each list entry becomes one override returning its English column; the `param` forms fill the
// text's placeholders with arg().
class AppLocalizationsEn final : public AppLocalizations {
 public:
  QString localeName() const override { return QStringLiteral("en"); }
#define OSTREL_TEXT(key, en, fr) \
  QString key() const override { return QString::fromUtf8(en); }
#define OSTREL_TEXT_1(key, param, en, fr) \
  QString key(const QString& param) const override { return QString::fromUtf8(en).arg(param); }
// The three values go in at once, so one holding "%2" is never read as a placeholder.
#define OSTREL_TEXT_3(key, a, b, c, en, fr)                                          \
  QString key(const QString& a, const QString& b, const QString& c) const override { \
    return QString::fromUtf8(en).arg(a, b, c);                                       \
  }
#include "app/l10n/app_texts.def"
#undef OSTREL_TEXT
#undef OSTREL_TEXT_1
#undef OSTREL_TEXT_3
};

// The same list expanded with the French column, so both classes have the same set of methods.
class AppLocalizationsFr final : public AppLocalizations {
 public:
  QString localeName() const override { return QStringLiteral("fr"); }
#define OSTREL_TEXT(key, en, fr) \
  QString key() const override { return QString::fromUtf8(fr); }
#define OSTREL_TEXT_1(key, param, en, fr) \
  QString key(const QString& param) const override { return QString::fromUtf8(fr).arg(param); }
// The three values go in at once, so one holding "%2" is never read as a placeholder.
#define OSTREL_TEXT_3(key, a, b, c, en, fr)                                          \
  QString key(const QString& a, const QString& b, const QString& c) const override { \
    return QString::fromUtf8(fr).arg(a, b, c);                                       \
  }
#include "app/l10n/app_texts.def"
#undef OSTREL_TEXT
#undef OSTREL_TEXT_1
#undef OSTREL_TEXT_3
};

// One shared, stateless object per language. The lookups hand out pointers and references to these
// two, so callers have nothing to free.
const AppLocalizationsEn kEnglish;
const AppLocalizationsFr kFrench;

// `#key` turns the method's name into a string. The texts are stored raw, with placeholders such
// as %1 unfilled.
constexpr AppLocalizations::Entry kTable[] = {
#define OSTREL_TEXT(key, en, fr) {#key, en, fr},
#define OSTREL_TEXT_1(key, param, en, fr) {#key, en, fr},
#define OSTREL_TEXT_3(key, a, b, c, en, fr) {#key, en, fr},
#include "app/l10n/app_texts.def"
#undef OSTREL_TEXT
#undef OSTREL_TEXT_1
#undef OSTREL_TEXT_3
};

}  // namespace

// The nearest marked widget wins, starting with `context` itself. A null context or a chain
// without a mark gives null.
const AppLocalizations* AppLocalizations::of(const QWidget* context) {
  for (const QWidget* w = context; w != nullptr; w = w->parentWidget()) {
    const QVariant code = w->property(kLocaleProperty);
    if (code.isValid())
      return code.toString() == QLatin1String("fr") ? static_cast<const AppLocalizations*>(&kFrench) : &kEnglish;
  }
  return nullptr;
}

// Anything but "fr" is stored as "en", so an unsupported code does not fail here as it does in
// lookup().
void AppLocalizations::install(QWidget* scope, const QString& localeName) {
  scope->setProperty(kLocaleProperty, localeName == QLatin1String("fr") ? QStringLiteral("fr") : QStringLiteral("en"));
}

// A descendant with its own mark would stop the walk in of() and keep the old language, so
// existing marks are rewritten. Unmarked widgets are left alone, as they inherit from above.
void AppLocalizations::installBelow(QWidget* root, const QString& localeName) {
  install(root, localeName);
  for (QWidget* widget : root->findChildren<QWidget*>())
    if (widget->property(kLocaleProperty).isValid()) install(widget, localeName);
}

// Strict on purpose of exact codes: "fr" is found, while "fr-CA" or an empty code throws.
const AppLocalizations& AppLocalizations::lookup(const QString& languageCode) {
  if (languageCode == QLatin1String("en")) return kEnglish;
  if (languageCode == QLatin1String("fr")) return kFrench;
  throw Error("AppLocalizations.delegate failed to load unsupported locale \"" + languageCode.toStdString() + "\".");
}

// Compares the language only, so a locale such as fr-CA is supported although lookup() takes just
// the short code.
bool AppLocalizations::isSupported(const QLocale& locale) {
  return locale.language() == QLocale::English || locale.language() == QLocale::French;
}

std::span<const AppLocalizations::Entry> AppLocalizations::table() { return kTable; }

// For callers that need a text in any case, such as widgets not yet placed below a marked root.
const AppLocalizations& appTextsOrEnglish(const QWidget* context) {
  const AppLocalizations* texts = AppLocalizations::of(context);
  return texts != nullptr ? *texts : kEnglish;
}

// WidgetTexts resolves the language anew on every call, so after a switch or a new parent the next
// read gives the right text without refreshing the object.
QString WidgetTexts::localeName() const { return appTextsOrEnglish(widget_).localeName(); }
#define OSTREL_TEXT(key, en, fr) \
  QString WidgetTexts::key() const { return appTextsOrEnglish(widget_).key(); }
#define OSTREL_TEXT_1(key, param, en, fr) \
  QString WidgetTexts::key(const QString& param) const { return appTextsOrEnglish(widget_).key(param); }
#define OSTREL_TEXT_3(key, a, b, c, en, fr)                                              \
  QString WidgetTexts::key(const QString& a, const QString& b, const QString& c) const { \
    return appTextsOrEnglish(widget_).key(a, b, c);                                      \
  }
#include "app/l10n/app_texts.def"
#undef OSTREL_TEXT
#undef OSTREL_TEXT_1
#undef OSTREL_TEXT_3

}  // namespace ostrel
