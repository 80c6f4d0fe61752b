// The kit's palette: one colour per name across the App, roles that read on
// their surfaces in the light and the dark theme, and screens that follow a
// dark desktop.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/item/form/ostrel_form_chrome.h"
#include "app/item/item_screen.h"
#include "app/item/search/item_text_search_bar.h"
#include "app/item/search/item_text_search_controller.h"
#include "app/l10n/app_localizations.h"
#include "app/main_screen/main_screen.h"
#include "app/rights/rights_navigation.h"
#include "app/rights/rights_widgets.h"
#include "app/rights/trusted_devices_screen.h"
#include "app/shell/app_drawer.h"
#include "app/shell/app_shell.h"
#include "app/ui/generic/screen_nav_breadcrumb_bar.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/ostrel_overflow_menu.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_switch.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/secure_virtual_keyboard.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "core/vault/vault_item.h"
#include "core/vault/wrappers/item_wrapper.h"
#include "tests/app/main_screen/main_screen_window.h"
#include "tests/support/contrast_scan.h"
#include "tests/support/desktop_palette.h"
#include "tests/support/looks_scan.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::processPendingEvents;

using testing::darkDesktopPalette;
using testing::DesktopPalette;

double luminance(const QColor& c) {
  const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// A colour with alpha, as it shows over an opaque background.
QColor over(const QColor& top, const QColor& below) {
  const double a = top.alphaF();
  return QColor::fromRgbF(static_cast<float>(top.redF() * a + below.redF() * (1 - a)),
                          static_cast<float>(top.greenF() * a + below.greenF() * (1 - a)),
                          static_cast<float>(top.blueF() * a + below.blueF() * (1 - a)));
}

double contrast(const QColor& ink, const QColor& background) {
  const double a = luminance(over(ink, background)) + 0.05;
  const double b = luminance(background) + 0.05;
  return a > b ? a / b : b / a;
}

TEST(PaletteTest, RolesReadOnTheirSurfacesInBothThemes) {
  QWidget darkContext;
  darkContext.setPalette(darkDesktopPalette());
  for (const style::Palette& p : {style::Palette::lightTheme(), style::Palette::of(&darkContext)}) {
    SCOPED_TRACE(p.dark ? "dark" : "light");
    for (const QColor& background : {p.page, p.mainPage, p.surface}) {
      SCOPED_TRACE(background.name().toStdString());
      EXPECT_GE(contrast(p.title, background), 7.0);
      EXPECT_GE(contrast(p.text, background), 7.0);
      EXPECT_GE(contrast(p.body, background), 4.5);
      EXPECT_GE(contrast(p.muted, background), 3.0);
      EXPECT_GE(contrast(p.accent, background), 2.5);
      EXPECT_GE(contrast(p.danger, background), 3.0);
      EXPECT_GE(contrast(p.success, background), 3.0);
    }
    EXPECT_GE(contrast(p.onAccent, p.accent), 2.5);
  }
}

TEST(PaletteTest, FollowsTheContextsPalette) {
  QWidget light;
  EXPECT_FALSE(style::Palette::of(&light).dark);
  EXPECT_EQ(style::Palette::of(&light).title, QColor::fromRgba(style::kTitleInk));
  QWidget dark;
  dark.setPalette(darkDesktopPalette());
  const style::Palette p = style::Palette::of(&dark);
  EXPECT_TRUE(p.dark);
  EXPECT_EQ(p.page, darkDesktopPalette().color(QPalette::Window)) << "the desktop's own surfaces";
  EXPECT_EQ(p.surface, darkDesktopPalette().color(QPalette::Base));
}

// A label whose style sheet makes its background transparent stands on its
// parent's page: its status colours are the light ones on a light page and
// the dark ones on a dark page, however often its style sheet is set again.
TEST(PaletteTest, ATransparentLabelTakesThePageItStandsOn) {
  for (const bool darkPage : {false, true}) {
    QWidget page;
    if (darkPage) page.setPalette(darkDesktopPalette());
    auto* status = new QLabel("Connection error", &page);
    for (int again = 0; again < 2; ++again) {
      status->setStyleSheet(
          QStringLiteral("background: transparent; color: %1;").arg(style::qss(status, style::kErrorRed)));
      status->ensurePolished();
      EXPECT_EQ(style::ColorScheme::of(status).dark, darkPage) << "set " << again + 1 << " times";
      EXPECT_EQ(style::themedInk(status, QColor::fromRgba(style::kErrorRed)),
                darkPage ? style::Palette::of(&page).danger : QColor::fromRgba(style::kErrorRed));
    }
  }
}

// Catches the class wherever it appears: a colour constant's name means one
// colour in the whole App ("kConnectingOrange" was two oranges, "kInk" four
// inks). A constant defined from the palette counts as the palette's value.
TEST(PaletteTest, OneColourNameIsOneColourAcrossTheApp) {
  const fs::path app = fs::path(OSTREL_TEST_DATA_DIR).parent_path() / "app";
  const std::regex constant(R"(constexpr\s+QRgb\s+(k[A-Za-z0-9]+)\s*=\s*([^;]+);)");
  std::map<std::string, std::string> kit;
  {
    std::ifstream in(app / "ui/widgets/ostrel_styles.h");
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    for (std::sregex_iterator it(source.begin(), source.end(), constant), end; it != end; ++it)
      kit[(*it)[1]] = (*it)[2];
  }
  // A palette name stands for its value; "Scope::kName" for that name.
  const auto valueOf = [&](std::string rhs) {
    rhs.erase(0, rhs.find_first_not_of(' '));
    if (const auto scope = rhs.rfind("::"); scope != std::string::npos) rhs = rhs.substr(scope + 2);
    if (const auto found = kit.find(rhs); found != kit.end()) rhs = found->second;
    for (char& c : rhs) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return rhs;
  };
  std::map<std::string, std::map<std::string, std::set<std::string>>> uses;  // name -> value -> files
  for (const auto& entry : fs::recursive_directory_iterator(app)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    for (std::sregex_iterator it(source.begin(), source.end(), constant), end; it != end; ++it) {
      const std::string value = valueOf((*it)[2]);
      // "kName = Other::kName" restates that one colour under its own name.
      if (std::toupper(static_cast<unsigned char>(value[0])) == 'K') continue;
      uses[(*it)[1]][value].insert(fs::relative(entry.path(), app).string());
    }
  }
  ASSERT_GT(uses.size(), 20u) << "the scan found the App's colour constants";
  for (const auto& [name, values] : uses) {
    if (values.size() < 2) continue;
    std::string where;
    for (const auto& [value, files] : values)
      for (const std::string& file : files) where += "\n  " + value + " in " + file;
    ADD_FAILURE() << name << " names " << values.size() << " colours:" << where;
  }
}

// Catches a colour of its own anywhere in the App: every colour is drawn
// from the palette header, where it has a role and a dark value. A hex
// constant, a "#rrggbb" or "rgba(…)" in a style sheet, or a QColor built
// from numbers outside the header fails, naming the file and line.
TEST(PaletteTest, NoColourLiteralOutsideThePalette) {
  const fs::path app = fs::path(OSTREL_TEST_DATA_DIR).parent_path() / "app";
  const std::regex literal(
      R"((0x[0-9A-Fa-f]{8}\b)|(#[0-9A-Fa-f]{6}([0-9A-Fa-f]{2})?\b)|(#[0-9A-Fa-f]{3}\b)|(rgba?\(\s*\d)|)"
      R"((QColor(::fromRgba?)?\(\s*(0x[0-9A-Fa-f]+|\d+)\s*[,)]))");
  std::vector<std::string> found;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(app)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    const std::string name = fs::relative(entry.path(), app).generic_string();
    if (name.starts_with("ui/widgets/ostrel_styles.")) continue;
    ++files;
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch match;
      if (std::regex_search(line, match, literal))
        found.push_back(name + ":" + std::to_string(number) + " " + match.str());
    }
  }
  ASSERT_GT(files, 100) << "the scan read the App's sources";
  std::string where;
  for (const std::string& place : found) where += "\n  " + place;
  EXPECT_TRUE(found.empty()) << found.size() << " colours of their own:" << where;
}

