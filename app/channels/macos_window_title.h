#pragma once

#include <QCoro/QCoroTask>

#include "channels/binary_messenger.h"

namespace ostrel {

inline constexpr const char* kWindowTitle = "Ostrel Vault";

// Asks the host to title the main window "Ostrel Vault"; failures are absorbed.
QCoro::Task<> applyMacosWindowTitle(channels::BinaryMessenger& messenger);

}  // namespace ostrel
