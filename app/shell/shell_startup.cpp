#include "app/shell/shell_startup.h"

namespace ostrel {

QCoro::Task<> runStartupAutoOpenVaults(QWidget*) { co_return; }

void notifyUiReadyForInvites(AppServices&) {}

QCoro::Task<> maybePresentGetStartedWizard(QWidget*) { co_return; }

}  // namespace ostrel
