/*
 * Records at construction which widget inside a scope has the keyboard focus, and at destruction
 * gives the focus back to it or to a widget that matches it by class and named ancestors. The
 * recorded place is copied into a zero-delay timer, so the same settling runs again after the
 * keeper itself is gone. If the focus was outside the scope at the start, neither pass runs.
 */
#include "app/ui/widgets/focus_keeper.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

namespace ostrel {
namespace {

// Goes from the widget up to the scope, which is left out, and skips unnamed widgets: a field
// "name" in an unnamed box inside "card" gives {"name", "card"}. Layout wrappers without a name
// can therefore change without breaking the match.
QStringList namedPlaces(const QWidget* widget, const QWidget* scope) {
  QStringList names;
  for (const QWidget* w = widget; w != nullptr && w != scope; w = w->parentWidget())
    if (!w->objectName().isEmpty()) names << w->objectName();
  return names;
}

bool takesTyping(const QWidget* widget) {
  if (const auto* line = qobject_cast<const QLineEdit*>(widget)) return !line->isReadOnly();
  if (const auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return !plain->isReadOnly();
  return qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
}

}  // namespace

FocusKeeper::FocusKeeper(QWidget* scope) {
  place_.scope = scope;
  QWidget* focused = QApplication::focusWidget();
  place_.held = scope != nullptr && focused != nullptr && (focused == scope || scope->isAncestorOf(focused));
  if (!place_.held) return;
  place_.focused = focused;
  place_.className = QString::fromLatin1(focused->metaObject()->className());
  place_.names = namedPlaces(focused, scope);
}

FocusKeeper::~FocusKeeper() {
  if (!place_.held || !place_.scope) return;
  // Settles at once, so keys typed before the event loop turns already go to the right widget.
  settle(place_);
  // A widget deleted later gives its focus away only then.
  QTimer::singleShot(0, place_.scope, [place = place_] { settle(place); });
}

void FocusKeeper::settle(const Place& place) {
  if (!place.scope) return;
  // Makes the second pass do nothing when the first one succeeded.
  if (place.focused && place.focused->isVisible() && place.focused->hasFocus()) return;
  QWidget* now = QApplication::focusWidget();
  // The user (or a dialog) put the keyboard somewhere else meanwhile.
  if (now != nullptr && now != place.focused && !place.scope->isAncestorOf(now)) return;
  if (place.focused && place.focused->isVisible()) {
    place.focused->setFocus(Qt::OtherFocusReason);
    return;
  }
  // The first match wins, so widgets of equal class and names are told apart only by their order
  // among the children.
  for (QWidget* candidate : place.scope->findChildren<QWidget*>()) {
    if (QString::fromLatin1(candidate->metaObject()->className()) != place.className) continue;
    if (!candidate->isVisible() || candidate->focusPolicy() == Qt::NoFocus) continue;
    if (namedPlaces(candidate, place.scope) != place.names) continue;
    candidate->setFocus(Qt::OtherFocusReason);
    return;
  }
  // No successor: a field the user did not pick never takes the keys.
  if (now != nullptr && place.scope->isAncestorOf(now) && takesTyping(now)) now->clearFocus();
}

}  // namespace ostrel
