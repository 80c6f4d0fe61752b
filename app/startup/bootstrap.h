#pragma once

#include "channels/host_context.h"

namespace ostrel {

// The start-up sequence behind ostrel_app_main; returns at once for a
// secondary-window engine ("multi_window"). The services object it makes
// lives until the application quits (AppServices::current()).
int bootstrap(const OstrelHostContext* context);

}  // namespace ostrel
