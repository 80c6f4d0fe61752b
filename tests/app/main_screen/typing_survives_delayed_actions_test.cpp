// What the user types is never lost to something the window does a moment
// later: a re-selection after a search was cleared, a scroll, the rebuild
// after a merge or a language switch, a toast. Each such delayed action is
// started while a field holds the focus and part of a word, the user types
// on, and the field must still hold the focus and the whole word. A delayed
// action added later belongs in the table.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/l10n/app_locale.h"
#include "app/main_screen/items_tree.h"
#include "app/main_screen/main_screen.h"
#include "app/main_screen/selected_item_notifier.h"
#include "app/shell/app_shell.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/vault/vault.h"
#include "core/vault/wrappers/item_wrapper.h"
#include "tests/core/vault/vault_test_support.h"
#include "tests/support/data_home_sandbox.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::processPendingEvents;
using testing::waitUntil;

class TypingSurvivesDelayedActionsTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(dir() / "Vaults");
    services->load();
    auto vault = std::make_unique<Vault>(services->vaultContext());
    vault->create(dir() / "Vaults" / "Home.ostrel", "pw");
    mail = ItemWrapper(vault->addItem({{"title", "mail"}, {"tags", json::array{"work"}}})).id();
    bank = ItemWrapper(
               vault->addItem(
                   {{"title", "bank"},
                    {"fields_blocks",
                     json::array{json::object{
                         {"id", 10},
                         {"type", "custom"},
                         {"label", "Login"},
                         {"fields", json::array{json::object{
                                        {"id", 11}, {"label", "Name"}, {"type", "text"}, {"value", "banana"}}}}}}}}))
               .id();
    home = vault->idHash();
    services->controller().openVaultList().openVault(std::move(vault));
    services->controller().vaultList().update();

    w = std::make_unique<testing::UiTestWindow>(QSize{1100, 760}, "en");
    services->attachTo(w->window.get());
    new AppLocaleBinding(w->window.get(), &services->languageController(),
                         [this] { return QString::fromStdString(services->settings().settings()->locale); });
    static_cast<QLabel*>(w->rootPage)->clear();
    auto* layout = new QVBoxLayout(w->rootPage);
    layout->setContentsMargins(0, 0, 0, 0);
    shell = new AppShell(*services);
    layout->addWidget(shell);
    services->shellController().show(AppSection::items);
    processPendingEvents();
  }
  void TearDown() override {
    hideOstrelToast();
    w.reset();
    services->controller().openVaultList().closeVaults();
    TempDirTest::TearDown();
  }

  MainScreen* mainScreen() const { return qobject_cast<MainScreen*>(shell->sectionScreen(AppSection::items)); }
  void select(std::int64_t id) {
    mainScreen()->selection().update(id, home);
    processPendingEvents();
  }
  // The shown field of that name (the screen may have made it again).
  QLineEdit* shownField(const char* name) const {
    for (QLineEdit* field : w->window->findChildren<QLineEdit*>(name))
      if (field->isVisible()) return field;
    return nullptr;
  }
  void typeInto(const char* name, const QString& text) {
    QLineEdit* field = shownField(name);
    ASSERT_NE(field, nullptr) << name;
    field->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    QTest::keyClicks(field, text);
  }
  // The user types on, each key into whatever has the focus then, as a
  // keyboard does.
  void typeOn(const QString& text) {
    for (const QChar c : text) {
      QWidget* focused = QApplication::focusWidget();
      QTest::keyClicks(focused != nullptr ? focused : w->window.get(), QString(c));
    }
  }

  testing::DataHomeSandbox sandbox{"typing-delayed"};
  testing::TestServices services{[this] {
    AppServices::Options o;
    o.vaultsDirectory = [this] { return dir() / "Vaults"; };
    return o;
  }()};
  std::unique_ptr<testing::UiTestWindow> w;
  AppShell* shell = nullptr;
  std::int64_t home = 0;
  std::int64_t mail = 0;
  std::int64_t bank = 0;
};

TEST_F(TypingSurvivesDelayedActionsTest, TheFocusedFieldKeepsTheFocusAndEveryLetterTyped) {
  struct Case {
    const char* what;
    const char* field;
    // Puts the window where the action starts, the field focused and typed in.
    std::function<void()> before;
    // Starts the delayed action; the user types on at once.
    std::function<void()> start;
    // True once the action has run its course.
    std::function<bool()> settled;
    QString expected;
  };
  const auto never = [] { return true; };
  const std::vector<Case> cases = {
      {"the re-selection after the search is cleared", "mainSearchField",
       [&] {
         select(mail);
         typeInto("mainSearchField", "ma");
       },
       [&] {
         QTest::keyClick(shownField("mainSearchField"), Qt::Key_Escape);
         typeOn("ba");
       },
       [&] { return !mainScreen()->isReselectPending(); }, "bana"},
      {"a merge's reload, in the tree's search", "mainSearchField", [&] { typeInto("mainSearchField", "ba"); },
       [&] {
         services->controller().openVaultList().reloadVault(*services->controller().openVaultList().byIdHash(home));
       },
       never, "bana"},
      {"a merge's reload, in the item's find", "itemViewSearchField",
       [&] {
         select(bank);
         typeInto("itemViewSearchField", "ba");
       },
       [&] {
         services->controller().openVaultList().reloadVault(*services->controller().openVaultList().byIdHash(home));
       },
       never, "bana"},
      {"a language switch, in the tree's search", "mainSearchField", [&] { typeInto("mainSearchField", "ba"); },
       [&] {
         services->settings().settings()->locale = "fr";
         services->languageController().changeLanguage("fr");
       },
       never, "bana"},
      {"a toast", "mainSearchField", [&] { typeInto("mainSearchField", "ba"); },
       [&] { showSuccessSnackBar(w->window.get(), QStringLiteral("Saved")); }, never, "bana"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    c.start();
    typeOn("n");
    ASSERT_TRUE(waitUntil(c.settled, 3000));
    processPendingEvents();
    // The next key after the action lands in the same field.
    typeOn("a");
    QLineEdit* field = shownField(c.field);
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->hasFocus()) << "the focus went to "
                                   << (QApplication::focusWidget()
                                           ? QApplication::focusWidget()->objectName().toStdString()
                                           : std::string("nothing"));
    EXPECT_EQ(field->text(), c.expected);
    if (std::string(c.field) == "mainSearchField" && mainScreen()->selection().vaultItem()) {
      EXPECT_NE(mainScreen()->selection().vaultItem()->itemId, std::optional<std::int64_t>(mail))
          << "the pane shows an item the search does not find";
    }
    testing::saveScreenshot(w->window.get(), QStringLiteral("typing_after_%1").arg(&c - cases.data()));
    // Back to a quiet window for the next case.
    hideOstrelToast();
    services->settings().settings()->locale = "en";
    services->languageController().changeLanguage("en");
    mainScreen()->clearSearch(false);
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    processPendingEvents();
  }
}

}  // namespace
}  // namespace ostrel
