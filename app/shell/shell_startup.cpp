/*
 * Forwards two start-up steps to the code that does them, so callers need neither the
 * coordinator's nor the wizard's header.
 */
#include "app/shell/shell_startup.h"

#include "app/app/app_services.h"
#include "app/signaling/sync_incoming_request_coordinator.h"
#include "app/vaults/get_started_wizard.h"

namespace ostrel {

void notifyUiReadyForInvites(AppServices& services) { services.syncIncomingRequests().notifyUiReadyForInvites(); }

QCoro::Task<> maybePresentGetStartedWizard(QWidget* context) { co_await maybeOpenGetStartedWizard(context); }

}  // namespace ostrel
