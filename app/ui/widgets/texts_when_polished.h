#pragma once

#include <functional>

class QWidget;

namespace ostrel {

class AppLocalizations;

// Gives a widget its texts now and again when it is polished or shown, or
// the language changes: a control built before its screen joins a window
// then still speaks the window's language.
void applyTextsWhenPolished(QWidget* widget, std::function<void(const AppLocalizations&)> apply);

}  // namespace ostrel
