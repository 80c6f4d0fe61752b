#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/settings/new_item_settings_section.h"
#include "app/settings/settings_screen.h"
#include "app/settings/settings_widgets.h"

namespace ostrel {

QWidget* buildGeneralPreferencesTab(QWidget* context, const SettingsTabContext& tab) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  Settings& s = *tab.settings;
  auto* content = new QWidget();
  auto* list = new QVBoxLayout(content);
  list->setContentsMargins(16, 12, 16, 16);
  list->setSpacing(12);

  QPointer<QWidget> guard = context;
  auto* language =
      new settings_ui::Dropdown("language",
                                {{QStringLiteral("default"), texts.settingsLanguageSystemDefault(), "settings_suggest"},
                                 {QStringLiteral("en"), texts.settingsLanguageEnglish(), "language"},
                                 {QStringLiteral("fr"), texts.settingsLanguageFrench(), "language"}},
                                QString::fromStdString(s.locale), [tab, guard](const QVariant& value) {
                                  const QString code = value.toString();
                                  tab.settings->locale = code.toStdString();
                                  tab.rebuild();
                                  // The root takes the language from the settings and tells every screen.
                                  if (guard) AppServices::of(guard).languageController().changeLanguage(code);
                                  tab.save();
                                });
  language->setObjectName("settingsLanguage");
  list->addWidget(
      settings_ui::sectionCard(context, {settings_ui::titleRow("language", texts.settingsLanguage()), language}));

  auto* reopen =
      new settings_ui::SwitchRow(texts.settingsReopenLastSession(), texts.settingsReopenLastSessionSubtitle(),
                                 s.reopenLastSessionVaults, [tab](bool on) {
                                   tab.settings->reopenLastSessionVaults = on;
                                   tab.save();
                                 });
  reopen->setObjectName("settingsReopenLastSession");
  list->addWidget(settings_ui::sectionCard(
      context, {settings_ui::titleRow("folder_open", texts.settingsOpenVaultsAtStartup()), reopen}));

  list->addWidget(new NewItemSettingsSection(tab.settings, tab.rebuild, context));
  list->addStretch(1);
  return content;
}

}  // namespace ostrel
