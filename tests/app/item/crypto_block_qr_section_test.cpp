/*
 * Checks the QR section of a crypto wallet block against blocks built by hand as JSON. A test
 * places a section on a test window, types into its amount and label inputs or binds another block
 * with setBlock(), and then reads back the payload, subtitle, labels and button state. The sheet
 * test goes further and clicks through to the QR sheet in the same window. Toasts are reached
 * through free functions instead of the window, so the fixture hides them after each test.
 */
#include "app/item/crypto_block_qr_section.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <boost/json.hpp>

#include "app/ui/widgets/ostrel_text_field.h"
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

// Ids count up from 1 in the order given, and that order is kept in the list. It matters when the
// labels are not recognised, because the section then goes by position.
json::object walletBlock(std::vector<std::pair<std::string, std::string>> fields) {
  json::array list;
  std::int64_t id = 1;
  for (auto& [label, value] : fields) list.push_back(json::object{{"id", id++}, {"label", label}, {"value", value}});
  return json::object{{"id", 1}, {"type", "crypto_wallet"}, {"fields", std::move(list)}};
}

class CryptoBlockQrSectionTest : public ::testing::Test {
 protected:
  // The section gets the window's root page as its parent, so callers hold a plain pointer and
  // never delete it. Events are processed after show() so that visibility checks see the settled
  // state.
  CryptoBlockQrSection* place(UiTestWindow& w, json::object& block) {
    auto* section = new CryptoBlockQrSection(FieldsBlockWrapper(block), w.rootPage);
    section->resize(420, section->sizeHint().height());
    section->show();
    testing::processPendingEvents();
    return section;
  }
  void TearDown() override { hideOstrelToast(); }
  testing::TestServices services;
};

TEST_F(CryptoBlockQrSectionTest, AmountLabelFollowsTheNetwork) {
  struct Case {
    const char* network;
    const char* amountLabel;
  };
  // Case and surrounding blanks are ignored, but the label wants the whole word: " ethereum "
  // gives ETH, while the ticker "ETH" and unknown names fall back to BTC / LTC.
  const Case cases[] = {{"Ethereum", "Amount (ETH)"},      {" ethereum ", "Amount (ETH)"},
                        {"Bitcoin", "Amount (BTC / LTC)"}, {"Litecoin", "Amount (BTC / LTC)"},
                        {"Other", "Amount (BTC / LTC)"},   {"ETH", "Amount (BTC / LTC)"}};
  for (const Case& c : cases) {
    UiTestWindow w;
    json::object block = walletBlock({{"Network", c.network}, {"Public address", "0xabc"}});
    auto* section = place(w, block);
    EXPECT_EQ(section->amountField()->labelText(), c.amountLabel) << c.network;
  }
}

TEST_F(CryptoBlockQrSectionTest, PayloadFollowsTheInputsAndNeverTouchesTheBlock) {
  UiTestWindow w;
  json::object block = walletBlock({{"Network", "ETH"}, {"Public address", " 0xabc "}});
  // A full copy taken before the section exists, so that trimming the address or storing the
  // inputs would show up as a difference.
  const json::value before = block;
  auto* section = place(w, block);
  // A decimal comma counts as a point: 0,5 ETH is 0.5 × 10^18 wei, hence the 5 followed by 17
  // zeros in the payload. The blanks around the address are dropped and the one in the label
  // becomes a plus sign.
  QTest::keyClicks(section->amountField()->edit(), "0,5");
  QTest::keyClicks(section->labelField()->edit(), "Rent May");
  EXPECT_EQ(section->payload(), "ethereum:0xabc?label=Rent+May&value=500000000000000000");
  EXPECT_EQ(json::value(block), before);

  json::object other = walletBlock({{"Network", "Other"}, {"Public address", "addr"}});
  section->setBlock(FieldsBlockWrapper(other));
  EXPECT_EQ(section->payload(), "addr") << "amount and label are ignored without a scheme";
}

TEST_F(CryptoBlockQrSectionTest, SubtitleShortensLongAddresses) {
  struct Case {
    std::string network, address;
    QString subtitle;
  };
  const std::string a30(30, 'a'), a24(24, 'b');
  // The 30 character address is cut to its first 12 plus an ellipsis, while 24 characters still
  // fit whole. Without a network name there is no separator and even the long address stays uncut.
  const Case cases[] = {
      {"Bitcoin", a30, "Bitcoin · " + QString(12, 'a') + "…"},
      {"Bitcoin", a24, "Bitcoin · " + QString(24, 'b')},
      {"", a30, QString::fromStdString(a30)},
  };
  for (const Case& c : cases) {
    UiTestWindow w;
    json::object block = walletBlock({{"Network", c.network}, {"Public address", c.address}});
    EXPECT_EQ(place(w, block)->qrSubtitle(), c.subtitle);
  }
}

