#pragma once

// Drives a vault's save in steps (Vault::SaveInSteps) on the UI thread: a
// share of the text each turn of the event loop, so the window keeps drawing
// while a large vault is written, then waits for the file to be in place.

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>

#include "core/vault/vault.h"

namespace ostrel {

// Finds the vault again at each turn; none when it closed (closing finishes
// the save). Ends once the outcome settled, raising what the save failed
// with (the vault then holds what its file holds).
QCoro::Task<> awaitSavedInSteps(std::function<Vault*()> target, std::shared_ptr<const Vault::SaveOutcome> outcome);

}  // namespace ostrel
