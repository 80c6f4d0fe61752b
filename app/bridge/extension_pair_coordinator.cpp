/*
 * Turns a pairing request into a yes or no. With an opener bound, requestUserDecision awaits it
 * directly; otherwise the request is queued and its caller sleeps on the answered signal until its
 * own Pending holds an answer. bindShowPairDialog empties the queue into answerQueued, which runs
 * the opener and writes that answer.
 */
#include "app/bridge/extension_pair_coordinator.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QScopeGuard>
#include <exception>

namespace ostrel {

ExtensionPairCoordinator::~ExtensionPairCoordinator() {
  for (const std::shared_ptr<Pending>& pending : queue_) pending->answer = false;
  emit answered();
}

QCoro::Task<bool> ExtensionPairCoordinator::requestUserDecision(ExtensionPairRequest request) {
  ++asking_;
  QPointer<ExtensionPairCoordinator> self(this);
  const auto done = qScopeGuard([self] {
    if (self) --self->asking_;
  });
  if (opener_) {
    // The local copy keeps the callable and its captures alive while the call is suspended, even
    // if another opener is bound meanwhile.
    Opener opener = opener_;
    QCoro::Task<bool> asking = opener(std::move(request));
    co_return co_await std::move(asking);
  }
  auto pending = std::make_shared<Pending>(Pending{std::move(request), std::nullopt});
  queue_.push_back(pending);
  while (!pending->answer && self) co_await qCoro(this, &ExtensionPairCoordinator::answered);
  co_return pending->answer.value_or(false);
}

void ExtensionPairCoordinator::bindShowPairDialog(Opener opener) {
  opener_ = std::move(opener);
  std::deque<std::shared_ptr<Pending>> queued;
  queued.swap(queue_);
  for (std::shared_ptr<Pending>& pending : queued) answerQueued(std::move(pending));
}

QCoro::Task<> ExtensionPairCoordinator::answerQueued(std::shared_ptr<Pending> pending) {
  QPointer<ExtensionPairCoordinator> self(this);
  bool accepted = false;
  try {
    Opener opener = opener_;
    QCoro::Task<bool> asking = opener(pending->request);
    accepted = co_await std::move(asking);
  } catch (const std::exception&) {
    accepted = false;
  }
  // Stored before the signal, since answered carries no value and a woken waiter looks only at its
  // own entry.
  pending->answer = accepted;
  if (self) emit answered();
}

}  // namespace ostrel

#include "moc_extension_pair_coordinator.cpp"
