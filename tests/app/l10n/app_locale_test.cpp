#include "app/l10n/app_locale.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLibraryInfo>
#include <QPushButton>

#include "app/l10n/app_localizations.h"
#include "app/l10n/language_controller.h"
#include "app/ui/widgets/texts_when_polished.h"

namespace ostrel {
namespace {

TEST(ResolveAppLocaleTest, SettingAndSystemLanguagesGiveEnglishOrFrench) {
  struct Case {
    const char* setting;
    QStringList system;
    const char* expected;
  };
  const std::vector<Case> cases{
      {"fr", {"en-US"}, "fr"},
      {"en", {"fr-FR"}, "en"},
      {"default", {"de-DE"}, "en"},
      {"default", {"fr-CA"}, "fr"},
      {"default", {"de-DE", "es-ES", "fr-BE", "en-GB"}, "fr"},
      {"default", {"en-AU", "fr-FR"}, "en"},
      {"default", {}, "en"},
      {"de", {"fr-FR"}, "en"},
      {"", {"fr-FR"}, "en"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolveAppLocale(c.setting, c.system), c.expected)
        << c.setting << " " << c.system.join(',').toStdString();
}

TEST(ResolveAppLocaleTest, SupportedLanguagesAreEnglishAndFrenchOfAnyCountry) {
  EXPECT_FALSE(AppLocalizations::isSupported(QLocale("es-ES")));
  EXPECT_TRUE(AppLocalizations::isSupported(QLocale("en-IN")));
  EXPECT_TRUE(AppLocalizations::isSupported(QLocale("fr-CH")));
}

TEST(AppLocaleBindingTest, SwitchingTheSettingChangesTheVisibleTextsAndQtsOwnWithoutARebuild) {
  QWidget root;
  auto* label = new QLabel(&root);
  applyTextsWhenPolished(label, [label](const AppLocalizations& texts) { label->setText(texts.cancel()); });
  LanguageController controller;
  QString setting = "default";
  AppLocaleBinding binding(
      &root, &controller, [&] { return setting; }, [] { return QStringList{"de-DE"}; });
  EXPECT_EQ(binding.current(), "en");
  EXPECT_EQ(label->text(), "Cancel");

  setting = "fr";
  controller.changeLanguage(setting);
  EXPECT_EQ(binding.current(), "fr");
  EXPECT_EQ(AppLocalizations::of(label)->localeName(), "fr");
  EXPECT_EQ(label->text(), "Annuler");
  EXPECT_EQ(AppLocalizations::of(label)->deviceWantsToSync("Pixel"),
            "Pixel souhaite synchroniser avec vous. Accepter\u00a0?");
  const QString qtFrench = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_fr.qm";
  if (QFile::exists(qtFrench)) {
    EXPECT_TRUE(binding.qtTranslationsInstalled());
    QDialogButtonBox box(QDialogButtonBox::Cancel);
    EXPECT_TRUE(box.button(QDialogButtonBox::Cancel)->text().contains("Annuler"));
  } else {
    ADD_FAILURE() << "Qt's French translations are missing (package qt6-translations-l10n)";
  }

  setting = "de";
  controller.changeLanguage(setting);
  EXPECT_EQ(label->text(), "Cancel");
  EXPECT_FALSE(binding.qtTranslationsInstalled());
  QWidget outside;
  EXPECT_EQ(AppLocalizations::of(&outside), nullptr);  // above the root: no catalogue
}

}  // namespace
}  // namespace ostrel
