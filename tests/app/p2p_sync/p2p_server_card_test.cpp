#include "app/p2p_sync/p2p_server_card.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPalette>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "app/l10n/app_localizations.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "tests/support/contrast_scan.h"
#include "tests/support/desktop_palette.h"
#include "tests/support/looks_scan.h"
#include "tests/support/markup_scan.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

// The server chooser sits among the kit's round buttons and fields: it is
// drawn as they are (a white rounded box as tall as the buttons beside it),
// never as the platform's grey drop-down, in either language.
TEST(P2pServerCardLookTest, ServerChooserIsDrawnAsTheKitsField) {
  for (const char* language : {"en", "fr"}) {
    SCOPED_TRACE(language);
    testing::UiTestWindow w({600, 300}, language);
    auto* card = new P2pServerCard(w.rootPage);
    auto* layout = new QVBoxLayout(w.rootPage);
    layout->addWidget(card);
    layout->addStretch(1);
    card->refresh(nullptr);
    auto* picker = card->findChild<QComboBox*>("p2pServerPicker");
    ASSERT_NE(picker, nullptr);
    picker->addItem(materialGlyphIcon("cloud", QColor::fromRgba(style::kAccent), 20), "wss://signal.example  ✓",
                    "wss://signal.example");
    picker->setCurrentIndex(0);
    testing::processPendingEvents();

    const QToolButton* edit = card->findChild<QToolButton*>("p2pEditServer");
    ASSERT_NE(edit, nullptr);
    EXPECT_GE(picker->height(), edit->height()) << "as tall as the round buttons beside it";
    EXPECT_TRUE(testing::drawnAsKitField(picker));
    testing::saveScreenshot(w.window.get(), QString("p2p_server_card_%1").arg(language));
  }
}

// The session's code, the one thing read aloud to the other device's
// owner, reads on a light and a dark desktop: it was drawn in the light
// theme's navy on the dark card (about 1.2:1).
TEST(P2pServerCardLookTest, TheSessionCodeReadsOnALightAndADarkDesktop) {
  const QPalette light = QApplication::palette();
  QPalette dark;
  for (const auto& [role, colour] : {std::pair{QPalette::Window, QColor(0x20, 0x21, 0x24)},
                                     {QPalette::WindowText, QColor(0xE8, 0xEA, 0xED)},
                                     {QPalette::Base, QColor(0x2A, 0x2B, 0x30)},
                                     {QPalette::Text, QColor(0xE8, 0xEA, 0xED)}})
    dark.setColor(role, colour);
  for (const bool isDark : {true, false}) {
    SCOPED_TRACE(isDark ? "dark" : "light");
    QApplication::setPalette(isDark ? dark : light);
    {
      testing::UiTestWindow w({600, 400});
      auto* card = new P2pServerCard(w.rootPage);
      auto* code = card->findChild<QLabel*>("p2pSessionCode");
      ASSERT_NE(code, nullptr);
      code->setText("NVXF5S");
      code->ensurePolished();
      const QColor chip =
          testing::composedOver(style::withOpacity(style::kAccent, 0.10), style::Palette::of(card).surface);
      EXPECT_GE(testing::contrastRatio(code->palette().color(QPalette::WindowText), chip), 4.5);
    }
    QApplication::setPalette(light);
  }
}

// The card's orange lines (no server chosen, a session under way) read on
// the card on every desktop: the status orange on white read 2.85:1.
TEST(P2pServerCardLookTest, TheOrangeLinesReadOnEveryDesktop) {
  for (const testing::NamedDesktop& desktop : testing::lightAndDarkDesktops()) {
    SCOPED_TRACE(desktop.name);
    const testing::DesktopPalette palette(desktop.palette);
    testing::UiTestWindow w({600, 300});
    auto* card = new P2pServerCard(w.rootPage);
    auto* layout = new QVBoxLayout(w.rootPage);
    layout->addWidget(card);
    layout->addStretch(1);
    card->refresh(nullptr);
    testing::processPendingEvents();
    auto* line = card->findChild<QLabel*>("p2pSelectServerFirst");
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(line->isVisible());
    testing::saveScreenshot(w.window.get(), QStringLiteral("p2p_server_card_no_server_%1").arg(desktop.name));
    const QStringList faint = testing::faintTextsShown(w.window.get(), testing::ContrastFloors{}, line);
    EXPECT_TRUE(faint.isEmpty()) << faint.join("\n").toStdString();
  }
}

// The card's lines carry what peers and servers send (a peer's device name in
// "Requesting sync with …", a server's reason in the outcome): such a text
// that looks like markup shows as it came, never as an image or bold text.
TEST(P2pServerCardLookTest, LinesShowPeerNamesAndServerReasonsAsText) {
  const AppLocalizations& texts = appTextsOrEnglish(nullptr);
  const QString peer = QStringLiteral("<b><img src=x>Bob's laptop");
  for (const QString& text : {texts.p2pRequestingSyncWith(peer), texts.p2pShareThisCodeWith(peer),
                              QStringLiteral("<html><h1>502 Bad Gateway</h1></html>")}) {
    SCOPED_TRACE(text.toStdString());
    std::unique_ptr<QLabel> label(p2pCardLabel(text, style::font(14), style::kBodyInk));
    EXPECT_EQ(testing::shownAsQtDrawsIt(label->text(), label->textFormat()).toStdString(), text.toStdString());
  }
}

}  // namespace
}  // namespace ostrel
