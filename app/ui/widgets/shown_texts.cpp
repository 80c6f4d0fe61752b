#include "app/ui/widgets/shown_texts.h"

#include <QAbstractButton>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "app/l10n/app_localizations.h"
#include "app/ui/widgets/ostrel_text_field.h"

namespace ostrel {
namespace {

// The catalogue's texts of one language, each with its text in the other;
// the first entry wins where two share a text.
QHash<QString, QString> translations(bool fromFrench) {
  QHash<QString, QString> out;
  for (const auto& entry : AppLocalizations::table()) {
    const QString from = QString::fromUtf8(fromFrench ? entry.french : entry.english);
    // A text with a placeholder is never shown as it stands.
    if (from.contains(QLatin1Char('%')) || out.contains(from)) continue;
    out.insert(from, QString::fromUtf8(fromFrench ? entry.english : entry.french));
  }
  return out;
}

}  // namespace

void retranslateShownTexts(QWidget* root, const AppLocalizations& from, const AppLocalizations& to) {
  if (root == nullptr || from.localeName() == to.localeName()) return;
  static const QHash<QString, QString> fromEnglish = translations(false);
  static const QHash<QString, QString> fromFrench = translations(true);
  const QHash<QString, QString>& table = from.isFrench() ? fromFrench : fromEnglish;
  const auto swapped = [&table](const QString& text, auto set) {
    const auto found = table.constFind(text);
    if (found != table.constEnd()) set(*found);
  };
  const QList<QWidget*> widgets = root->findChildren<QWidget*>() << root;
  for (QWidget* widget : widgets) {
    if (auto* label = qobject_cast<QLabel*>(widget))
      swapped(label->text(), [label](const QString& t) { label->setText(t); });
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
      swapped(button->text(), [button](const QString& t) { button->setText(t); });
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
      swapped(edit->placeholderText(), [edit](const QString& t) { edit->setPlaceholderText(t); });
    if (auto* field = qobject_cast<OstrelTextField*>(widget))
      swapped(field->labelText(), [field](const QString& t) { field->setLabelText(t); });
    swapped(widget->toolTip(), [widget](const QString& t) { widget->setToolTip(t); });
  }
}

}  // namespace ostrel
