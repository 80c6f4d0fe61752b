#pragma once

// Reopening, once per run after the app is unlocked, the vaults that were
// open at the end of the last session, under a progress dialog.

#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>

class QWidget;

namespace ostrel {

struct StartupReopenOptions {
  // Whether a share file reached the program in this run; it takes precedence
  // over the reopen. None: no share file.
  std::function<bool()> shareFileReceived;
  // How long each state stays in view before the next step.
  std::chrono::milliseconds dwell{120};
};

// Does nothing while the app is locked (a later call may run it); otherwise
// runs at most once per services object: when the settings ask for it, no
// vault is open and no share file came, each vault of the last session still
// on disk is opened, in the stored order, with its remembered password, else
// its device-unlock key after the owner authenticated, else a password typed
// earlier in this reopen, else after a prompt that may be cancelled to skip
// it. The dialog's Cancel skips the rest. A vault that cannot be read, or
// whose secrets the key store cannot give, is skipped; the first such cause
// is told in a toast once the dialog is gone.
QCoro::Task<> runStartupAutoOpenVaults(QWidget* context, StartupReopenOptions options = {});

}  // namespace ostrel