// The scan behind that test finds each form of a colour literal, and passes
// names, hashes and object-name selectors.
TEST(PaletteTest, TheColourLiteralPatternsFindEachForm) {
  const std::regex literal(
      R"((0x[0-9A-Fa-f]{8}\b)|(#[0-9A-Fa-f]{6}([0-9A-Fa-f]{2})?\b)|(#[0-9A-Fa-f]{3}\b)|(rgba?\(\s*\d)|)"
      R"((QColor(::fromRgba?)?\(\s*(0x[0-9A-Fa-f]+|\d+)\s*[,)]))");
  for (const char* colour :
       {"constexpr QRgb kInk = 0xFF222127;", "\"color: #6B6B76;\"", "\"background:#fff;\"", "\"rgba(0, 0, 0, 10)\"",
        "QColor(0, 0, 0, 24)", "QColor(0xFF8F6A00)", "QColor::fromRgb(0xE6E8EE)", "\"#FFEBEE80 \""})
    EXPECT_TRUE(std::regex_search(std::string(colour), literal)) << colour;
  for (const char* other :
       {"h ^= 0x9e3779b97f4a7c15ULL;", "\"#secureKeyboardPreviewBox { }\"", "QColor::fromRgba(style::kAccent)",
        "style::alpha(style::kAccent, 0x33)", "\"#addButton:hover { }\""})
    EXPECT_FALSE(std::regex_search(std::string(other), literal)) << other;
}

