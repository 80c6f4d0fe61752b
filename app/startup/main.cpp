/*
 * Exports the C entry point and returns bootstrap()'s status unchanged.
 */
#include "app/startup/bootstrap.h"
#include "channels/host_context.h"

extern "C" __attribute__((visibility("default"))) int ostrel_app_main(const OstrelHostContext* context) {
  return ostrel::bootstrap(context);
}
