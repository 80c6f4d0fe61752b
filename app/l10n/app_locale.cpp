/*
 * Turns the language setting into "en" or "fr" and applies it to a widget tree, Qt's translators
 * and the default QLocale. The binding runs apply() once when built and again on each controller
 * signal. Translators are swapped only when the resolved code changes, while the widgets are
 * marked and notified every time.
 */
#include "app/l10n/app_locale.h"

#include <QApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QWidget>

#include "app/l10n/app_localizations.h"
#include "app/l10n/language_controller.h"
#include "core/log.h"

namespace ostrel {
namespace {

// Qt's own French catalogue lacks the file kinds its file dialog shows
// ("Folder" stood in a French dialog); they come from ours.
class QtTextsSupplement : public QTranslator {
 public:
  // lookup throws for codes other than "en" and "fr"; apply() passes only resolved ones.
  explicit QtTextsSupplement(const QString& code) : texts_(AppLocalizations::lookup(code)) {}

  // The base class counts as empty until it has loaded a catalogue, and this one never loads any.
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char*, int) const override {
    // A null string means "not translated here", so Qt goes on to the next translator.
    if (context == nullptr || source == nullptr || qstrcmp(context, "QAbstractFileIconProvider") != 0) return {};
    if (qstrcmp(source, "Folder") == 0) return texts_.qtFileKindFolder();
    if (qstrcmp(source, "Drive") == 0) return texts_.qtFileKindDrive();
    if (qstrcmp(source, "Unknown") == 0) return texts_.qtFileKindUnknown();
    return {};
  }

 private:
  const AppLocalizations& texts_;
};

}  // namespace

// For "default" with de-DE, fr-CA, en-US, German is skipped and fr-CA gives "fr"; the country
// plays no part.
QString resolveAppLocale(const QString& setting, const QStringList& systemLanguages) {
  if (setting == QLatin1String("en") || setting == QLatin1String("fr")) return setting;
  if (setting == QLatin1String("default")) {
    for (const QString& name : systemLanguages) {
      // QLocale maps outdated codes to their current form before we compare.
      const QLocale locale(name);
      if (locale.language() == QLocale::French) return QStringLiteral("fr");
      if (locale.language() == QLocale::English) return QStringLiteral("en");
    }
  }
  return QStringLiteral("en");
}

AppLocaleBinding::AppLocaleBinding(QWidget* root, LanguageController* controller, std::function<QString()> setting,
                                   std::function<QStringList()> systemLanguages)
    : QObject(root), root_(root), setting_(std::move(setting)), systemLanguages_(std::move(systemLanguages)) {
  // Calling an empty std::function throws, so the system's list stands in before apply() runs.
  if (!systemLanguages_) systemLanguages_ = [] { return QLocale::system().uiLanguages(); };
  if (controller != nullptr) connect(controller, &LanguageController::changed, this, [this] { apply(); });
  apply();
}

AppLocaleBinding::~AppLocaleBinding() {
  if (qtTranslator_) QCoreApplication::removeTranslator(qtTranslator_.get());
  if (qtSupplement_) QCoreApplication::removeTranslator(qtSupplement_.get());
}

// current_ starts empty, so the first call always counts as a change. A missing setting function
// yields an empty setting, which resolves to English.
void AppLocaleBinding::apply() {
  if (!root_) return;
  const QString code = resolveAppLocale(setting_ ? setting_() : QString(), systemLanguages_());
  const bool changed = code != current_;
  current_ = code;
  AppLocalizations::installBelow(root_, code);
  QLocale::setDefault(QLocale(code));
  if (changed) {
    if (qtTranslator_) {
      QCoreApplication::removeTranslator(qtTranslator_.get());
      qtTranslator_.reset();
    }
    if (qtSupplement_) {
      QCoreApplication::removeTranslator(qtSupplement_.get());
      qtSupplement_.reset();
    }
    // Qt's built-in texts are English already, so that language needs no translator.
    if (code != QLatin1String("en")) {
      qtSupplement_ = std::make_unique<QtTextsSupplement>(code);
      // Qt asks the translator installed last first. The supplement therefore goes in before Qt's
      // own catalogue and answers only what that one leaves open.
      QCoreApplication::installTranslator(qtSupplement_.get());
      auto translator = std::make_unique<QTranslator>();
      // For French this looks for the qtbase_fr catalogue in Qt's translations folder. If it
      // fails, the supplement stays installed and qtTranslator_ stays null, which
      // qtTranslationsInstalled() reports.
      if (translator->load(QLocale(code), QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator.get());
        qtTranslator_ = std::move(translator);
      } else {
        log::warn("l10n", "Qt's own translations for " + code.toStdString() + " are not installed");
      }
    }
  }
  // Every widget below the root re-reads its texts.
  QEvent event(QEvent::LanguageChange);
  // sendEvent delivers at once and does not take ownership, so one event on the stack serves the
  // root and all its descendants.
  QCoreApplication::sendEvent(root_, &event);
  for (QWidget* widget : root_->findChildren<QWidget*>()) QCoreApplication::sendEvent(widget, &event);
}

}  // namespace ostrel

#include "moc_app_locale.cpp"
