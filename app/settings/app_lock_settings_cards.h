#pragma once

#include <QWidget>

#include "app/settings/settings_screen.h"

namespace ostrel {

// The application password card: the change-password dialog and, where
// system authentication can be offered, the switch that lets it unlock.
QWidget* buildApplicationPasswordSettingsCard(QWidget* context, const SettingsTabContext& tab);
// The auto-lock card: the idle minutes after which the application locks.
QWidget* buildAutoLockSettingsCard(QWidget* context, const SettingsTabContext& tab);

}  // namespace ostrel
