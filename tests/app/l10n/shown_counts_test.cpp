#include "app/l10n/shown_counts.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>
#include <cstdint>

#include "app/l10n/app_localizations.h"

namespace ostrel {
namespace {

// Every pair of the catalogue: the singular for 1 (and in French for 0), the
// plural otherwise, each text holding the number itself.
TEST(ShownCountsTest, EveryPairOfTheCatalogueTakesTheLanguagesSingular) {
  struct Case {
    std::int64_t n;
    bool englishSingular;
    bool frenchSingular;
  };
  const Case cases[] = {{0, false, true}, {1, true, true}, {2, false, false}, {21, false, false}, {1000, false, false}};
  ASSERT_GE(catalogueCountTexts().size(), 10u);
  for (const char* language : {"en", "fr"}) {
    const AppLocalizations& texts = AppLocalizations::lookup(language);
    const bool french = texts.isFrench();
    for (const CountTexts& pair : catalogueCountTexts()) {
      const QString one = (texts.*pair.one)(QStringLiteral("%1"));
      const QString many = (texts.*pair.many)(QStringLiteral("%1"));
      SCOPED_TRACE(std::string(language) + ": " + one.toStdString() + " / " + many.toStdString());
      ASSERT_TRUE(one.contains(QStringLiteral("%1")));
      ASSERT_TRUE(many.contains(QStringLiteral("%1")));
      for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        const bool singular = french ? c.frenchSingular : c.englishSingular;
        EXPECT_EQ(countTakesSingular(c.n, french), singular);
        EXPECT_EQ(shownCount(texts, c.n, pair), (singular ? one : many).arg(c.n));
      }
    }
  }
}

TEST(ShownCountsTest, ReadsNoneInTheSingularInFrenchOnly) {
  const AppLocalizations& en = AppLocalizations::lookup("en");
  const AppLocalizations& fr = AppLocalizations::lookup("fr");
  EXPECT_EQ(shownCount(en, 0, counts::importItems), "0 items");
  EXPECT_EQ(shownCount(fr, 0, counts::importItems), "0 élément");
  EXPECT_EQ(shownCount(fr, 0, counts::importedItems), "0 élément importé");
  EXPECT_EQ(shownCount(fr, 0, counts::importedVaults), "0 coffre importé");
  EXPECT_EQ(shownCount(fr, 0, counts::trustedDevices), "0 appareil de confiance");
  EXPECT_EQ(shownCount(en, 1, counts::trustedDevices), "1 trusted device");
  EXPECT_EQ(shownCount(fr, 2, counts::trustedDevices), "2 appareils de confiance");
}

// A text with the number 1 written in would bring back the `n == 1` choice
// that gives French "0 éléments": counts take "%1" and a pair above. The
// texts below are fixed values, not counts (a timer choice; a line whose none
// has its own text).
TEST(ShownCountsTest, NoCatalogueTextWritesASingleThingsNumberIn) {
  const QSet<QString> fixed{QStringLiteral("settingsOneMinute"), QStringLiteral("rightsOneExplicitItemRight"),
                            QStringLiteral("typeOnDeviceDigitOne")};
  const QRegularExpression counted(QStringLiteral(R"((^|\s)1\s+\p{L})"));
  for (const AppLocalizations::Entry& entry : AppLocalizations::table()) {
    const QString key = QString::fromUtf8(entry.key);
    if (fixed.contains(key)) continue;
    EXPECT_FALSE(counted.match(QString::fromUtf8(entry.english)).hasMatch()) << entry.key << ": " << entry.english;
    EXPECT_FALSE(counted.match(QString::fromUtf8(entry.french)).hasMatch()) << entry.key << ": " << entry.french;
  }
}

}  // namespace
}  // namespace ostrel
