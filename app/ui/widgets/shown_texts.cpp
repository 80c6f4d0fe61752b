/*
 * Switches the texts a widget tree already shows from one language to the other by looking the
 * shown strings up in the catalogue. One lookup table per direction is built from
 * AppLocalizations::table(); retranslateShownTexts picks the table by the source language, walks
 * the root and its descendants and sets each text the lookup finds. A text the table does not know
 * stays as it is, while one that happens to equal a catalogue text is replaced, whoever supplied
 * it.
 */
#include "app/ui/widgets/shown_texts.h"

#include <QAbstractButton>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/widgets/ostrel_text_field.h"

namespace ostrel {
namespace {

struct Translations {
  // Whole texts, each with its text in the other language; the first entry
  // wins where two share a text.
  QHash<QString, QString> whole;
  // Texts with one value ("Delete %1 vault?"): the value is carried over.
  std::vector<std::pair<QRegularExpression, QString>> withValue;
};

// An entry goes in neither container when it has several placeholders, a single one other than %1,
// or no single %1 in the target text. Such texts are left as they are shown.
Translations translations(bool fromFrench) {
  Translations out;
  static const QRegularExpression placeholder(QStringLiteral("%\\d"));
  for (const auto& entry : AppLocalizations::table()) {
    const QString from = QString::fromUtf8(fromFrench ? entry.french : entry.english);
    const QString to = QString::fromUtf8(fromFrench ? entry.english : entry.french);
    const qsizetype values = from.count(placeholder);
    if (values == 0) {
      if (!out.whole.contains(from)) out.whole.insert(from, to);
    } else if (values == 1 && from.contains(QStringLiteral("%1")) && to.count(QStringLiteral("%1")) == 1) {
      // A single %1 gives exactly two parts, one of them empty when the text begins or ends with
      // the value.
      const QStringList parts = from.split(QStringLiteral("%1"));
      // A value with hardly any words around it could be anything.
      if (parts.join(QString()).trimmed().size() < 4) continue;
      // Escaping keeps signs such as "?" literal. The pattern for "Delete %1 vault?" matches
      // "Delete Home vault?" and captures "Home"; (.+) needs at least one character, so an empty
      // value is not recognised.
      const QString pattern =
          QRegularExpression::escape(parts[0]) + QStringLiteral("(.+)") + QRegularExpression::escape(parts[1]);
      // Anchored so that the whole text has to match, not a part of it; the dot option lets the
      // value hold line breaks.
      out.withValue.emplace_back(QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                                                    QRegularExpression::DotMatchesEverythingOption),
                                 to);
    }
  }
  return out;
}

std::optional<QString> translated(const Translations& table, const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  // Exact texts go before patterns, so a fixed text is not taken for a pattern with a value. Among
  // the patterns the first match in table order wins.
  if (const auto found = table.whole.constFind(text); found != table.whole.constEnd()) return *found;
  for (const auto& [pattern, to] : table.withValue) {
    const QRegularExpressionMatch match = pattern.match(text);
    // Works on a copy, since the table is kept for later calls.
    if (match.hasMatch()) return QString(to).replace(QStringLiteral("%1"), match.captured(1));
  }
  return std::nullopt;
}

}  // namespace

void retranslateShownTexts(QWidget* root, const AppLocalizations& from, const AppLocalizations& to) {
  if (root == nullptr || from.localeName() == to.localeName()) return;
  // Both tables are built on the first call that gets this far and kept for the life of the
  // process.
  static const Translations fromEnglish = translations(false);
  static const Translations fromFrench = translations(true);
  const Translations& table = from.isFrench() ? fromFrench : fromEnglish;
  const auto swapped = [&table](const QString& text, auto set) {
    if (const std::optional<QString> found = translated(table, text)) set(*found);
  };
  // findChildren leaves out the root itself, so it is added.
  const QList<QWidget*> widgets = root->findChildren<QWidget*>() << root;
  for (QWidget* widget : widgets) {
    if (auto* label = qobject_cast<QLabel*>(widget))
      swapped(label->text(), [label](const QString& t) { label->setText(t); });
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
      swapped(button->text(), [button](const QString& t) { button->setText(t); });
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
      swapped(edit->placeholderText(), [edit](const QString& t) { edit->setPlaceholderText(t); });
    if (auto* title = qobject_cast<AppLogoScreenTitle*>(widget))
      swapped(title->title(), [title](const QString& t) { title->setTitle(t); });
    if (auto* field = qobject_cast<OstrelTextField*>(widget))
      swapped(field->labelText(), [field](const QString& t) { field->setLabelText(t); });
    swapped(widget->toolTip(), [widget](const QString& t) { widget->setToolTip(t); });
  }
}

}  // namespace ostrel
