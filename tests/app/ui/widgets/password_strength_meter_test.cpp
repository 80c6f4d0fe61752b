/*
 * Puts meters for given passwords into real windows, in English and French, and checks what a user
 * would read and see. MeterWindow owns the window and lays the meters out in a column, and the
 * free helpers look up the labels by object name and turn the summary's HTML into plain text and
 * colour. Texts and colours are read straight from the widgets, while checks of pixels, heights
 * and visibility come after show(), because they depend on a laid-out, exposed window.
 */
#include "app/ui/widgets/password_strength_meter.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <memory>

#include "app/l10n/app_localizations.h"
#include "tests/support/screenshot.h"

namespace ostrel {
namespace {

// The search goes through all descendants of the meter and gives null when no QLabel has that
// name, so a renamed label breaks the tests at the first use of the result.
QLabel* label(QWidget* meter, const char* name) { return meter->findChild<QLabel*>(name); }

// The summary line as the user reads it, and the colour of its first word.
QString summaryText(QWidget* meter) {
  QTextDocument doc;
  doc.setHtml(label(meter, "passwordStrengthSummary")->text());
  // Raw, so the no-break spaces of the French text are kept.
  return doc.toRawText();
}
QColor levelInk(QWidget* meter) {
  QTextDocument doc;
  doc.setHtml(label(meter, "passwordStrengthSummary")->text());
  QTextCursor cursor(&doc);
  // charFormat() describes the character before the cursor, so position 1 reads the format of the
  // first letter. Position 0 would have no character before it.
  cursor.setPosition(1);
  return cursor.charFormat().foreground().color();
}

// A window in a language with one meter per password, laid out as a dialog would.
struct MeterWindow {
  // The fixed width makes adjustSize() change the height alone. With the 16 pixel side margins,
  // the default 360 leaves 328 pixels for a meter.
  explicit MeterWindow(const QString& language, int width = 360) {
    window = std::make_unique<QWidget>();
    window->setFixedWidth(width);
    AppLocalizations::install(window.get(), language);
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(16, 6, 16, 16);
  }
  // The window owns the new meter, so the returned pointer is valid as long as this MeterWindow
  // lives.
  PasswordStrengthMeter* add(const QString& password, bool showEmptyHint = false) {
    auto* meter = new PasswordStrengthMeter(window.get(), showEmptyHint);
    meter->setPassword(password);
    window->layout()->addWidget(meter);
    return meter;
  }
  // Call this after the meters have been added, so that adjustSize() takes them into account.
  // Waiting for exposure matters because isVisible() and grab() are about widgets that are really
  // on screen.
  void show() {
    window->adjustSize();
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  std::unique_ptr<QWidget> window;
};

// One password with the level name expected in both languages, as UTF-8, and the colour as
// 0xAARRGGBB. The same colour is expected for the first word of the summary and for the bar.
struct LevelCase {
  const char* password;
  const char* english;
  const char* french;
  QRgb color;
};

TEST(PasswordStrengthMeterTest, ShowsLevelInItsColourForWeakMediumAndStrongPasswords) {
  const LevelCase cases[] = {
      {"aaaaaaaa", "Very weak", "Très faible", 0xFFD32F2F}, {"zqxjvkw", "Weak", "Faible", 0xFFFF5722},
      {"qwerty1", "Fair", "Moyenne", 0xFFFF8F00},           {"Zqxjvkw4", "Good", "Bonne", 0xFF689F38},
      {"Xk9#mP2$vL7!qR4@", "Strong", "Forte", 0xFF388E3C},
  };
  MeterWindow en("en"), fr("fr");
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.password);
    PasswordStrengthMeter* meterEn = en.add(c.password);
    PasswordStrengthMeter* meterFr = fr.add(c.password);
    // The separator is part of the prefix, so the level name must match in full and be followed at
    // once by the estimate. The number of bits is left to the next test.
    EXPECT_TRUE(summaryText(meterEn).startsWith(QString::fromUtf8(c.english) + " · ~"))
        << summaryText(meterEn).toStdString();
    EXPECT_TRUE(summaryText(meterFr).startsWith(QString::fromUtf8(c.french) + " · ~"))
        << summaryText(meterFr).toStdString();
    EXPECT_EQ(levelInk(meterEn), QColor::fromRgba(c.color));
    auto* bar = meterEn->findChild<PasswordStrengthBar*>("passwordStrengthBar");
    EXPECT_EQ(bar->fillColor(), QColor::fromRgba(c.color));
    EXPECT_EQ(label(meterEn, "passwordStrengthTitle")->text(), "Password strength");
    EXPECT_EQ(label(meterFr, "passwordStrengthTitle")->text(), "Robustesse du mot de passe");
  }
  en.show();
  fr.show();
  EXPECT_TRUE(testing::saveScreenshot(en.window.get(), "password_strength_meter_en"));
  EXPECT_TRUE(testing::saveScreenshot(fr.window.get(), "password_strength_meter_fr"));
}

TEST(PasswordStrengthMeterTest, SummaryGivesRoundedBitsAndCrackTimeInTheActiveLanguage) {
  MeterWindow en("en"), fr("fr");
  struct Case {
    MeterWindow* window;
    const char* password;
    const char* details;
  };
  // Two far ends of the scale. 8 bits are 256 guesses, which take about 2 ms at the 1.2×10⁵ tries
  // per second named in the info tooltip, hence "less than a second". 16 characters out of the 94
  // printable ASCII ones give 16 × 6.55 ≈ 104.9 bits, shown as 105.
  const Case cases[] = {
      {&en, "aaaaaaaa", "Very weak · ~8 bits · Rough offline crack time: less than a second"},
      {&fr, "aaaaaaaa", "Très faible · ~8 bits · Temps de cassage hors ligne (estimation)\u00a0: moins d’une seconde"},
      {&en, "Xk9#mP2$vL7!qR4@", "Strong · ~105 bits · Rough offline crack time: far beyond practical brute force"},
      {&fr, "Xk9#mP2$vL7!qR4@",
       "Forte · ~105 bits · Temps de cassage hors ligne (estimation)\u00a0: bien au-delà d’une attaque par force brute "
       "réaliste"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(summaryText(c.window->add(c.password)), QString::fromUtf8(c.details));
  }
}

TEST(PasswordStrengthMeterTest, BarFillsToTheScoreInTheLevelColour) {
  MeterWindow w("en", 300);
  PasswordStrengthMeter* weak = w.add("aaaaaaaa");  // 8 bits: score 8 / 72
  PasswordStrengthMeter* strong = w.add("Xk9#mP2$vL7!qR4@");
  w.show();
  auto bar = [](PasswordStrengthMeter* m) { return m->findChild<PasswordStrengthBar*>("passwordStrengthBar"); };
  // 72 bits fill the bar, so 8 bits give 0.111. The strong password's 105 bits would give 1.46,
  // and the fraction stops at 1.
  EXPECT_NEAR(bar(weak)->fillFraction(), 8.0 / 72.0, 1e-9);
  EXPECT_DOUBLE_EQ(bar(strong)->fillFraction(), 1.0);

  // What the user sees: the level colour up to the fill, the pale track beyond.
  const QImage weakImage = bar(weak)->grab().toImage();
  const int y = weakImage.height() / 2;
  // 1/20 of the width lies inside the 11 % fill and the middle lies well outside it. rgb() leaves
  // the alpha out of the comparison.
  EXPECT_EQ(weakImage.pixelColor(weakImage.width() / 20, y).rgb(), QColor::fromRgba(0xFFD32F2F).rgb());
  EXPECT_NE(weakImage.pixelColor(weakImage.width() / 2, y).rgb(), QColor::fromRgba(0xFFD32F2F).rgb());
  const QImage strongImage = bar(strong)->grab().toImage();
  EXPECT_EQ(strongImage.pixelColor(strongImage.width() * 9 / 10, y).rgb(), QColor::fromRgba(0xFF388E3C).rgb());
}

TEST(PasswordStrengthMeterTest, EmptyPasswordTakesNoSpaceOrShowsTheHint) {
  MeterWindow en("en"), fr("fr");
  // The two empty meters differ in showEmptyHint alone: without it the meter collapses, with it
  // the title, an empty bar and the hint remain.
  PasswordStrengthMeter* silent = en.add("");
  PasswordStrengthMeter* hinted = en.add("", true);
  PasswordStrengthMeter* hintedFr = fr.add("", true);
  en.show();
  fr.show();
  EXPECT_EQ(silent->height(), 0);
  EXPECT_FALSE(label(silent, "passwordStrengthTitle")->isVisible());

  EXPECT_TRUE(label(hinted, "passwordStrengthTitle")->isVisible());
  EXPECT_TRUE(hinted->findChild<PasswordStrengthBar*>("passwordStrengthBar")->isVisible());
  EXPECT_EQ(hinted->findChild<PasswordStrengthBar*>("passwordStrengthBar")->fillFraction(), 0.0);
  EXPECT_FALSE(label(hinted, "passwordStrengthSummary")->isVisible());
  EXPECT_TRUE(label(hinted, "passwordStrengthHint")->isVisible());
  EXPECT_EQ(label(hinted, "passwordStrengthHint")->text(), "Start typing to see strength and crack-time estimate.");
  EXPECT_EQ(label(hintedFr, "passwordStrengthHint")->text(),
            "Commencez à saisir pour voir la robustesse et une estimation du temps de cassage.");
  EXPECT_TRUE(testing::saveScreenshot(en.window.get(), "password_strength_meter_empty"));

  // Typing brings the rating back, clearing hides it again.
  silent->setPassword("qwerty1");
  EXPECT_TRUE(label(silent, "passwordStrengthSummary")->isVisible());
  // sizeHint() answers at once, whereas height() changes when the window's layout next runs, which
  // this test does not wait for.
  EXPECT_GT(silent->sizeHint().height(), 0);
  silent->setPassword("");
  EXPECT_FALSE(label(silent, "passwordStrengthSummary")->isVisible());
  EXPECT_EQ(silent->sizeHint().height(), 0);
}

TEST(PasswordStrengthMeterTest, InformationIconExplainsTheAssumedAttack) {
  MeterWindow en("en"), fr("fr");
  // The tooltip can be read without showing the window. The English check covers its beginning and
  // the French one its end, so the wording between them may change freely.
  EXPECT_TRUE(label(en.add("x"), "passwordStrengthInfo")
                  ->toolTip()
                  .startsWith("Assumes ~1.2×10⁵ full unlock tries/s offline (high-end GPU"));
  EXPECT_TRUE(label(fr.add("x"), "passwordStrengthInfo")->toolTip().endsWith("vont encore plus vite."));
}

}  // namespace
}  // namespace ostrel
