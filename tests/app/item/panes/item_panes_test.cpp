/*
 * Tests the panes shown for a vault, a tag and the Bin: their texts, their look, the actions they
 * offer and what follows once a question is answered. Most tests fill vaults through the tree
 * fixture, wrap an address with itemMap, build a pane on it and then read labels or click an
 * action row found by object name. A click opens a dialog in the shared window, answer presses one
 * of its buttons, and waitUntil lets the result arrive before it is checked.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <functional>

#include "app/item/panes/item_trash_widget.h"
#include "app/l10n/app_locale.h"
#include "app/l10n/language_controller.h"
#include "app/tags/item_tag_widget.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/pane_action_row.h"
#include "app/vaults/item_vault_widget.h"
#include "tests/app/main_screen/tree_fixture.h"
#include "tests/support/contrast_scan.h"
#include "tests/support/desktop_palette.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_test_window.h"

namespace ostrel::testing {
namespace {

// The labels come in the order in which findChildren returns the rows, which the comparison of
// whole lists relies on. A pane without rows gives an empty list.
QStringList rowLabels(const QWidget* pane) {
  QStringList labels;
  for (const PaneActionRow* row : pane->findChildren<PaneActionRow*>()) labels << row->look().label;
  return labels;
}

// A missing line gives an empty string, so a comparison with the expected text fails instead of
// crashing.
QString countLine(const QWidget* pane) {
  const auto* line = pane->findChild<QLabel*>("paneCountLine");
  return line != nullptr ? line->text() : QString();
}

// Answers the open confirmation dialog.
bool answer(QWidget* window, bool yes) {
  // The button is looked up afresh on each poll, since the dialog may not be there yet when this
  // is called, and one that exists but is still hidden does not count. False means that the wait
  // ran out, so callers wrap the call in ASSERT_TRUE.
  QPushButton* button = nullptr;
  if (!waitUntil([&] {
        button = window->findChild<QPushButton*>(yes ? "ostrelDialogConfirm" : "ostrelDialogCancel");
        return button != nullptr && button->isVisible();
      }))
    return false;
  QTest::mouseClick(button, Qt::LeftButton);
  return true;
}

// Takes the first label inside the dialog as its title. No dialog, or one without labels, gives an
// empty string, so callers can poll for one certain title or just for a title of some kind.
QString dialogTitle(QWidget* window) {
  const QWidget* dialog = window->findChild<QWidget*>("confirmationDialog");
  if (dialog == nullptr) return {};
  const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
  return labels.isEmpty() ? QString() : labels.first()->text();
}

// Adds one window to the tree fixture. The tests hand it to the panes and later search it for the
// dialogs that those panes open.
class ItemPanesTest : public TreeFixture {
 protected:
  // The lookup must succeed, as its value is taken without a check. Id 0 with a vault's hash
  // addresses the vault itself, kBinItemId with that hash addresses its Bin, and the hash of a
  // tag's name with kTagVault addresses a tag.
  ItemWrapper itemMap(const VaultItem& address) { return ItemWrapper::owning(controller().getItem(address).value()); }
  // Lays the pane over the whole window and runs the pending events, so that it is laid out before
  // a test clicks in it.
  void show(QWidget* pane) {
    window.host->insert(pane, OverlayLayer::Pages);
    pane->setGeometry(window.window->rect());
    pane->show();
    processPendingEvents();
  }
  UiTestWindow window{{720, 520}};
};

// A pane's count line and notes read on the main page under dark desktops,
// qt6ct's grey-on-navy "waves" among them (the desktop's text dimmed to 60 %
// read 3.81:1 there).
TEST(PaneColumnLook, CountAndNotesReadUnderDarkDesktops) {
  const testing::NamedDesktop desktops[] = {{"dark", testing::darkDesktopPalette()},
                                            {"qt6ct_darker", testing::qt6ctDarkerPalette()},
                                            {"qt6ct_waves", testing::qt6ctWavesPalette()}};
  for (const testing::NamedDesktop& desktop : desktops) {
    SCOPED_TRACE(desktop.name);
    // Made before the widgets of this pass, so that the page and the column are built under the
    // desktop's palette.
    const testing::DesktopPalette palette(desktop.palette);
    QWidget page;
    page.resize(360, 240);
    // Contrast depends on what lies behind the text, so the page takes the main screen's
    // background and not a plain window colour.
    setBackground(&page, ostrelMainScreenBackground(&page));
    auto* layout = new QVBoxLayout(&page);
    auto* column = new PaneColumn();
    layout->addWidget(column);
    column->addHeading("Bin", "1 item");
    column->addNote("Created: 25 December 2026 18:15");
    page.show();
    testing::processPendingEvents();
    testing::saveScreenshot(&page, QStringLiteral("pane_column_%1").arg(desktop.name));
    const QStringList faint = testing::faintTextsShown(&page, testing::ContrastFloors{});
    // The entries are joined line by line, so a failure names every faint text found under this
    // desktop.
    EXPECT_TRUE(faint.isEmpty()) << faint.join("\n").toStdString();
  }
}

// A new pane is built for each state of the Bin. Old bank lies in the Bin and Old card lies under
// Old bank, so two items are in there at different depths, yet the line must read "1 item". The
// action row and its explanation are absent while the Bin is empty and present once something lies
// in it.
TEST_F(ItemPanesTest, BinPaneCountsOnlyEntriesLyingDirectlyInTheBin) {
  const std::int64_t hash = openVault("Home");
  addBin(hash);
  std::vector<std::unique_ptr<QWidget>> panes;
  // A null callback is enough here, as no action row is clicked in this test.
  auto empty = std::make_unique<ItemTrashWidget>(nullptr, itemMap({doc::kBinItemId, hash}), window.window.get());
  EXPECT_EQ(countLine(empty.get()), "Bin is empty");
  EXPECT_EQ(empty->findChild<PaneActionRow*>("binActionEmpty"), nullptr);
  EXPECT_EQ(empty->findChild<QLabel*>("emptyBinExplanation"), nullptr);

  const std::int64_t parent = add(hash, "Old bank", doc::kBinItemId);
  add(hash, "Old card", parent);
  ItemTrashWidget one(nullptr, itemMap({doc::kBinItemId, hash}), window.window.get());
  EXPECT_EQ(countLine(&one), "1 item");
  EXPECT_NE(one.findChild<PaneActionRow*>("binActionEmpty"), nullptr);
  EXPECT_NE(one.findChild<QLabel*>("emptyBinExplanation"), nullptr);
}

// The Bin is a system folder: its pane names it in the window's language,
// whatever title the vault stores for it.
TEST_F(ItemPanesTest, BinPaneNamesTheBinInTheWindowsLanguage) {
  const std::int64_t hash = openVault("Home");
  addBin(hash);
  for (const auto& [language, name] : {std::pair{"en", "Bin"}, std::pair{"fr", "Corbeille"}}) {
    UiTestWindow localized({720, 520}, language);
    ItemTrashWidget pane(nullptr, itemMap({doc::kBinItemId, hash}), localized.window.get());
    auto* heading = pane.findChild<QLabel*>("paneHeading");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), QString::fromUtf8(name)) << language;
  }
}

// Two vaults are open, so that a callback given the wrong one would show. The first question is
// answered with no and must leave the list empty, the second with yes must add exactly one entry,
// the address of Home.
TEST_F(ItemPanesTest, EmptyBinRunsItsCallbackWithTheBinsVaultOnlyAfterYes) {
  const std::int64_t home = openVault("Home");
  openVault("Work");
  addBin(home);
  add(home, "Old bank", doc::kBinItemId);
  std::vector<Vault*> emptied;
  auto* pane = new ItemTrashWidget([&](Vault* vault) { emptied.push_back(vault); }, itemMap({doc::kBinItemId, home}),
                                   window.window.get());
  show(pane);

  QTest::mouseClick(pane->findChild<PaneActionRow*>("binActionEmpty"), Qt::LeftButton);
  ASSERT_TRUE(answer(window.window.get(), false));
  // After a no there is nothing to wait for, so the pending events are run once; a callback that
  // was wrongly queued gets its chance to show up before the check.
  processPendingEvents();
  EXPECT_TRUE(emptied.empty());

  QTest::mouseClick(pane->findChild<PaneActionRow*>("binActionEmpty"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return dialogTitle(window.window.get()) == "Empty bin?"; }));
  ASSERT_TRUE(answer(window.window.get(), true));
  ASSERT_TRUE(waitUntil([&] { return !emptied.empty(); }));
  EXPECT_EQ(emptied, std::vector<Vault*>{&vault(home)});
}

// A merge rebuilds the item pane while a pane's question is open: the pane
// that asked is gone, the vault or tag it asked about is not, so the answer
// counts.
TEST_F(ItemPanesTest, AnAnswerOutlivesThePaneThatAsked) {
  // The cases below run in order on the same data, so each must leave what the next one needs.
  // Home holds the Bin and the tagged card, and Work is there to be closed. Card starts with the
  // tags money and cards; the third case removes cards and leaves money, which the fourth then
  // renames to funds.
  const std::int64_t home = openVault("Home");
  const std::int64_t work = openVault("Work");
  addBin(home);
  add(home, "Old bank", doc::kBinItemId);
  const std::int64_t card = add(home, "Card", std::nullopt, {{"tags", json::array{"money", "cards"}}});
  // Asks the controller anew at each call, so that polling sees the stored tags change; a copy of
  // the item taken earlier would keep the old ones.
  const auto cardTags = [&] {
    std::vector<std::string> tags;
    const json::object item = controller().getItem({card, home}).value();
    for (const json::value& tag : item.at("tags").as_array()) tags.emplace_back(tag.as_string());
    return tags;
  };
  const auto yes = [&] { return answer(window.window.get(), true); };
  std::vector<Vault*> emptied;
  std::vector<std::int64_t> closed;
  // One question asked by a pane. The loop calls pane, then reply, then done, and deletes the pane
  // between the first two.
  struct Case {
    const char* name;
    std::function<QWidget*()> pane;
    const char* action;
    const char* dialog;
    std::function<bool()> reply;
    std::function<bool()> done;
  };
  const Case cases[] = {
      {"empty the bin",
       [&] {
         return new ItemTrashWidget([&](Vault* vault) { emptied.push_back(vault); }, itemMap({doc::kBinItemId, home}),
                                    window.window.get());
       },
       "binActionEmpty", "confirmationDialog", yes, [&] { return emptied == std::vector<Vault*>{&vault(home)}; }},
      {"close the vault",
       [&] {
         return new ItemVaultWidget(
             itemMap({0, work}), nullptr, [&](std::int64_t h) { closed.push_back(h); }, window.window.get());
       },
       "vaultActionClose", "confirmationDialog", yes, [&] { return closed == std::vector<std::int64_t>{work}; }},
      {"remove a tag from every item",
       [&] {
         return new ItemTagWidget(itemMap({Vault::computeIdHash("cards"), VaultItem::kTagVault}), window.window.get());
       },
       "tagActionRemoveFromAllItems", "confirmationDialog", yes,
       [&] { return cardTags() == std::vector<std::string>{"money"}; }},
      {"rename a tag",
       [&] {
         return new ItemTagWidget(itemMap({Vault::computeIdHash("money"), VaultItem::kTagVault}), window.window.get());
       },
       "tagActionRename", "renameTagDialog",
       [&] {
         // This dialog wants a name and not a yes, so the reply types one and presses save. A
         // missing widget returns false, which the ASSERT_TRUE around the reply turns into a
         // failure.
         auto* field = window.window->findChild<OstrelTextField*>("renameTagField");
         if (field == nullptr) return false;
         field->edit()->setText(QStringLiteral("funds"));
         auto* save = window.window->findChild<QPushButton*>("renameTagSave");
         if (save == nullptr) return false;
         QTest::mouseClick(save, Qt::LeftButton);
         return true;
       },
       [&] { return cardTags() == std::vector<std::string>{"funds"}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* pane = c.pane();
    show(pane);
    QTest::mouseClick(pane->findChild<PaneActionRow*>(c.action), Qt::LeftButton);
    // The question must be open before the pane is deleted, or there would be nothing left to
    // outlive it.
    ASSERT_TRUE(waitUntil([&] { return window.window->findChild<QWidget*>(c.dialog) != nullptr; }));
    // From here on the answer has to work without the widget that asked. The reply finds the
    // dialog through the window, so it does not need the pane either.
    delete pane;
    ASSERT_TRUE(c.reply());
    EXPECT_TRUE(waitUntil(c.done));
    // Takes down a toast left by this case, so that the text read at the end of the test belongs
    // to the last question.
    hideOstrelToast();
  }
  // The callback of the second case only records a hash, so the closing itself cannot have come
  // from there.
  EXPECT_EQ(controller().openVaultList().byIdHash(work), nullptr);

  // The Bin's vault closed while asked: nothing to empty, and the user is told.
  emptied.clear();
  auto* pane = new ItemTrashWidget([&](Vault* vault) { emptied.push_back(vault); }, itemMap({doc::kBinItemId, home}),
                                   window.window.get());
  show(pane);
  QTest::mouseClick(pane->findChild<PaneActionRow*>("binActionEmpty"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !dialogTitle(window.window.get()).isEmpty(); }));
  // Closed after the question was asked and before it is answered. The callback still runs, but
  // with a null pointer in place of the vault, so a function handed to this pane must accept null.
  controller().openVaultList().closeVault(home);
  ASSERT_TRUE(answer(window.window.get(), true));
  ASSERT_TRUE(waitUntil([&] { return !emptied.empty(); }));
  EXPECT_EQ(emptied, std::vector<Vault*>{nullptr});
  EXPECT_EQ(shownToastText(), "The vault was closed in the meantime. Nothing was changed.");
  delete pane;
}

// One item carries money and five, Card 0 to Card 4, carry cards, which covers the singular and
// the plural. The expected texts are equal in both languages, because the French texts use the
// word "items" as well.
TEST_F(ItemPanesTest, TagPaneCountsTheItemsCarryingTheTag) {
  const std::int64_t hash = openVault("Home");
  add(hash, "Bank", std::nullopt, {{"tags", json::array{"money"}}});
  for (int i = 0; i < 5; ++i) add(hash, "Card " + std::to_string(i), std::nullopt, {{"tags", json::array{"cards"}}});
  for (const char* language : {"en", "fr"}) {
    UiTestWindow localized({720, 520}, language);
    ItemTagWidget one(itemMap({Vault::computeIdHash("money"), VaultItem::kTagVault}), localized.window.get());
    ItemTagWidget five(itemMap({Vault::computeIdHash("cards"), VaultItem::kTagVault}), localized.window.get());
    EXPECT_EQ(countLine(&one), "1 item") << language;
    EXPECT_EQ(countLine(&five), "5 items") << language;
  }
}

// A pane shown when the language is switched follows it, both ways: its
// heading, count line, rows and note, as a pane built in that language has them.
TEST_F(ItemPanesTest, TagAndBinPanesFollowASwitchOfLanguageBothWays) {
  const std::int64_t hash = openVault("Home");
  add(hash, "Bank", std::nullopt, {{"tags", json::array{"money"}}});
  addBin(hash);
  add(hash, "Old bank", doc::kBinItemId);
  UiTestWindow shown({720, 520}, "en");
  QString language = "en";
  LanguageController languages;
  // The lambda captures the local variable by reference and so answers with its value at the time
  // of the call. That is why the loop below assigns the variable first and calls changeLanguage
  // after it.
  new AppLocaleBinding(shown.window.get(), &languages, [&language] { return language; });
  // Both panes are built once and kept through both switches, so the texts have to change on
  // living widgets.
  auto* tag = new ItemTagWidget(itemMap({Vault::computeIdHash("money"), VaultItem::kTagVault}), shown.window.get());
  auto* bin = new ItemTrashWidget(nullptr, itemMap({doc::kBinItemId, hash}), shown.window.get());
  // Folds what the two panes show into one string, with slashes between the rows of a pane and
  // bars between the parts, so that one comparison covers everything. The labels are looked up at
  // each call, so it does not matter whether a switch rewrites them or replaces them. A missing
  // note gives an empty last part, which fails the comparison.
  const auto texts = [&] {
    const auto* note = bin->findChild<QLabel*>("emptyBinExplanation");
    return QStringList{rowLabels(tag).join(" / "),
                       countLine(tag),
                       bin->findChild<QLabel*>("paneHeading")->text(),
                       countLine(bin),
                       rowLabels(bin).join(" / "),
                       note ? note->text() : QString()}
        .join(" | ")
        .toStdString();
  };
  // The parts must stand in the same order as in the list that texts puts together: tag rows, tag
  // count, Bin heading, Bin count, Bin rows, note.
  const QStringList english{"Rename tag / Remove tag from all items",
                            "1 item",
                            "Bin",
                            "1 item",
                            "Empty bin",
                            "Permanently removes every item in the bin. You cannot undo this."};
  const QStringList french{"Renommer le tag / Retirer le tag de tous les items",
                           "1 item",
                           "Corbeille",
                           "1 item",
                           "Vider la corbeille",
                           "Supprime définitivement tous les éléments de la corbeille. Cette action est irréversible."};
  EXPECT_EQ(texts(), english.join(" | ").toStdString());
  // French comes first and English second, so the way back is tested on panes that have already
  // been switched once.
  for (const auto& [code, expected] : {std::pair{"fr", french}, std::pair{"en", english}}) {
    SCOPED_TRACE(code);
    language = code;
    languages.changeLanguage(language);
    processPendingEvents();
    EXPECT_EQ(texts(), expected.join(" | ").toStdString());
  }
}

TEST_F(ItemPanesTest, VaultPaneListsItsActionsInOrderThenTheCreationLine) {
  const std::int64_t hash = openVault("Home");
  ItemVaultWidget pane(itemMap({0, hash}), nullptr, nullptr, window.window.get());
  // Compared as a whole list, so an action that is missing, added or moved fails the test.
  EXPECT_EQ(rowLabels(&pane), (QStringList{"Backup vault", "Restore from backup", "Import data into vault…",
                                           "Export vault…", "Sync rights", "Vault Properties", "Close Vault"}));
  EXPECT_EQ(pane.findChild<QLabel*>("paneHeading")->text(), "Home");
  // One space between the label and the date, in both languages.
  for (const char* language : {"en", "fr"}) {
    UiTestWindow localized({720, 520}, language);
    ItemVaultWidget dated(itemMap({0, hash}), nullptr, nullptr, localized.window.get());
    const QString line = dated.findChild<QLabel*>("vaultCreatedLine")->text();
    // The French label has a no-break space before its colon, written as an escape to tell it from
    // the plain space after the colon. That plain space belongs to the label, so what is left
    // after cutting the label off must begin with the date and not with a second space.
    const QString label = QString(language) == "fr" ? "Créé\u00a0: " : "Created: ";
    EXPECT_TRUE(line.startsWith(label)) << line.toStdString();
    EXPECT_FALSE(line.mid(label.size()).startsWith(' ')) << line.toStdString();
    // A line that held the label alone would pass both checks above, since an empty rest does not
    // start with a space.
    EXPECT_GT(line.size(), label.size()) << "the date follows";
  }

  // A document without a creation time shows the label alone.
  vault(hash).data.erase("metadata");
  // Built after the metadata was erased, which has to come last because the panes above need the
  // date. The space at the end is part of the label and stays.
  ItemVaultWidget undated(itemMap({0, hash}), nullptr, nullptr, window.window.get());
  EXPECT_EQ(undated.findChild<QLabel*>("vaultCreatedLine")->text(), "Created: ");
}

// A no must leave Home open and the callback unused; a yes must close Home, hand its hash on once
// and leave Work alone. Work is needed here: when no other vault is open, the callback is not run,
// as the next test shows.
TEST_F(ItemPanesTest, CloseVaultAsksThenClosesAndHandsTheHashOnWhileAnotherVaultStaysOpen) {
  const std::int64_t home = openVault("Home");
  const std::int64_t work = openVault("Work");
  std::vector<std::int64_t> closed;
  auto* pane = new ItemVaultWidget(
      itemMap({0, home}), nullptr, [&](std::int64_t h) { closed.push_back(h); }, window.window.get());
  show(pane);

  QTest::mouseClick(pane->findChild<PaneActionRow*>("vaultActionClose"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return dialogTitle(window.window.get()) == "Close Home vault?"; }));
  ASSERT_TRUE(answer(window.window.get(), false));
  processPendingEvents();
  EXPECT_NE(controller().openVaultList().byIdHash(home), nullptr);
  EXPECT_TRUE(closed.empty());

  QTest::mouseClick(pane->findChild<PaneActionRow*>("vaultActionClose"), Qt::LeftButton);
  ASSERT_TRUE(answer(window.window.get(), true));
  ASSERT_TRUE(waitUntil([&] { return !closed.empty(); }));
  EXPECT_EQ(closed, std::vector<std::int64_t>{home});
  EXPECT_EQ(controller().openVaultList().byIdHash(home), nullptr);
  EXPECT_NE(controller().openVaultList().byIdHash(work), nullptr);
}

// With its only vault closed, the application moves to the vaults section and the pane's callback
// does not run. A caller therefore cannot count on that callback to hear of every closing.
TEST_F(ItemPanesTest, ClosingTheLastOpenVaultShowsTheVaultList) {
  const std::int64_t home = openVault("Home");
  // Starts in another section, so that the wait below is not satisfied before the vault is closed.
  services->shellController().show(AppSection::items);
  bool callbackRan = false;
  auto* pane = new ItemVaultWidget(
      itemMap({0, home}), nullptr, [&](std::int64_t) { callbackRan = true; }, window.window.get());
  show(pane);
  QTest::mouseClick(pane->findChild<PaneActionRow*>("vaultActionClose"), Qt::LeftButton);
  ASSERT_TRUE(answer(window.window.get(), true));
  ASSERT_TRUE(waitUntil([&] { return services->shellController().section() == AppSection::vaults; }));
  EXPECT_FALSE(controller().openVaultList().isNotEmpty());
  EXPECT_FALSE(callbackRan);
}

// The item pane paints its card and the panes lie on it: no panel of the
// window's grey inside the card, on either side of the column or between its
// sections.
TEST_F(ItemPanesTest, PanesShowTheCardTheyLieOnAsTheirOnlyBackground) {
  const std::int64_t hash = openVault("Personal vault");
  addBin(hash);
  add(hash, "Old bank", doc::kBinItemId);
  // The holder is filled with this one flat colour and sampled pixels are compared for equality,
  // so whatever a pane paints at those places is noticed.
  const QColor card(0xF4, 0xF7, 0xFF);
  class Card : public QWidget {
   public:
    explicit Card(QColor colour) : colour_(colour) {}

   protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }

   private:
    QColor colour_;
  };
  struct Case {
    const char* name;
    std::function<QWidget*(QWidget* parent)> make;
  };
  const std::vector<Case> cases = {
      {"vault",
       [&](QWidget* parent) {
         return new ItemVaultWidget(itemMap({0, hash}), nullptr, nullptr, parent);
       }},
      {"bin",
       [&](QWidget* parent) {
         return new ItemTrashWidget(nullptr, itemMap({doc::kBinItemId, hash}), parent);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* holder = new Card(card);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    // With no margins the pane fills the whole holder. Adding it to the layout also makes the
    // holder its parent, so deleting the holder at the end of the pass removes both.
    layout->addWidget(c.make(window.window.get()));
    show(holder);
    const QImage shot = holder->grab().toImage();
    // Left of the centred column, from top to bottom, and the gap under the heading.
    int foreign = 0;
    // Samples a line close to the left edge, without its first and last few rows. It counts the
    // differing pixels instead of stopping at the first, so a failure tells how much is covered.
    for (int y = 4; y < shot.height() - 4; ++y)
      if (shot.pixelColor(QPoint(4, y) * shot.devicePixelRatio()) != card) ++foreign;
    EXPECT_EQ(foreign, 0) << "pixels of another colour beside the column";
    const auto* heading = holder->findChild<QLabel*>("paneHeading");
    ASSERT_NE(heading, nullptr);
    // The point lies two pixels below the heading and two in from its left edge; for a heading 30
    // high that is (2, 32) in the heading's own coordinates. It is mapped to the holder because
    // the picture was taken of the holder.
    const QPoint gap = heading->mapTo(holder, QPoint(2, heading->height() + 2));
    EXPECT_EQ(shot.pixelColor(gap * shot.devicePixelRatio()), card);
    saveScreenshot(window.window.get(), QString("item_pane_background_%1").arg(c.name));
    delete holder;
  }
}

TEST_F(ItemPanesTest, Screenshots) {
  // Two items lie in the Bin and two carry the finance tag, so both panes are pictured with more
  // than one item to count.
  const std::int64_t hash = openVault("Personal vault");
  addBin(hash);
  add(hash, "Old bank", doc::kBinItemId);
  add(hash, "Old card", doc::kBinItemId);
  add(hash, "Bank", std::nullopt, {{"tags", json::array{"finance"}}});
  add(hash, "Card", std::nullopt, {{"tags", json::array{"finance"}}});
  for (const char* language : {"en", "fr"}) {
    const auto shoot = [&](QWidget* pane, const QString& name) {
      UiTestWindow frame({560, 460}, language);
      // The pane was built with another window, so it is detached before the host of this frame
      // takes it in.
      pane->setParent(nullptr);
      frame.host->insert(pane, OverlayLayer::Pages);
      pane->setGeometry(frame.window->rect());
      pane->show();
      processPendingEvents();
      EXPECT_TRUE(saveScreenshot(frame.window.get(), name + "_" + language));
    };
    // This window is not the one pictured. It gives the panes a window in the right language while
    // they are built, before shoot has made the frame.
    UiTestWindow texts({10, 10}, language);
    shoot(new ItemVaultWidget(itemMap({0, hash}), nullptr, nullptr, texts.window.get()), "item_vault_pane");
    shoot(new ItemTrashWidget(nullptr, itemMap({doc::kBinItemId, hash}), texts.window.get()), "item_bin_pane");
    shoot(new ItemTagWidget(itemMap({Vault::computeIdHash("finance"), VaultItem::kTagVault}), texts.window.get()),
          "item_tag_pane");
  }
}

}  // namespace
}  // namespace ostrel::testing
