#include <gtest/gtest.h>

#include <QAction>
#include <QWidget>
#include <memory>

#include "app/item/menus/item_overflow_menu.h"
#include "app/item/menus/overflow_menu_popup.h"
#include "app/item/menus/tag_overflow_menu.h"
#include "app/item/menus/vault_overflow_menu.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {
namespace {

struct MenuCase {
  const char* name;
  const char* language;
  std::function<QList<QAction*>(const QWidget*, QObject*)> build;
  QStringList labels;
  QString destructive;
};

class MenuEntriesTest : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuEntriesTest, ListsEntriesInOrderWithOnlyTheDestructiveOneMarked) {
  const MenuCase& c = GetParam();
  QWidget context;
  AppLocalizations::install(&context, c.language);
  QObject owner;
  const QList<QAction*> entries = c.build(&context, &owner);
  QStringList labels;
  QStringList destructive;
  for (QAction* entry : entries) {
    labels << entry->text();
    if (entry->property(kDestructiveEntryProperty).toBool()) destructive << entry->text();
  }
  EXPECT_EQ(labels, c.labels);
  EXPECT_EQ(destructive, QStringList{c.destructive});
}

QList<QAction*> itemMenu(const QWidget* c, QObject* o, bool inTrash, bool showInItems) {
  return buildItemOverflowMenuItems(c, inTrash, showInItems, o);
}

INSTANTIATE_TEST_SUITE_P(
    Menus, MenuEntriesTest,
    ::testing::Values(MenuCase{"ItemEn",
                               "en",
                               [](const QWidget* c, QObject* o) { return itemMenu(c, o, false, false); },
                               {"Edit", "History", "Copy", "Move to bin"},
                               "Move to bin"},
                      MenuCase{"ItemInBinEn",
                               "en",
                               [](const QWidget* c, QObject* o) { return itemMenu(c, o, true, false); },
                               {"Edit", "History", "Copy", "Delete permanently"},
                               "Delete permanently"},
                      MenuCase{"ItemOfPinnedListEn",
                               "en",
                               [](const QWidget* c, QObject* o) { return itemMenu(c, o, false, true); },
                               {"Show in Items", "Edit", "History", "Copy", "Move to bin"},
                               "Move to bin"},
                      MenuCase{"ItemOfTagListFr",
                               "fr",
                               [](const QWidget* c, QObject* o) { return itemMenu(c, o, false, true); },
                               {"Afficher dans Items", "Editer", "Historique", "Copier", "Mettre à la corbeille"},
                               "Mettre à la corbeille"},
                      MenuCase{"ItemInBinFr",
                               "fr",
                               [](const QWidget* c, QObject* o) { return itemMenu(c, o, true, false); },
                               {"Editer", "Historique", "Copier", "Supprimer définitivement"},
                               "Supprimer définitivement"},
                      MenuCase{"VaultEn",
                               "en",
                               [](const QWidget* c, QObject* o) { return buildVaultOverflowMenuItems(c, o); },
                               {"Sync rights", "Vault Properties", "Close Vault"},
                               "Close Vault"},
                      MenuCase{"VaultFr",
                               "fr",
                               [](const QWidget* c, QObject* o) { return buildVaultOverflowMenuItems(c, o); },
                               {"Droits de synchronisation", "Propriétés du portefeuille", "Fermer le portefeuille"},
                               "Fermer le portefeuille"},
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

TEST(ItemCountText, ReadsOneItemOrTheCountInBothLanguages) {
  for (const char* language : {"en", "fr"}) {
    const AppLocalizations& texts = AppLocalizations::lookup(language);
    EXPECT_EQ(itemCountText(texts, 1), "1 item") << language;
    EXPECT_EQ(itemCountText(texts, 0), "0 items") << language;
    EXPECT_EQ(itemCountText(texts, 2), "2 items") << language;
    EXPECT_EQ(itemCountText(texts, 1234), "1234 items") << language;
  }
}

}  // namespace
}  // namespace ostrel