// The in-item find bar on a dark page: what the user types shows light, not
// in the light theme's navy.
TEST(PaletteTest, TheFindBarFollowsADarkPage) {
  const DesktopPalette desktop(darkDesktopPalette());
  QWidget page;
  page.resize(420, 80);
  page.setAutoFillBackground(true);
  auto* column = new QVBoxLayout(&page);
  ItemTextSearchController controller;
  auto* bar = new ItemTextSearchBar(&controller);
  column->addWidget(bar);
  page.show();
  processPendingEvents();
  auto* field = bar->findChild<QLineEdit*>("itemViewSearchField");
  ASSERT_NE(field, nullptr);
  field->setText("Mail MAIL mail");
  processPendingEvents();
  const QImage shot = field->grab().toImage();
  int light = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (luminance(shot.pixelColor(x, y)) > 0.5) ++light;
  EXPECT_GT(light, 20) << "the typed text is drawn in a light ink";
  testing::saveScreenshot(&page, "find_bar_dark");
}

// The kit's light inks and status colours given to a label on a dark page are
// drawn in the dark palette's roles; a colour of its own (the accent) stays.
TEST(PaletteTest, KitInksTakeTheirDarkValueOnADarkPage) {
  const DesktopPalette desktop(darkDesktopPalette());
  QWidget page;
  const style::Palette dark = style::Palette::of(&page);
  ASSERT_TRUE(dark.dark);
  struct Case {
    QRgb light;
    QColor shown;
  };
  const Case cases[] = {{style::kTitleInk, dark.title},
                        {style::kText, dark.text},
                        {style::kBodyInk, dark.body},
                        {style::kHintInk, dark.muted},
                        {style::kDanger, dark.danger},
                        {style::kErrorRed, dark.danger},
                        {style::kWarning, dark.warning},
                        {style::kSuccess, dark.success},
                        {style::kAccent, QColor::fromRgba(style::kAccent)}};
  for (const Case& c : cases) {
    auto* label = new QLabel("Mail", &page);
    style::applyText(label, style::font(14), QColor::fromRgba(c.light));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), c.shown) << QColor::fromRgba(c.light).name().toStdString();
  }
}

// The scan behind the dark screens test: a label drawn in the light theme's
// navy on a dark page is reported, one in the dark palette's ink is not, and
// a hidden one is not looked at.
TEST(PaletteTest, TheContrastScanReportsFaintTextsOnly) {
  const DesktopPalette desktop(darkDesktopPalette());
  QWidget page;
  page.resize(300, 120);
  page.setAutoFillBackground(true);
  auto* column = new QVBoxLayout(&page);
  const auto label = [&](const char* name, const QColor& ink) {
    auto* shown = new QLabel(QStringLiteral("Mail"), &page);
    shown->setObjectName(name);
    shown->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name(QColor::HexArgb)));
    column->addWidget(shown);
    return shown;
  };
  label("navyLabel", QColor::fromRgba(style::kTitleInk));
  label("lightLabel", style::Palette::of(&page).title);
  label("hiddenLabel", QColor::fromRgba(style::kTitleInk))->hide();
  page.show();
  processPendingEvents();
  const QStringList faint = testing::faintTextsShown(&page, 3.0);
  ASSERT_EQ(faint.size(), 1) << faint.join(" | ").toStdString();
  EXPECT_TRUE(faint.front().startsWith("navyLabel")) << faint.front().toStdString();
}

// A widget that paints its own text, on its own fill when it has one.
class PaintedText : public QWidget {
 public:
  PaintedText(const QColor& ink, const QColor& fill) : ink_(ink), fill_(fill) { setFixedSize(160, 28); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (fill_.isValid()) p.fillRect(rect(), fill_);
    p.setPen(ink_);
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Drawn entry"));
  }

 private:
  QColor ink_;
  QColor fill_;
};

// Texts a widget paints itself are read too, in the pen they are drawn with
// and on what lies under them: navy painted on the dark page is reported,
// navy on a light chip of its own and a light ink on the page are not.
TEST(PaletteTest, TheContrastScanReadsPaintedTexts) {
  const DesktopPalette desktop(darkDesktopPalette());
  QWidget page;
  page.resize(300, 200);
  page.setAutoFillBackground(true);
  auto* column = new QVBoxLayout(&page);
  const QColor navy = QColor::fromRgba(style::kTitleInk);
  struct Case {
    const char* name;
    QColor ink;
    QColor fill;
    bool hidden;
    bool reported;
  };
  const Case cases[] = {{"navyOnPage", navy, {}, false, true},
                        {"lightOnPage", style::Palette::of(&page).title, {}, false, false},
                        {"navyOnLightChip", navy, QColor::fromRgba(style::kTagFill), false, false},
                        {"hiddenNavy", navy, {}, true, false}};
  for (const Case& c : cases) {
    auto* painted = new PaintedText(c.ink, c.fill);
    painted->setObjectName(c.name);
    column->addWidget(painted);
    if (c.hidden) painted->hide();
  }
  page.show();
  processPendingEvents();
  const QStringList faint = testing::faintTextsShown(&page, 3.0);
  for (const Case& c : cases)
    EXPECT_EQ(faint.filter(QStringLiteral("%1 \"Drawn entry\"").arg(c.name)).size(), c.reported ? 1 : 0)
        << c.name << ": " << faint.join(" | ").toStdString();
}

