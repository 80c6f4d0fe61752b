#include <gtest/gtest.h>
#include <QLocale>
#include <QSet>
#include <QWidget>

#include "app/l10n/app_localizations.h"
#include "core/errors.h"

namespace ostrel {
namespace {

TEST(AppLocalizationsTest, EveryTextHasBothLanguagesAndAUniqueKey) {
  QSet<QString> keys;
  for (const auto& entry : AppLocalizations::table()) {
    SCOPED_TRACE(entry.key);
    EXPECT_FALSE(QString::fromUtf8(entry.english).trimmed().isEmpty()) << "missing English text";
    EXPECT_FALSE(QString::fromUtf8(entry.french).trimmed().isEmpty()) << "missing French text";
    EXPECT_FALSE(keys.contains(entry.key)) << "duplicate key";
    keys.insert(entry.key);
  }
  EXPECT_GT(keys.size(), 10);
}

// On Linux the device owner confirms with the system's own authentication:
// no prompt may offer a face or fingerprint reader of another platform.
TEST(AppLocalizationsTest, PromptsNameTheSystemsAuthenticationNotAnotherPlatformsReader) {
  for (const auto& entry : AppLocalizations::table())
    for (const char* text : {entry.english, entry.french})
      for (const char* reader : {"Face ID", "Touch ID", "biometri", "biométri"})
        EXPECT_FALSE(QString::fromUtf8(text).contains(QString::fromUtf8(reader), Qt::CaseInsensitive))
            << entry.key << ": " << text;
  const AppLocalizations& en = AppLocalizations::lookup("en");
  const AppLocalizations& fr = AppLocalizations::lookup("fr");
  EXPECT_EQ(en.backupConfirmWithDevice(), "Confirm with system authentication");
  EXPECT_EQ(fr.backupConfirmWithDevice(), "Confirmer avec l'authentification du système");
  EXPECT_TRUE(en.backupConfirmWithDeviceOrPassword().startsWith("Confirm with system authentication or"));
  EXPECT_TRUE(fr.backupConfirmWithDeviceOrPassword().startsWith("Confirmez avec l'authentification du système ou"));
}

// French calls a vault "coffre". A few fixed texts say "portefeuille"; they
// stay as they are, and no other text picks that word up.
TEST(AppLocalizationsTest, FrenchCallsAVaultCoffreOutsideTheFixedTexts) {
  const QSet<QString> fixed = {
      "vaultName",
      "passwordForVault",
      "enterPasswordForVault",
      "deleteVaultTitle",
      "deleteVaultQuestion",
      "closeVaultQuestion",
      "createNewVault",
      "createVaultConfirm",
      "vaultNameExists",
      "vaultProperties",
      "renameVault",
      "vaultMenuCloseVault",
      "eraseEveryVaultDeleted",
      "eraseBackUpAdvice",
      "settingsEraseAllDataText",
      "backupVaultCardDialogMessage",
      "vaultRecoveryCardNote",
      "vaultRecoveryCardPasswordTitle",
      "cardVaultSubtitle",
      "cardVaultPrefix",
      "cardOpenVaultStep",
      "cardVaultSealNote",
      "wifiVaultsOnThisDevice",
      "wifiVaultsOnOtherDevice",
      "p2pVaultSynchronization",
  };
  QSet<QString> seen;
  for (const auto& entry : AppLocalizations::table()) {
    if (!QString::fromUtf8(entry.french).contains("portefeuille", Qt::CaseInsensitive)) continue;
    seen.insert(entry.key);
    EXPECT_TRUE(fixed.contains(entry.key)) << entry.key << ": " << entry.french;
  }
  // A fixed text that lost the word, or a renamed key, shows here.
  for (const QString& key : fixed) EXPECT_TRUE(seen.contains(key)) << key.toStdString() << " says no portefeuille";
}

TEST(AppLocalizationsTest, TheScopeAboveAWidgetChoosesItsLanguage) {
  QWidget root;
  auto* child = new QWidget(&root);
  EXPECT_EQ(AppLocalizations::of(child), nullptr);
  EXPECT_EQ(appTextsOrEnglish(child).cancel(), "Cancel");

  AppLocalizations::install(&root, "fr");
  ASSERT_NE(AppLocalizations::of(child), nullptr);
  EXPECT_TRUE(AppLocalizations::of(child)->isFrench());
  EXPECT_EQ(AppLocalizations::of(child)->cancel(), "Annuler");
  EXPECT_EQ(AppLocalizations::of(child)->deviceWantsToSync("Laptop %1"),
            "Laptop %1 souhaite synchroniser avec vous. Accepter ?");

  AppLocalizations::install(&root, "de");
  EXPECT_EQ(AppLocalizations::of(child)->localeName(), "en");
  EXPECT_EQ(AppLocalizations::of(child)->deviceWantsToSync("Phone"), "Phone wants to sync with you. Accept?");
}

TEST(AppLocalizationsTest, LookupRefusesUnsupportedLanguages) {
  EXPECT_EQ(AppLocalizations::lookup("fr").title(), "Ostrel Vault");
  try {
    AppLocalizations::lookup("es");
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "AppLocalizations.delegate failed to load unsupported locale \"es\".");
  }
  EXPECT_TRUE(AppLocalizations::isSupported(QLocale(QLocale::French, QLocale::Canada)));
  EXPECT_TRUE(AppLocalizations::isSupported(QLocale(QLocale::English, QLocale::UnitedKingdom)));
  EXPECT_FALSE(AppLocalizations::isSupported(QLocale(QLocale::Spanish)));
}

}  // namespace
}  // namespace ostrel
