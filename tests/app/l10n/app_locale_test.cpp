/*
 * Tests how the app settles on English or French and how that choice reaches living widgets. The
 * first tests call the resolving functions directly with settings and system language lists. The
 * others attach an AppLocaleBinding to a root widget and read the texts below it, including those
 * of Qt's own dialogs. These last need Qt's French catalogue on the machine: without it the
 * switching test fails, while the file dialog test is skipped.
 */
#include "app/l10n/app_locale.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>

#include "app/l10n/app_localizations.h"
#include "app/l10n/language_controller.h"
#include "app/ui/widgets/texts_when_polished.h"
#include "platform/linux/qt_file_picker.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"

namespace ostrel {
namespace {

TEST(ResolveAppLocaleTest, SettingAndSystemLanguagesGiveEnglishOrFrench) {
  struct Case {
    const char* setting;
    QStringList system;
    const char* expected;
  };
  // Only "default" looks at the system list, where the first supported language wins: de, es,
  // fr-BE, en-GB gives "fr" because French comes before English. Other settings ignore the system,
  // so "de" or an empty one gives "en" even on a French system.
  const std::vector<Case> cases{
      {"fr", {"en-US"}, "fr"},
      {"en", {"fr-FR"}, "en"},
      {"default", {"de-DE"}, "en"},
      {"default", {"fr-CA"}, "fr"},
      {"default", {"de-DE", "es-ES", "fr-BE", "en-GB"}, "fr"},
      {"default", {"en-AU", "fr-FR"}, "en"},
      {"default", {}, "en"},
      {"de", {"fr-FR"}, "en"},
      {"", {"fr-FR"}, "en"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolveAppLocale(c.setting, c.system), c.expected)
        << c.setting << " " << c.system.join(',').toStdString();
}

TEST(ResolveAppLocaleTest, SupportedLanguagesAreEnglishAndFrenchOfAnyCountry) {
  EXPECT_FALSE(AppLocalizations::isSupported(QLocale("es-ES")));
  EXPECT_TRUE(AppLocalizations::isSupported(QLocale("en-IN")));
  EXPECT_TRUE(AppLocalizations::isSupported(QLocale("fr-CH")));
}

TEST(AppLocaleBindingTest, SwitchingTheSettingChangesTheVisibleTextsAndQtsOwnWithoutARebuild) {
  QWidget root;
  auto* label = new QLabel(&root);
  // The label gets its text from this callback alone, so each new text seen below proves that it
  // ran again on the same widget.
  applyTextsWhenPolished(label, [label](const AppLocalizations& texts) { label->setText(texts.cancel()); });
  LanguageController controller;
  QString setting = "default";
  // The first callback reads the local variable by reference, so later changes to setting are
  // visible to the binding. With "default" and a German system it starts in English.
  AppLocaleBinding binding(
      &root, &controller, [&] { return setting; }, [] { return QStringList{"de-DE"}; });
  EXPECT_EQ(binding.current(), "en");
  EXPECT_EQ(label->text(), "Cancel");

  // The variable changes before the controller is told, so the new value is already there if the
  // binding reads it during the notification.
  setting = "fr";
  controller.changeLanguage(setting);
  EXPECT_EQ(binding.current(), "fr");
  EXPECT_EQ(AppLocalizations::of(label)->localeName(), "fr");
  EXPECT_EQ(label->text(), "Annuler");
  EXPECT_EQ(AppLocalizations::of(label)->deviceWantsToSync("Pixel"),
            "Pixel souhaite synchroniser avec vous. Accepter\u00a0?");
  // Qt's standard buttons take their texts from this separate catalogue, so a French app text does
  // not prove that they are French too.
  const QString qtFrench = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_fr.qm";
  if (QFile::exists(qtFrench)) {
    EXPECT_TRUE(binding.qtTranslationsInstalled());
    QDialogButtonBox box(QDialogButtonBox::Cancel);
    // Uses contains because the button's text may carry a mnemonic mark besides the word.
    EXPECT_TRUE(box.button(QDialogButtonBox::Cancel)->text().contains("Annuler"));
  } else {
    ADD_FAILURE() << "Qt's French translations are missing (package qt6-translations-l10n)";
  }

  // An unsupported setting resolves to English, and the French Qt translations have to be removed
  // along with the app's.
  setting = "de";
  controller.changeLanguage(setting);
  EXPECT_EQ(label->text(), "Cancel");
  EXPECT_FALSE(binding.qtTranslationsInstalled());
  QWidget outside;
  EXPECT_EQ(AppLocalizations::of(&outside), nullptr);  // above the root: no catalogue
}

// Qt's file dialog under a French window: every text it shows is French
// (its own catalogue lacks the file types: "Folder" showed), and its
// columns show their headings and values whole.
TEST(AppLocaleBindingTest, TheFileDialogSpeaksFrenchWithItsColumnsWhole) {
  const QString qtFrench = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_fr.qm";
  if (!QFile::exists(qtFrench)) GTEST_SKIP() << "Qt's French translations are missing (package qt6-translations-l10n)";
  QTemporaryDir dir;
  // One folder and one file make up the two rows awaited below, and cover both kinds of entry in
  // the type column.
  QDir(dir.path()).mkdir("Exports de coffres");
  QFile file(dir.filePath("coffre.csv"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("title\n");
  file.close();
  QWidget root;
  root.resize(1100, 760);
  // No controller is given because the language stays fixed for the whole test.
  AppLocaleBinding binding(&root, nullptr, [] { return QStringLiteral("fr"); });
  root.show();
  platform::QtFilePicker picker;
  bool answered = false;
  // The answer comes through a callback, which leaves the test free to inspect the open dialog.
  // The callback refers to a local variable, so the test waits for it before returning.
  picker.pick(&root, {platform::FilePickerRequest::Kind::openFile, "Importer", dir.path(), {}, {}},
              [&](std::optional<QString>) { answered = true; });
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(testing::waitUntil([&] { return (dialog = root.findChild<QFileDialog*>()) && dialog->isVisible(); }));
  auto* view = dialog->findChild<QTreeView*>();
  ASSERT_NE(view, nullptr);
  // Qt's file system model reads directories in the background, so the rows appear some time after
  // the dialog does.
  ASSERT_TRUE(testing::waitUntil([&] { return view->model()->rowCount(view->rootIndex()) == 2; }));
  testing::processPendingEvents();
  // Collects the texts on show, headings, values, places, labels and buttons alike, for one
  // language check at the end.
  QStringList shown;
  QAbstractItemModel* model = view->model();
  for (int column = 0; column < model->columnCount(view->rootIndex()); ++column) {
    if (view->isColumnHidden(column)) continue;
    const QString heading = model->headerData(column, Qt::Horizontal).toString();
    shown << heading;
    const int room = view->header()->sectionSize(column);
    const QFontMetrics metrics(view->header()->font());
    EXPECT_GE(room, metrics.horizontalAdvance(heading) + 8) << heading.toStdString() << " is cut";
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
      const QString value = model->index(row, column, view->rootIndex()).data().toString();
      shown << value;
      // The first column is exempt from the width check, but its values are still collected for
      // the language check.
      if (column > 0) {
        EXPECT_GE(room, view->fontMetrics().horizontalAdvance(value) + 8) << value.toStdString() << " is cut";
      }
    }
  }
  // The places beside the list show their names whole.
  auto* places = dialog->findChild<QListView*>("sidebar");
  ASSERT_NE(places, nullptr);
  for (int row = 0; row < places->model()->rowCount(); ++row) {
    const QModelIndex place = places->model()->index(row, 0);
    const QString name = place.data().toString();
    shown << name;
    // Adds up where the name ends, from the row's left edge, the icon, 8 pixels of spacing and the
    // text's width, which must stay inside the viewport.
    EXPECT_LE(places->visualRect(place).left() + places->iconSize().width() + 8 +
                  places->fontMetrics().horizontalAdvance(name),
              places->viewport()->width())
        << name.toStdString() << " is cut";
  }
  for (QLabel* label : dialog->findChildren<QLabel*>())
    if (label->isVisible()) shown << label->text();
  for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
    if (button->isVisible() && !button->text().isEmpty()) shown << button->text();
  const QStringList english{"Folder",         "Name", "Size",   "Date Modified", "Look in:", "File name:",
                            "Files of type:", "Open", "Cancel", "File",          "csv File", "Kind"};
  // Whole texts are compared, so "coffre.csv" does not trip over "File". The mnemonic mark is
  // dropped first, which makes "&Open" count as "Open", and remove() edits in place, hence the
  // copy.
  for (const QString& text : shown)
    EXPECT_FALSE(english.contains(QString(text).remove('&'))) << text.toStdString() << " in English";
  testing::saveScreenshot(dialog, "file_dialog_fr");
  // Dismissing the dialog must produce an answer as well, otherwise a caller would wait for ever.
  dialog->reject();
  EXPECT_TRUE(testing::waitUntil([&] { return answered; }));
}

}  // namespace
}  // namespace ostrel
