#include <gtest/gtest.h>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QWidget>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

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

// French calls a vault "coffre", everywhere: a second word for it on one
// screen ("Portefeuilles sur cet appareil" under "Synchroniser les coffres
// via Wi-Fi") reads as a second thing.
TEST(AppLocalizationsTest, FrenchCallsAVaultCoffreEverywhere) {
  for (const auto& entry : AppLocalizations::table())
    EXPECT_FALSE(QString::fromUtf8(entry.french).contains("portefeuille", Qt::CaseInsensitive))
        << entry.key << ": " << entry.french;
}

// Texts whose characters are part of how they are written: the no-break
// space French puts before "?" and ":" where these texts have it, the
// straight apostrophe and quotation marks of the browser bridge's texts, the
// typographic apostrophe and the non-breaking hyphen of "Wi‑Fi" where they are
// given. Compared character for character, so a look-alike is caught.
TEST(AppLocalizationsTest, TextsKeepTheirExactCharacters) {
  struct Case {
    const char* key;
    bool french;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"shareHowPrompt", true, "Comment souhaitez-vous partager\u00a0?"},
      {"shareHowPrompt", false, "How do you want to share?"},
      {"bridgeNoPairings", false,
       "No browsers are paired yet. Open the Ostrel extension's options page in your browser and click \"Pair with "
       "Ostrel Vault\"."},
      {"bridgePairWarning", false,
       "Only accept if you just opened the Ostrel extension's pairing page. Pairing gives the extension ongoing "
       "access to look up and autofill credentials for sites whose URL is saved in this vault."},
      {"trustQuestion", true,
       "Voulez-vous faire confiance à cet appareil\u00a0? Les appareils de confiance pourront se connecter "
       "automatiquement à l\u2019avenir."},
      {"trustUpdateFailed", true, "Impossible de mettre à jour la confiance\u00a0: %1"},
      {"trustedDevicesIdLabel", true, "ID\u00a0: "},
      {"trustedDevicesFingerprintLabel", true, "Empreinte\u00a0: "},
      {"trustedDevicesLastSeenLabel", true, "Vu pour la dernière fois\u00a0: "},
      {"trustedDevicesRemoveAllTitle", true, "Retirer tous les appareils de confiance\u00a0?"},
      {"trustedDevicesRemoveAllBody", true,
       "Voulez-vous vraiment retirer les %1 appareils de confiance\u00a0? Chaque appareil devra être approuvé à "
       "nouveau pour les prochaines connexions."},
      {"wifiQrTitle", false, "Wi\u2011Fi QR code"},
      {"wifiQrSheetTitle", true, "Synchronisation Wi\u2011Fi sur cet appareil"},
      {"drawerSyncWifi", false, "Same Wi-Fi"},
  };
  std::map<std::string, const AppLocalizations::Entry*> byKey;
  for (const auto& entry : AppLocalizations::table()) byKey[entry.key] = &entry;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(byKey.contains(c.key));
    const QString shown = QString::fromUtf8(c.french ? byKey[c.key]->french : byKey[c.key]->english);
    const QString expected = QString::fromUtf8(c.text);
    EXPECT_EQ(shown.toUcs4(), expected.toUcs4()) << shown.toStdString();
  }
}

// French sets "?", "!", ":", ";" and the inside of its guillemets apart
// with a no-break space, so a mark never wraps alone onto the next line.
// Texts kept in English (the same in both columns) and the "://" of a URL
// are not French typography.
TEST(AppLocalizationsTest, FrenchSetsItsMarksApartWithNoBreakSpaces) {
  static const QRegularExpression before(QStringLiteral("(.)([?!:;»])"));
  static const QRegularExpression after(QStringLiteral("(«)(.)"));
  const auto noBreak = [](QChar c) { return c == QChar(0x00a0) || c == QChar(0x202f); };
  for (const auto& entry : AppLocalizations::table()) {
    const QString french = QString::fromUtf8(entry.french);
    if (french == QString::fromUtf8(entry.english)) continue;
    const auto near = [&](qsizetype at) { return french.mid(std::max<qsizetype>(0, at - 12), 16).toStdString(); };
    for (auto it = before.globalMatch(french); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      if (m.captured(2) == ":" && french.mid(m.capturedStart(2), 3) == "://") continue;
      EXPECT_TRUE(noBreak(m.captured(1).front())) << entry.key << ": " << near(m.capturedStart(2));
    }
    for (auto it = after.globalMatch(french); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      EXPECT_TRUE(noBreak(m.captured(2).front())) << entry.key << ": " << near(m.capturedStart(2));
    }
  }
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
            "Laptop %1 souhaite synchroniser avec vous. Accepter\u00a0?");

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
