/*
 * Checks the entries that the overflow menu builders produce, and the popup flow that turns a
 * click into a choice. A table of cases drives one parameterised test over the item, vault and tag
 * menus in English and French, while a pixel comparison makes sure that the item icons differ and
 * a short test covers the wording of item counts. The last tests call chooseFromRowMenu, disturb
 * the open menu or its row, and check both the result and the release of the entries.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <memory>

#include "app/item/menus/item_overflow_menu.h"
#include "app/l10n/app_localizations.h"
#include "app/tags/tag_overflow_menu.h"
#include "app/ui/widgets/overflow_menu_popup.h"
#include "app/vaults/vault_overflow_menu.h"
#include "tests/support/qt_wait.h"
#include "tests/support/task_capture.h"

namespace ostrel {
namespace {

struct MenuCase {
  // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  const char* language;
  // The widget carries the language to build in; the object is passed on as the entries' owner.
  std::function<QList<QAction*>(const QWidget*, QObject*)> build;
  QStringList labels;
  // Must repeat one of the labels exactly, since the marked entries are compared by their text.
  QString destructive;
};

class MenuEntriesTest : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuEntriesTest, ListsEntriesInOrderWithTheirGlyphsAndOnlyTheDestructiveOneMarked) {
  const MenuCase& c = GetParam();
  QWidget context;
  AppLocalizations::install(&context, c.language);
  QObject owner;
  const QList<QAction*> entries = c.build(&context, &owner);
  QStringList labels;
  QStringList destructive;
  for (QAction* entry : entries) {
    labels << entry->text();
    // An entry that never had the property set reads as false, so ordinary entries need no mark.
    if (entry->property(kDestructiveEntryProperty).toBool()) destructive << entry->text();
    // A glyph name the icon font lacks gives no icon at all.
    EXPECT_FALSE(entry->icon().isNull()) << entry->text().toStdString();
  }
  EXPECT_EQ(labels, c.labels);
  // Comparing lists rather than looking for one entry also fails when a second entry is marked, or
  // none.
  EXPECT_EQ(destructive, QStringList{c.destructive});
}

// Leaves the cases with two flags to set. inTrash turns Edit into Restore and "Move to bin" into
// "Delete permanently"; showInItems puts "Show in Items" in front.
QList<QAction*> itemMenu(const QWidget* c, QObject* o, bool inTrash, bool showInItems) {
  return buildItemOverflowMenuItems(c, inTrash, showInItems, o);
}

// No case sets both item flags at once; the glyph test further down does.
INSTANTIATE_TEST_SUITE_P(
    Menus, MenuEntriesTest,
    ::testing::Values(
        MenuCase{"ItemEn",
                 "en",
                 [](const QWidget* c, QObject* o) { return itemMenu(c, o, false, false); },
                 {"Edit", "History", "Share", "Copy", "Move to bin"},
                 "Move to bin"},
        MenuCase{"ItemInBinEn",
                 "en",
                 [](const QWidget* c, QObject* o) { return itemMenu(c, o, true, false); },
                 {"Restore", "History", "Share", "Copy", "Delete permanently"},
                 "Delete permanently"},
        MenuCase{"ItemOfPinnedListEn",
                 "en",
                 [](const QWidget* c, QObject* o) { return itemMenu(c, o, false, true); },
                 {"Show in Items", "Edit", "History", "Share", "Copy", "Move to bin"},
                 "Move to bin"},
        MenuCase{"ItemOfTagListFr",
                 "fr",
                 [](const QWidget* c, QObject* o) { return itemMenu(c, o, false, true); },
                 {"Afficher dans Items", "Editer", "Historique", "Partager", "Copier", "Mettre à la corbeille"},
                 "Mettre à la corbeille"},
        MenuCase{"ItemInBinFr",
                 "fr",
                 [](const QWidget* c, QObject* o) { return itemMenu(c, o, true, false); },
                 {"Restaurer", "Historique", "Partager", "Copier", "Supprimer définitivement"},
                 "Supprimer définitivement"},
        MenuCase{"VaultEn",
                 "en",
                 [](const QWidget* c, QObject* o) { return buildVaultOverflowMenuItems(c, o); },
                 {"Backup vault", "Restore from backup", "Import data into vault…", "Export vault…", "Sync rights",
                  "Vault Properties", "Close Vault"},
                 "Close Vault"},
        MenuCase{"VaultFr",
                 "fr",
                 [](const QWidget* c, QObject* o) { return buildVaultOverflowMenuItems(c, o); },
                 {"Sauvegarder le coffre", "Restaurer depuis une sauvegarde", "Importer des données dans le coffre…",
                  "Exporter le coffre…", "Droits de synchronisation", "Propriétés du coffre", "Fermer le coffre"},
                 "Fermer le coffre"},
        MenuCase{"TagEn",
                 "en",
                 [](const QWidget* c, QObject* o) { return buildTagOverflowMenuItems(c, o); },
                 {"Rename tag", "Remove tag from all items"},
                 "Remove tag from all items"},
        MenuCase{"TagFr",
                 "fr",
                 [](const QWidget* c, QObject* o) { return buildTagOverflowMenuItems(c, o); },
                 {"Renommer le tag", "Retirer le tag de tous les items"},
                 "Retirer le tag de tous les items"}),
    [](const ::testing::TestParamInfo<MenuCase>& param) { return std::string(param.param.name); });

// How much two icons' shapes overlap: the pixels both cover over those
// either covers (1 for the same picture).
double sharedShape(const QIcon& a, const QIcon& b) {
  // A fixed format gives both images the same alpha channel to read, whatever the icon engine
  // painted in.
  const QImage first = a.pixmap(48, 48).toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage second = b.pixmap(48, 48).toImage().convertToFormat(QImage::Format_ARGB32);
  int both = 0, either = 0;
  // An icon may yield a pixmap smaller than the size asked for, so only the area common to both is
  // walked.
  for (int y = 0; y < std::min(first.height(), second.height()); ++y)
    for (int x = 0; x < std::min(first.width(), second.width()); ++x) {
      // Only opacity counts, so one picture drawn in two colours still scores 1. The threshold
      // drops faint antialiased edges.
      const bool inFirst = qAlpha(first.pixel(x, y)) > 128, inSecond = qAlpha(second.pixel(x, y)) > 128;
      both += inFirst && inSecond;
      either += inFirst || inSecond;
    }
  // With 30 pixels shared out of 100 covered by either, the result is 0.3. Two blank icons give
  // 1.0, which avoids a division by zero and makes them count as alike.
  return either == 0 ? 1.0 : double(both) / either;
}

// Each entry of an item's menu, in the Bin or not, is told by its picture:
// no two look alike, so Restore does not wear the bin of "Delete
// permanently" below it.
TEST(ItemMenuGlyphs, NoTwoEntriesOfAnItemMenuLookAlike) {
  QWidget context;
  AppLocalizations::install(&context, "en");
  for (const bool inTrash : {false, true}) {
    QObject owner;
    // Asking for "Show in Items" as well brings its picture into the comparison; outside the Bin
    // that makes six entries and 15 pairs.
    const QList<QAction*> entries = itemMenu(&context, &owner, inTrash, true);
    // Starting j after i compares each pair once and keeps an icon from being measured against
    // itself, which would score 1.
    for (qsizetype i = 0; i < entries.size(); ++i)
      for (qsizetype j = i + 1; j < entries.size(); ++j)
        EXPECT_LT(sharedShape(entries[i]->icon(), entries[j]->icon()), 0.5)
            << entries[i]->text().toStdString() << " and " << entries[j]->text().toStdString() << " look alike";
  }
}

TEST(ItemCountText, ReadsOneItemOrTheCountInBothLanguages) {
  EXPECT_EQ(itemCountText(AppLocalizations::lookup("en"), 0), "0 items");
  // French counts none in the singular.
  EXPECT_EQ(itemCountText(AppLocalizations::lookup("fr"), 0), "0 item");
  for (const char* language : {"en", "fr"}) {
    const AppLocalizations& texts = AppLocalizations::lookup(language);
    EXPECT_EQ(itemCountText(texts, 1), "1 item") << language;
    EXPECT_EQ(itemCountText(texts, 2), "2 items") << language;
    // A four-digit count is written without a thousands separator in either language.
    EXPECT_EQ(itemCountText(texts, 1234), "1234 items") << language;
  }
}

// A popup is a window of its own, so it is sought among the top-level widgets. Requiring it to be
// visible skips a hidden menu of the same name that has not been deleted yet. Returns null if none
// shows within the wait.
QMenu* shownMenu(const QString& name) {
  QMenu* found = nullptr;
  testing::waitUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->objectName() == name && menu->isVisible()) found = menu;
    }
    return found != nullptr;
  });
  return found;
}

// What happens between the menu showing and the flow resuming.
enum class WhileOpen { chooseSecond, dismiss, deleteRowThenChoose, closeWindow };

// Each case opens the menu on a fresh window and row, takes one step while it is up, then waits
// for the flow to end. It must end in all four cases, with a value only in the first.
TEST(RowMenuChoice, GivesTheChosenEntryOnlyWhileTheRowIsThereToRunIt) {
  struct Case {
    const char* what;
    WhileOpen step;
    bool chosen;
  };
  for (const Case& c :
       {Case{"an entry chosen", WhileOpen::chooseSecond, true}, Case{"the menu dismissed", WhileOpen::dismiss, false},
        Case{"the row gone before the entry fired", WhileOpen::deleteRowThenChoose, false},
        Case{"the window closed under the menu", WhileOpen::closeWindow, false}}) {
    auto window = std::make_unique<QWidget>();
    // The window owns the row, so the row goes either by the explicit delete below or along with
    // the window.
    auto* row = new QWidget(window.get());
    window->show();
    QList<QAction*> entries;
    for (int value : {7, 9}) {
      entries << new QAction(QString::number(value));
      // The data is what a choice hands back as its action: triggering the second entry must give
      // 9.
      entries.last()->setData(value);
    }
    // Turns null when the action is deleted, so the check at the end never touches freed memory.
    QPointer<QAction> second = entries.last();
    auto result = testing::capture(chooseFromRowMenu(row, QPoint(10, 10), entries, QStringLiteral("rowMenu")));
    QMenu* menu = shownMenu("rowMenu");
    ASSERT_NE(menu, nullptr) << c.what;
    switch (c.step) {
      case WhileOpen::chooseSecond:
        // The order of a real click: the menu hides before the entry fires. The flow must
        // therefore not take the hiding alone for a dismissal.
        menu->hide();
        second->trigger();
        break;
      case WhileOpen::dismiss:
        menu->hide();
        break;
      case WhileOpen::deleteRowThenChoose:
        // Only the row goes here; the entries have to outlive it, because the second one is still
        // triggered below.
        delete row;
        menu->hide();
        second->trigger();
        break;
      case WhileOpen::closeWindow:
        // Takes the row along as a child of the window, and no entry fires afterwards.
        window.reset();
        break;
    }
    ASSERT_TRUE(testing::waitUntil([&] { return result->done; })) << c.what;
    // Asserted rather than expected, because the lines below read the value.
    ASSERT_EQ(result->value.has_value(), c.chosen) << c.what;
    if (c.chosen) {
      EXPECT_EQ(result->value->action, 9) << c.what;
      EXPECT_EQ(result->value->context, row) << c.what;
    }
    // Lets deferred deletions run before the entries are checked.
    testing::processPendingEvents();
    EXPECT_TRUE(second.isNull()) << c.what << ": the entries go with the menu";
  }
}

TEST(RowMenuChoice, WithoutARowTheEntriesAreReleasedAndNothingIsChosen) {
  QPointer<QAction> entry = new QAction("x");
  auto result = testing::capture(chooseFromRowMenu(nullptr, QPoint(), {entry.data()}, QStringLiteral("rowMenu")));
  // No wait stands before this: with a null row the flow must finish within the call. The entry is
  // likewise gone without any events being processed.
  ASSERT_TRUE(result->done);
  EXPECT_FALSE(result->value.has_value());
  EXPECT_TRUE(entry.isNull());
}

}  // namespace
}  // namespace ostrel