// The secure keyboard, a tag chip and a switch on a dark page: the panel, its
// keys, the chip and the switch's track take the dark palette (they were
// light on the dark page), and every text on them reads, key caps included.
// The rights banner lies on the kit's accent tint: its text takes the kit's
// ink, not the desktop's window text, which a light scheme may make grey.
TEST(PaletteTest, TheRightsBannerReadsOnItsTintWhateverTheDesktopsText) {
  QPalette greyText = QApplication::palette();
  greyText.setColor(QPalette::WindowText, QColor(0xA0, 0xA0, 0xA0));
  const DesktopPalette desktop(greyText);
  QWidget page;
  page.resize(560, 160);
  auto* layout = new QVBoxLayout(&page);
  auto* banner =
      new RightsInfoBanner(QStringLiteral("Only the owner can change these rights."), QStringLiteral("info"));
  layout->addWidget(banner);
  page.show();
  processPendingEvents();
  // Its glyph is the accent on the accent's own tint, a pairing of the design.
  const QStringList faint =
      testing::faintTextsShown(&page, testing::ContrastFloors{}, banner->findChild<QLabel*>("rightsInfoBannerText"));
  EXPECT_TRUE(faint.isEmpty()) << faint.join("\n").toStdString();
}

TEST(PaletteTest, TheSecureKeyboardAndTagChipsFollowADarkPage) {
  const DesktopPalette desktop(darkDesktopPalette());
  testing::TestServices services;
  for (const QString& language : {QString("en"), QString("fr")}) {
    for (const int width : {1100, 560}) {
      QWidget page;
      AppLocalizations::install(&page, language);
      page.setAutoFillBackground(true);
      auto* column = new QVBoxLayout(&page);
      auto* field = new QLineEdit();
      column->addWidget(field);
      auto* chip = new OstrelTagChip(QStringLiteral("web"), [] {});
      column->addWidget(chip, 0, Qt::AlignLeft);
      auto* toggle = new OstrelSwitch();
      column->addWidget(toggle, 0, Qt::AlignLeft);
      auto* keyboard = new SecureVirtualKeyboard(field, {});
      column->addWidget(keyboard);
      page.resize(width, 460);
      page.show();
      processPendingEvents();
      QTest::mouseClick(keyboard->findChildren<KeyCap*>("secureKeyboardKey").front(), Qt::LeftButton);
      processPendingEvents();
      const std::string where = (language + QString::number(width)).toStdString();
      const QImage panel = keyboard->grab().toImage();
      EXPECT_LT(luminance(panel.pixelColor(panel.width() / 2, 6)), 0.1) << where << ": the panel is dark";
      const QImage tag = chip->grab().toImage();
      EXPECT_LT(luminance(tag.pixelColor(3, tag.height() / 2)), 0.1) << where << ": the chip is dark";
      const QImage track = toggle->grab().toImage();
      EXPECT_LT(luminance(track.pixelColor(track.width() - 8, track.height() / 2)), 0.2)
          << where << ": the switch's off track is dark";
      const QStringList faint = testing::faintTextsShown(&page, 3.0);
      EXPECT_TRUE(faint.isEmpty()) << where << ":\n  " << faint.join("\n  ").toStdString();
      testing::saveScreenshot(&page, QStringLiteral("secure_keyboard_dark_%1_%2").arg(language).arg(width));
      // A menu's destructive entry reads on the menu's dark panel.
      EXPECT_GE(contrast(ostrelOverflowMenuDangerColor(&page), ostrelMainScreenPaneSurface(&page)), 3.0) << where;
    }
  }
}

// The main screens under a dark desktop palette, for people to look at.
class DarkMainScreenTest : public testing::MainScreenFixture {};

