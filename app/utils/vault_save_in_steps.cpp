#include "app/utils/vault_save_in_steps.h"

#include <QCoro/QCoroTimer>
#include <chrono>
#include <exception>

namespace ostrel {

namespace {
// A share of the text a turn: well under a frame on a slow machine.
constexpr std::chrono::milliseconds kShare{8};
}  // namespace

QCoro::Task<> awaitSavedInSteps(std::function<Vault*()> target, std::shared_ptr<const Vault::SaveOutcome> outcome) {
  while (!outcome->settled) {
    Vault* vault = target();
    // Closed meanwhile (closing finished the save), or another vault now
    // holds the place: nothing is left here to settle it.
    if (vault == nullptr || vault->continueSave(std::chrono::steady_clock::now() + kShare)) break;
    if (outcome->settled) break;
    // A timer, not a zero wait: while the writer's helpers finish the file
    // this thread must not spin on one core.
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
  }
  if (outcome->error) std::rethrow_exception(outcome->error);
}

}  // namespace ostrel