TEST_F(CryptoBlockQrSectionTest, MissingAddressDisablesShowQrAndShowsTheHint) {
  UiTestWindow w;
  // With one field only, there is no second one that could stand in for the address.
  json::object single = walletBlock({{"Network", "Bitcoin"}});
  auto* section = place(w, single);
  EXPECT_FALSE(section->showQrButton()->isEnabled());
  EXPECT_TRUE(section->findChild<QLabel*>("cryptoQrMissingAddress")->isVisible());

  // Neither label is a known one, so the first field is taken as the network and the second as the
  // address, which gives "bitcoin:1Abc". Swapping them would change the result.
  json::object positional = walletBlock({{"Chain", "Bitcoin"}, {"Wallet", "1Abc"}});
  section->setBlock(FieldsBlockWrapper(positional));
  EXPECT_TRUE(section->showQrButton()->isEnabled());
  EXPECT_FALSE(section->findChild<QLabel*>("cryptoQrMissingAddress")->isVisible());
  EXPECT_EQ(section->payload(), "bitcoin:1Abc");
}

TEST_F(CryptoBlockQrSectionTest, ShowQrOpensTheSheetOrRefusesAnOverlongPayload) {
  UiTestWindow w({480, 760});
  json::object block = walletBlock({{"Network", "Bitcoin"}, {"Public address", "1BoatSLRHtKNngkdXEeobR76b6LuBD8d1"}});
  auto* section = place(w, block);
  testing::saveScreenshot(section, "crypto_block_qr_section");
  QTest::keyClicks(section->amountField()->edit(), "0.5");
  QTest::mouseClick(section->showQrButton(), Qt::LeftButton);
  QWidget* sheet = nullptr;
  // The predicate stores the sheet it finds, so the pointer is set once the wait succeeds; the
  // assertion stops the test before a null sheet is used.
  ASSERT_TRUE(waitUntil([&] { return (sheet = w.window->findChild<QWidget*>("qrPayloadSheet")) != nullptr; }));
  EXPECT_EQ(sheet->findChild<QLabel*>("qrTitle")->text(), "Payment / receive QR");
  EXPECT_EQ(sheet->findChild<QLabel*>("qrSubtitle")->text(), "Bitcoin · 1BoatSLRHtKN…");
  testing::processPendingEvents();
  testing::saveScreenshot(w.window.get(), "crypto_payment_qr_sheet");
  QTest::mouseClick(sheet->findChild<QPushButton*>("qrClose"), Qt::LeftButton);
  testing::processPendingEvents();
  // The first sheet has to be gone here, or the check after the overlong payload could find it and
  // fail for the wrong reason.
  ASSERT_EQ(w.window->findChild<QWidget*>("qrPayloadSheet"), nullptr);

  // The text is set in one go instead of by 2600 key events. The refusal shows as a toast and no
  // sheet opens.
  section->labelField()->edit()->setText(QString(2600, 'x'));
  QTest::mouseClick(section->showQrButton(), Qt::LeftButton);
  testing::processPendingEvents();
  EXPECT_EQ(w.window->findChild<QWidget*>("qrPayloadSheet"), nullptr);
  ASSERT_NE(currentOstrelToast(), nullptr);
  EXPECT_EQ(currentOstrelToast()->message(),
            "Text is too long for a single QR code. Copy it instead or shorten the value.");
}

TEST_F(CryptoBlockQrSectionTest, SpeaksFrench) {
  UiTestWindow w({480, 600}, "fr");
  // The field labels are French too, and the network value still selects the ETH amount label.
  json::object block = walletBlock({{"Réseau", "Ethereum"}, {"Adresse publique", ""}});
  auto* section = place(w, block);
  EXPECT_EQ(section->amountField()->labelText(), "Montant (ETH)");
  EXPECT_EQ(section->showQrButton()->text(), "Afficher le QR");
  testing::saveScreenshot(section, "crypto_block_qr_section_fr");
}

}  // namespace
}  // namespace ostrel
