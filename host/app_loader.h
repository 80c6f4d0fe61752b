#pragma once

#include <QString>

#include "channels/host_context.h"

namespace ostrel::host {

// dlopen()s libostrel_app.so (next to the program, else in ../lib/ostrel-vault)
// and returns its entry, or null with a reason in error.
OstrelAppMainFn loadApp(const QString& programDir, QString* error);

}  // namespace ostrel::host
