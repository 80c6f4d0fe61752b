/*
 * Checks when a Wi-Fi block gets a QR card and what that card holds. Blocks are built as JSON,
 * wrapped and given to WifiBlockQrSection::forBlock, which returns null when no payload can be
 * made. One test compares payloads alone. The other puts the card in a window, in English and in
 * French, and goes through its help tiles, its copy button and the toast that follows.
 */
#include "app/item/qr/wifi_block_qr_section.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <boost/json.hpp>

#include "app/ui/widgets/ostrel_toast.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

namespace json = boost::json;
using testing::UiTestWindow;
using testing::waitUntil;

// Builds a block with four text fields numbered 1 to 4 in the order listed. The tests vary only
// the values, so an empty string here is a field that is present but blank.
json::object wifiBlock(const std::string& ssid, const std::string& password, const std::string& security,
                       const std::string& hidden) {
  json::array list;
  std::int64_t id = 1;
  for (const auto& [label, value] : std::vector<std::pair<std::string, std::string>>{
           {"SSID", ssid}, {"Password", password}, {"Security type", security}, {"Hidden network", hidden}})
    list.push_back(json::object{{"id", id++}, {"label", label}, {"type", "text"}, {"value", value}});
  return json::object{{"id", 7}, {"type", "wifi"}, {"fields", std::move(list)}};
}

class WifiBlockQrSectionTest : public ::testing::Test {
 protected:
  // A failed assertion can leave a test before its own hide call, so the toast is hidden here too.
  void TearDown() override { hideOstrelToast(); }
  testing::TestServices services;
};

TEST_F(WifiBlockQrSectionTest, OnlyBlocksWithAUsablePayloadGetACard) {
  struct Case {
    const char* name;
    json::object block;
    const char* payload;  // null: no card
  };
  // The hidden case covers several rules at once: " Home " loses its blanks, the semicolon in
  // "p;w" gets a backslash, and "TRUE" counts as yes whatever its case. An open network has no P
  // part, and "No" leaves out the H part.
  const Case cases[] = {
      {"enterprise", wifiBlock("Office", "pw", "Enterprise (802.1X)", "No"), nullptr},
      {"WPA without password", wifiBlock("Home", "", "WPA / WPA2 / WPA3 (personal)", "No"), nullptr},
      {"open network", wifiBlock("Cafe", "", "None (open network)", "No"), "WIFI:T:nopass;S:Cafe;;"},
      {"hidden WPA", wifiBlock(" Home ", "p;w", "WPA / WPA2 / WPA3 (personal)", "TRUE"),
       "WIFI:T:WPA;S:Home;P:p\\;w;H:true;;"},
  };
  for (const auto& c : cases) {
    // The case is const, so the wrapper gets a copy. It is declared before the card and therefore
    // outlives it.
    json::object block = c.block;
    // The card has no parent here, so the test owns it.
    std::unique_ptr<WifiBlockQrSection> card(WifiBlockQrSection::forBlock(FieldsBlockWrapper(block)));
    if (!c.payload) {
      EXPECT_EQ(card, nullptr) << c.name;
    } else {
      ASSERT_NE(card, nullptr) << c.name;
      EXPECT_EQ(card->payload(), c.payload) << c.name;
    }
  }
}

TEST_F(WifiBlockQrSectionTest, CopiesTheEscapedPayloadAndShowsTheHelp) {
  for (const QString language : {"en", "fr"}) {
    UiTestWindow w({460, 1100}, language);
    json::object block = wifiBlock("My;Net", "s3cr:t", "WPA / WPA2 / WPA3 (personal)", "No");
    auto* card = WifiBlockQrSection::forBlock(FieldsBlockWrapper(block));
    ASSERT_NE(card, nullptr);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    // The scroll area takes ownership of the card, which is why this test holds a plain pointer.
    scroll->setWidget(card);
    static_cast<void>(w.navigator->push(scroll));
    testing::processPendingEvents();

    const auto tiles = card->findChildren<WifiHelpTile*>();
    // Must stop the test on failure, because tiles 0, 2 and 6 are read by index below.
    ASSERT_EQ(tiles.size(), 7);
    EXPECT_EQ(tiles[0]->header()->text(), "macOS");
    EXPECT_EQ(tiles[6]->header()->text(), language == "fr" ? "Console de jeu" : "Game console");
    for (auto* tile : tiles) EXPECT_FALSE(tile->body()->isVisible());
    tiles[2]->header()->click();
    EXPECT_TRUE(tiles[2]->body()->isVisible());
    EXPECT_TRUE(tiles[2]->body()->text().contains('\n'));  // two paragraphs

    EXPECT_TRUE(testing::saveScreenshot(w.window.get(), "wifi_block_qr_section_" + language));
    card->copyButton()->click();
    // The separators inside the values are escaped, in the name as in the password: My;Net becomes
    // My\;Net and s3cr:t becomes s3cr\:t.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "WIFI:T:WPA;S:My\\;Net;P:s3cr\\:t;;");
    EXPECT_TRUE(waitUntil([&] { return w.window->findChild<QWidget*>("ostrelToast") != nullptr; }));
    hideOstrelToast();
  }
}

}  // namespace
}  // namespace ostrel