TEST_F(DarkMainScreenTest, ScreenshotsOfTheMainScreenUnderADarkPalette) {
  const DesktopPalette desktop(darkDesktopPalette());
  Vault& work = openVault("Work");
  json::array fields{json::object{{"id", 11}, {"label", "Login"}, {"type", "text"}, {"value", "ann@example.com"}}};
  json::array blocks{json::object{{"id", 10}, {"type", "web_site"}, {"label", "Website"}, {"fields", fields}}};
  const std::int64_t mail =
      ItemWrapper(work.addItem({{"title", "Mail"}, {"tags", json::array{"web"}}, {"fields_blocks", blocks}})).id();
  for (const QString& language : {QString("en"), QString("fr")}) {
    for (const QSize size : {QSize(1100, 760), QSize(560, 760)}) {
      showMainScreen(size, language, MainScreen::Options{.itemUi = mainScreenItemUi()});
      screen->selection().update(mail, work.idHash());
      processPendingEvents();
      processPendingEvents();
      EXPECT_TRUE(style::Palette::of(screen).dark);
      EXPECT_TRUE(testing::saveScreenshot(window.get(),
                                          QStringLiteral("main_screen_dark_%1_%2").arg(language).arg(size.width())));
    }
  }
}

// The main screen's background, its footers and toasts are the desktop's
// alternate rows while those stay dark enough for the kit's dark accent
// (4.5:1); qt6ct's mid grey #5C5B5A is not (3.1:1), and the window colour
// stands in for it.
TEST(PaletteTest, TheMainScreenBackgroundKeepsTheDarkAccentReadable) {
  struct Case {
    const char* name;
    QPalette desktop;
    QPalette::ColorRole taken;
  };
  for (const Case& c : {Case{"dark", darkDesktopPalette(), QPalette::AlternateBase},
                        Case{"qt6ct darker", testing::qt6ctDarkerPalette(), QPalette::Window}}) {
    SCOPED_TRACE(c.name);
    const DesktopPalette desktop(c.desktop);
    QWidget page;
    const QColor background = ostrelMainScreenBackground(&page);
    EXPECT_EQ(background, c.desktop.color(c.taken)) << "the desktop's own colour";
    EXPECT_GE(testing::contrastRatio(style::Palette::of(&page).accent, background), 4.5);
    EXPECT_EQ(style::ColorScheme::of(&page).surfaceContainerHigh, background);
  }
}

// The main screen's titles on dark desktops: the product's name over the
// tree at 4.5:1, the vault pane's heading (large text) at 3:1, each on the
// main screen's background, whatever the desktop's highlight.
TEST_F(DarkMainScreenTest, TheTreeTitleAndTheVaultHeadingReadOnDarkDesktops) {
  Vault& work = openVault("Work");
  for (const QPalette& palette : {darkDesktopPalette(), testing::qt6ctDarkerPalette()}) {
    const DesktopPalette desktop(palette);
    showMainScreen(QSize(1100, 760), "en", MainScreen::Options{.itemUi = mainScreenItemUi()});
    screen->selection().update(0, work.idHash());
    processPendingEvents();
    processPendingEvents();
    QWidget* title = window->findChild<QWidget*>("mainScreenTitle");
    QWidget* heading = window->findChild<QWidget*>("paneHeading");
    ASSERT_TRUE(title != nullptr && heading != nullptr);
    const QStringList faint =
        testing::faintTextsShown(window.get(), 4.5, title) + testing::faintTextsShown(window.get(), 3.0, heading);
    EXPECT_TRUE(faint.isEmpty()) << faint.join("\n").toStdString();
    testing::saveScreenshot(
        window.get(),
        QStringLiteral("main_screen_vault_pane_dark_%1").arg(palette.color(QPalette::AlternateBase).name().mid(1)));
  }
}

// Every main screen of the shell under a dark desktop palette: each is
// looked at (the screenshots) and scanned for texts whose ink reads too
// faintly on what is drawn behind them, so a screen added later is caught
// too. The threshold is the guidelines' for large text and hints.
class DarkScreensTest : public testing::TempDirTest {
 protected:
  void TearDown() override {
    w.reset();
    services->controller().openVaultList().closeVaults();
    TempDirTest::TearDown();
  }

  void build(QSize size, const QString& language) {
    // The program's language setting too: screens built before they join the
    // window read it.
    services->settings().settings()->locale = language.toStdString();
    w = std::make_unique<testing::UiTestWindow>(size, language);
    services->attachTo(w->window.get());
    static_cast<QLabel*>(w->rootPage)->clear();
    auto* layout = new QVBoxLayout(w->rootPage);
    layout->setContentsMargins(0, 0, 0, 0);
    shell = new AppShell(*services);
    layout->addWidget(shell);
    processPendingEvents();
  }

