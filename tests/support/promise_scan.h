#pragma once

#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace ostrel::testing {

// Whether a label of `window` shows `text` now.
inline bool showsText(QWidget* window, const QString& text) {
  for (QLabel* label : window->findChildren<QLabel*>())
    if (label->isVisibleTo(window) && label->text() == text) return true;
  return false;
}

// The controls a shown `text` names that `window` does not offer: none shown
// under that name, or only greyed ones. Empty when the text is not shown or
// every control it names is there to use.
inline QStringList choicesPromisedButMissing(QWidget* window, const QString& text, const QStringList& names) {
  if (!showsText(window, text)) return {};
  QStringList missing;
  for (const QString& name : names) {
    bool offered = false;
    for (QWidget* control : window->findChildren<QWidget*>(name))
      offered = offered || (control->isVisibleTo(window) && control->isEnabled());
    if (!offered) missing << name;
  }
  return missing;
}

}  // namespace ostrel::testing
