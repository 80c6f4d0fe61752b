#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/signaling/sync_incoming_request_coordinator.h"

namespace ostrel {

// The invitation dialog of an incoming sync request, on the root widget: the
// requester's name in the title, Decline and Accept, no body; a click outside
// or Esc does not close it.
class RootSyncInviteDialogs : public SyncInviteDialogs {
 public:
  explicit RootSyncInviteDialogs(std::function<QWidget*()> root) : root_(std::move(root)) {}

  bool canShow() const override;
  QCoro::Task<std::optional<bool>> show(QString displayName) override;
  bool isShowing() const override;
  void close() override;

 private:
  std::function<QWidget*()> root_;
  QPointer<QWidget> dialog_;
};

}  // namespace ostrel