  void openWork() {
    auto vault = std::make_unique<Vault>(services->vaultContext());
    vault->create(dir() / "Vaults" / "Work.ostrel", "pw");
    // A multi-line note too: its editor has the full-screen button.
    json::array fields{
        json::object{{"id", 11}, {"label", "Login"}, {"type", "text"}, {"value", "ann@example.com"}},
        json::object{
            {"id", 12}, {"label", "Notes"}, {"type", "text"}, {"multiline", true}, {"value", "Door code\n4711"}}};
    json::array blocks{json::object{{"id", 10}, {"type", "web_site"}, {"label", "Website"}, {"fields", fields}}};
    item =
        ItemWrapper(vault->addItem({{"title", "Mail"}, {"tags", json::array{"web"}}, {"fields_blocks", blocks}})).id();
    // An item that links to it, and the Bin with an item in it.
    linking = ItemWrapper(vault->addItem({{"title", "Bank"}, {doc::kLinkedItemIds, json::array{item}}})).id();
    vault->insertItemIntoTree({{"title", std::string(doc::kBinTitle)}, {"id", doc::kBinItemId}}, std::nullopt);
    vault->addItem({{"title", "Old mail"}}, doc::kBinItemId);
    work = vault->idHash();
    services->controller().openVaultList().openVault(std::move(vault));
    services->controller().vaultList().update();
    processPendingEvents();
  }

  void show(AppSection section) {
    services->shellController().show(section);
    processPendingEvents();
  }

  // The screen as shown, saved and scanned.
  void look(const QString& where) {
    processPendingEvents();
    processPendingEvents();
    EXPECT_TRUE(style::Palette::of(w->rootPage).dark);
    testing::saveScreenshot(w->window.get(), shotPrefix + where);
    const QStringList faint = testing::faintTextsShown(w->window.get(), floors);
    EXPECT_TRUE(faint.isEmpty()) << where.toStdString() << " shows faint texts:\n  "
                                 << faint.join("\n  ").toStdString();
    const QStringList arrowed = testing::standardScrollBarsPossible(w->window.get());
    EXPECT_TRUE(arrowed.isEmpty()) << where.toStdString()
                                   << " would scroll with Qt's standard bar: " << arrowed.join(", ").toStdString();
  }

