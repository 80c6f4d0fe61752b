#pragma once

// TEMPORARY: bare stand-ins for the lock screen and the application setup
// wizard, used by the root until those screens are built. Delete this file
// when they land.

#include <QWidget>
#include <functional>

namespace ostrel {

// A password field that unlocks the app.
QWidget* makeTemporaryLockScreen();
// Two password fields that store the application password, then call onComplete.
QWidget* makeTemporarySetupWizard(std::function<void()> onComplete);

}  // namespace ostrel
