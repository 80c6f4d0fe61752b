#pragma once

#include <QLabel>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace ostrel::testing {

// Where a text says the controls it names stand, from the text itself.
enum class NamedPlace { anywhere, above, below };

// The label of `window` that shows `text` now, or none.
inline QLabel* labelShowing(QWidget* window, const QString& text) {
  for (QLabel* label : window->findChildren<QLabel*>())
    if (label->isVisibleTo(window) && label->text() == text) return label;
  return nullptr;
}
inline bool showsText(QWidget* window, const QString& text) { return labelShowing(window, text) != nullptr; }

// The controls a shown `text` names that `window` does not offer: none shown
// under that name, only greyed ones, or none where the text says they stand.
// Empty when the text is not shown or every control it names is there to use.
inline QStringList choicesPromisedButMissing(QWidget* window, const QString& text, const QStringList& names,
                                             NamedPlace place = NamedPlace::anywhere) {
  QLabel* label = labelShowing(window, text);
  if (label == nullptr) return {};
  const QRect said(label->mapTo(window, QPoint(0, 0)), label->size());
  const auto placed = [&](QWidget* control) {
    const QRect at(control->mapTo(window, QPoint(0, 0)), control->size());
    if (place == NamedPlace::above) return at.bottom() <= said.top();
    if (place == NamedPlace::below) return at.top() >= said.bottom();
    return true;
  };
  QStringList missing;
  for (const QString& name : names) {
    bool offered = false;
    for (QWidget* control : window->findChildren<QWidget*>(name))
      offered = offered || (control->isVisibleTo(window) && control->isEnabled() && placed(control));
    if (!offered) missing << name;
  }
  return missing;
}

}  // namespace ostrel::testing