  void walk(const QString& prefix) {
    show(AppSection::vaults);
    look(prefix + "vault_list");
    QTest::mouseClick(shell->sectionScreen(AppSection::vaults)->findChild<QPushButton*>("createNewVaultButton"),
                      Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return dialog() != nullptr; }));
    look(prefix + "create_vault_dialog");
    // A typed password shows the strength meter and its info glyph.
    auto* password = dialog()->findChild<QWidget*>("importVaultPassword");
    ASSERT_NE(password, nullptr);
    QTest::keyClicks(password->findChild<QLineEdit*>(), "Correct horse 12");
    look(prefix + "create_vault_dialog_password");
    QTest::keyClick(dialog()->panel(), Qt::Key_Escape);
    ASSERT_TRUE(testing::waitUntil([&] { return dialog() == nullptr; }));
    QTest::mouseClick(shell->sidePanel()->findChild<QAbstractButton*>("drawerShareSecurely"), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return dialog() != nullptr || w->navigator->depth() > 1; }));
    look(prefix + "share_securely");
    if (dialog() != nullptr) QTest::keyClick(dialog()->panel(), Qt::Key_Escape);
    if (w->navigator->depth() > 1) w->navigator->pop();
    ASSERT_TRUE(testing::waitUntil([&] { return dialog() == nullptr && w->navigator->depth() == 1; }));
    show(AppSection::items);
    mainScreen()->selection().update(0, work);
    look(prefix + "vault_pane");
    mainScreen()->selection().update(item, work);
    look(prefix + "item_pane");
    mainScreen()->selection().update(linking, work);
    look(prefix + "item_pane_linked");
    mainScreen()->selection().update(doc::kBinItemId, work);
    look(prefix + "bin_pane");
    mainScreen()->selection().update(Vault::computeIdHash("web"), VaultItem::kTagVault);
    look(prefix + "tag_pane");
    static_cast<void>(mainScreen()->onOpenItem({item, work}));
    ASSERT_TRUE(testing::waitUntil([&] { return w->navigator->depth() > 1; }));
    look(prefix + "item_screen");
    // Each of its tabs: the view, the form, the history.
    for (int tab = 0; tab < 3; ++tab) {
      auto* button = w->navigator->topPage()->findChild<QAbstractButton*>(QStringLiteral("itemScreenTab%1").arg(tab));
      if (button == nullptr || !button->isVisible()) continue;
      QTest::mouseClick(button, Qt::LeftButton);
      look(prefix + "item_screen_tab_" + QString::number(tab));
    }
    w->navigator->pop();
    ASSERT_TRUE(testing::waitUntil([&] { return w->navigator->depth() == 1; }));
    // An item with a linked item: the linked-items card.
    static_cast<void>(mainScreen()->onOpenItem({linking, work}));
    ASSERT_TRUE(testing::waitUntil([&] { return w->navigator->depth() > 1; }));
    EXPECT_NE(w->navigator->topPage()->findChild<QWidget*>("itemLinkedItemsSection"), nullptr);
    look(prefix + "item_screen_linked");
    w->navigator->pop();
    ASSERT_TRUE(testing::waitUntil([&] { return w->navigator->depth() == 1; }));
    show(AppSection::settings);
    const int tabs =
        int(shell->sectionScreen(AppSection::settings)->findChildren<QPushButton*>("settingsTabButton").size());
    for (int i = 0; i < tabs; ++i) {
      QTest::mouseClick(shell->sectionScreen(AppSection::settings)->findChildren<QPushButton*>("settingsTabButton")[i],
                        Qt::LeftButton);
      look(prefix + "settings_tab_" + QString::number(i));
    }
    show(AppSection::syncInternet);
    look(prefix + "sync_internet");
    show(AppSection::syncWifi);
    look(prefix + "sync_wifi");
    show(AppSection::backups);
    look(prefix + "backups");
    // Screens pushed over the shell.
    show(AppSection::items);
    Vault* vault = services->controller().openVaultList().byIdHash(work);
    ASSERT_NE(vault, nullptr);
    const std::pair<const char*, std::function<void()>> pushed[] = {
        {"vault_rights", [&] { static_cast<void>(openVaultRightsScreen(mainScreen(), vault)); }},
        {"users_list", [&] { static_cast<void>(openUsersListScreen(mainScreen())); }},
        {"trusted_devices", [&] { static_cast<void>(openTrustedDevicesScreen(mainScreen(), ScreenNavTrail())); }},
        {"new_user", [&] { static_cast<void>(openUserEditScreen(mainScreen(), ScreenNavTrail())); }},
        {"sync_history",
         [&] { static_cast<void>(openSyncHistoryScreen(mainScreen(), vault->path(), "Work", ScreenNavTrail())); }},
        {"qr_scan",
         [&] {
           QTest::mouseClick(shell->sidePanel()->findChild<QAbstractButton*>("drawerScanQrCode"), Qt::LeftButton);
         }},
        {"passphrase_derivation",
         [&] {
           QTest::mouseClick(shell->sidePanel()->findChild<QAbstractButton*>("drawerPasswordFromPhrase"),
                             Qt::LeftButton);
         }},
    };
    for (const auto& [name, open] : pushed) {
      open();
      ASSERT_TRUE(testing::waitUntil([&] { return w->navigator->depth() > 1; })) << name;
      look(prefix + name);
      w->navigator->pop();
      ASSERT_TRUE(testing::waitUntil([&] { return w->navigator->depth() == 1; })) << name;
    }
  }

  MainScreen* mainScreen() const { return qobject_cast<MainScreen*>(shell->sectionScreen(AppSection::items)); }
  ModalLayer* dialog() const {
    auto* layer = qobject_cast<ModalLayer*>(w->host->topEntry(OverlayLayer::Dialogs));
    return layer != nullptr && !layer->isClosing() ? layer : nullptr;
  }

  testing::TestServices services{[this] {
    AppServices::Options o;
    o.vaultsDirectory = [this] { return dir() / "Vaults"; };
    return o;
  }()};
  std::unique_ptr<testing::UiTestWindow> w;
  AppShell* shell = nullptr;
  std::int64_t work = 0;
  std::int64_t item = 0;
  std::int64_t linking = 0;
  // The floor of the dark walk (large text and hints), and where its
  // pictures go.
  testing::ContrastFloors floors{3.0, 3.0, 3.0, 3.0};
  QString shotPrefix = QStringLiteral("dark_");
};

TEST_F(DarkScreensTest, EveryMainScreenReadsUnderADarkPalette) {
  // A desktop scheme says nothing of placeholders (a kdeglobals scheme has no
  // such colour): Qt's light default is left for them.
  const DesktopPalette desktop(darkDesktopPalette(false));
  fs::create_directories(dir() / "Vaults");
  services->load();
  openWork();
  for (const QString& language : {QString("en"), QString("fr")}) {
    for (const QSize size : {QSize(1100, 760), QSize(560, 760)}) {
      SCOPED_TRACE((language + QString::number(size.width())).toStdString());
      build(size, language);
      walk(QStringLiteral("%1_%2_").arg(language).arg(size.width()));
      w.reset();
      processPendingEvents();
    }
  }
}

// The same walk under qt6ct's "darker" scheme, a dark Qt as GNOME, Xfce and
// plain X users have it (light grey alternate rows, a deep blue highlight),
// held to the guidelines' floors: 4.5:1 for body text, 3:1 for large text
// and glyphs.
TEST_F(DarkScreensTest, EveryMainScreenReadsUnderQt6ctDarker) {
  const DesktopPalette desktop(testing::qt6ctDarkerPalette());
  floors = testing::ContrastFloors{};
  // What the design gives both colours of is held to a floor of its own: a
  // text box's placeholder as its viewport paints it at 3:1; the Bin's row,
  // dimmed to 45 % by design, at 2.5:1 (on a chosen dark row it reads 2.79:1).
  floors.designPair = [](const QWidget* widget, const QString& text) -> std::optional<double> {
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(widget->parentWidget());
        edit != nullptr && edit->placeholderText() == text)
      return 3.0;
    if (text == QStringLiteral("Bin") || text == QStringLiteral("Corbeille")) return 2.5;
    return std::nullopt;
  };
  shotPrefix = QStringLiteral("qt6ct_darker_");
  fs::create_directories(dir() / "Vaults");
  services->load();
  openWork();
  for (const QString& language : {QString("en"), QString("fr")}) {
    for (const QSize size : {QSize(1100, 760), QSize(560, 760)}) {
      SCOPED_TRACE((language + QString::number(size.width())).toStdString());
      build(size, language);
      walk(QStringLiteral("%1_%2_").arg(language).arg(size.width()));
      w.reset();
      processPendingEvents();
    }
  }
}

