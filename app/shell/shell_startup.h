#pragma once

// What the shell runs once the app is first unlocked.

#include <QCoro/QCoroTask>

class QWidget;

namespace ostrel {

class AppServices;

// The incoming-sync coordinator may now show a request queued during start-up.
void notifyUiReadyForInvites(AppServices& services);
// Opens the get-started wizard once per process when no vault exists on disk.
QCoro::Task<> maybePresentGetStartedWizard(QWidget* context);

}  // namespace ostrel
