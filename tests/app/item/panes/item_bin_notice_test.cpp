/*
 * Builds the bin notice once for each pairing of a light or dark palette with English or French,
 * compares its label and button with the localized texts, looks for faint text, saves a picture
 * and clicks the button. Each pass has its own page and click counter, but the application palette
 * is shared and so is put back at the end of a pass.
 */
#include "app/item/panes/item_bin_notice.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "tests/support/contrast_scan.h"
#include "tests/support/desktop_palette.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"

namespace ostrel {
namespace {

// The notice reads clearly on a light and a dark desktop, in both languages,
// and its button restores.
TEST(ItemBinNoticeTest, ReadsClearlyInBothThemesAndLanguagesAndRestoresOnClick) {
  const QPalette saved = QApplication::palette();
  for (const bool dark : {false, true}) {
    for (const char* language : {"en", "fr"}) {
      SCOPED_TRACE(std::string(dark ? "dark " : "light ") + language);
      // Set before the page exists, so the widgets are built under this palette.
      if (dark) QApplication::setPalette(testing::darkDesktopPalette(false));
      QWidget page;
      AppLocalizations::install(&page, language);
      page.resize(400, 90);
      page.setAutoFillBackground(true);
      auto* column = new QVBoxLayout(&page);
      int restored = 0;
      auto* notice = new ItemBinNotice([&] { ++restored; });
      column->addWidget(notice);
      page.show();
      testing::processPendingEvents();
      const AppLocalizations& texts = AppLocalizations::lookup(language);
      EXPECT_EQ(notice->findChild<QLabel*>("itemBinNoticeText")->text(), texts.itemInBinNotice());
      EXPECT_EQ(notice->restoreButton()->text(), texts.itemRestoreFromBin());
      EXPECT_EQ(testing::faintTextsShown(&page, 3.0), QStringList());
      testing::saveScreenshot(&page, QString("item_bin_notice_%1_%2").arg(dark ? "dark" : "light", language));
      QTest::mouseClick(notice->restoreButton(), Qt::LeftButton);
      EXPECT_EQ(restored, 1);
      // A failed EXPECT does not leave the loop body, so the palette is restored then too.
      QApplication::setPalette(saved);
    }
  }
}

}  // namespace
}  // namespace ostrel