// The desktops a page of ours is drawn on: each dark one as a desktop hands
// it over, and a light one whose placeholders are Qt's own half-black.
std::vector<testing::NamedDesktop> everyDesktop() {
  return {{"light", QApplication::palette()},
          {"dark", darkDesktopPalette()},
          {"dark_no_placeholders", darkDesktopPalette(false)},
          {"qt6ct_darker", testing::qt6ctDarkerPalette()},
          {"qt6ct_waves", testing::qt6ctWavesPalette()}};
}

// A soft button, the kit's field, a field styled by its screen and a plain
// field on a card, and a breadcrumb trail on the page: each reads at the
// floors on every desktop (a placeholder 4.5:1 too, the light hint ink on
// white being the design's own pair). A style sheet's "color" made every
// placeholder that ink at half opacity (3.2:1 on white, 3.6:1 on qt6ct's
// card); the soft buttons read 3.5:1 on that card, the dark breadcrumb 4:1.
TEST(PaletteTest, SoftButtonsFieldHintsAndTrailsReadOnEveryDesktop) {
  for (const auto& [name, palette] : everyDesktop()) {
    SCOPED_TRACE(name);
    const DesktopPalette desktop(palette);
    style::keepPlaceholdersReadable();
    QWidget page;
    page.resize(420, 360);
    setBackground(&page, ostrelScaffoldBackground(&page));
    auto* column = new QVBoxLayout(&page);
    // The light trail is the accent at 80 % on the page, both the design's.
    if (style::ColorScheme::of(&page).dark)
      column->addWidget(new ScreenNavBreadcrumbBar(ScreenNavTrail({"Application Settings", "Users", "Ada"})));
    auto* card = new QWidget();
    setBackground(card, style::Palette::of(&page).surface);
    auto* inCard = new QVBoxLayout(card);
    inCard->addWidget(styledButton(QStringLiteral("Synchronize"), ostrelSoftFilledButtonStyle(), "softButton"));
    auto* kitField = new OstrelTextField({.hintText = QStringLiteral("Application password")});
    kitField->setObjectName("kitField");
    inCard->addWidget(kitField);
    auto* styled = new QLineEdit();
    styled->setObjectName("styledField");
    styled->setPlaceholderText(QStringLiteral("Type a message..."));
    styled->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid gray; border-radius: 18px; }"));
    style::setFieldInks(styled, style::Palette::of(card).title);
    inCard->addWidget(styled);
    auto* plain = new QLineEdit();
    plain->setObjectName("plainField");
    plain->setPlaceholderText(QStringLiteral("Peer IP address"));
    inCard->addWidget(plain);
    column->addWidget(card);
    page.show();
    processPendingEvents();
    EXPECT_EQ(testing::faintTextsShown(&page, testing::ContrastFloors{}).join(" | ").toStdString(), "");
  }
}

// The inks made for a tint or a hover read on it over each dark desktop's
// page and card (the grey of a hovered row's "Locked" read 4.2:1), and the
// red of a destructive text button on the pages of both themes (the error
// red read 4.4:1 on the light page, 3.2:1 on a dark one).
TEST(PaletteTest, InksOnTintsHoversAndRedTextsReadOnEveryDesktop) {
  for (const auto& [name, palette] : everyDesktop()) {
    SCOPED_TRACE(name);
    QWidget context;
    context.setPalette(palette);
    const style::Palette p = style::Palette::of(&context);
    for (const QColor& background : {p.page, p.surface}) {
      SCOPED_TRACE(background.name().toStdString());
      EXPECT_GE(contrast(p.dangerText, background), 4.5);
      if (!p.dark) continue;
      EXPECT_GE(contrast(p.glyph, style::shownOver(p.hover, background)), 4.5);
      EXPECT_GE(contrast(p.onAccentTint, style::shownOver(style::withOpacity(p.accent, 0.16), background)), 4.5);
      EXPECT_GE(contrast(p.onSuccessTint, style::shownOver(p.successTint, background)), 3.0);
    }
  }
}

}  // namespace
}  // namespace ostrel
