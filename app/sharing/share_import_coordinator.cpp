/*
 * Carries a share file's path from the host, or from a direct call, to the screen that opens it.
 * Arrivals, an unlock and outside calls all lead to scheduleFlush, which posts one flush; flush
 * keeps the path while the app is locked and otherwise passes it to pushImport, which tries again
 * until a navigator exists. pending_ and flushScheduled_ are the state these steps share.
 */
#include "app/sharing/share_import_coordinator.h"

#include <QPointer>
#include <QTimer>
#include <utility>

#include "app/sharing/received_share_screen.h"
#include "app/ui/navigation/navigator.h"
#include "app/utils/observable.h"
#include "channels/method_channel.h"
#include "core/log.h"

namespace ostrel {

namespace {
// A delivery waiting for the root navigator looks again after about a frame.
constexpr int kRetryMs = 16;
}  // namespace

ShareImportCoordinator::ShareImportCoordinator(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
  if (!deps_.openScreen) {
    deps_.openScreen = [](Navigator* navigator, const QString& path) { showReceivedShareScreen(navigator, path); };
  }
}

void ShareImportCoordinator::init(channels::BinaryMessenger* messenger) {
  if (initialised_) return;
  initialised_ = true;
  if (deps_.isLocked) {
    connect(deps_.isLocked, &ObservableBase::changed, this, [this] {
      if (!isLocked()) scheduleFlush();
    });
  }
  if (messenger == nullptr) return;
  const channels::MethodChannel channel(*messenger, QString::fromLatin1(kShareImportChannel));
  // The handlers belong to the channel and may run after this object is gone, so they hold a
  // guarded pointer; the call is answered even then.
  QPointer<ShareImportCoordinator> self(this);
  channel.setMethodCallHandler([self](const channels::MethodCall& call, channels::MethodResult result) {
    if (self && call.method == QLatin1String("importPath") && call.arguments.typeId() == QMetaType::QString)
      self->handleIncomingPath(call.arguments.toString());
    result.success();
  });
  channel.invokeMethod(QStringLiteral("getInitialImportPath"), {}, [self](const channels::MethodResponse& response) {
    if (self && response.isSuccess() && response.value.typeId() == QMetaType::QString)
      self->handleIncomingPath(response.value.toString());
  });
}

bool ShareImportCoordinator::isLocked() const { return deps_.isLocked != nullptr && deps_.isLocked->value(); }

void ShareImportCoordinator::handleIncomingPath(const QString& path) {
  if (path.isEmpty()) return;
  received_ = true;
  pending_ = path;
  // A path names a file, never its contents: safe to log.
  log::info("share", "a share file reached the program: " + path.toStdString());
  // Listeners hear of the path even while the app is locked, and pendingPath() already returns it.
  emit pathReceived(path);
  if (!isLocked()) scheduleFlush();
}

void ShareImportCoordinator::scheduleFlush() {
  if (flushScheduled_) return;
  flushScheduled_ = true;
  QTimer::singleShot(0, this, [this] { flush(); });
}

void ShareImportCoordinator::flush() {
  // Cleared first, so that an unlock after the early return below can post a new flush.
  flushScheduled_ = false;
  if (pending_.isEmpty() || isLocked()) return;  // the unlock schedules the next delivery
  // Emptied before the screen opens, so a path arriving meanwhile is kept for its own delivery.
  pushImport(std::exchange(pending_, {}));
}

void ShareImportCoordinator::pushImport(const QString& path) {
  Navigator* navigator = deps_.rootNavigator ? deps_.rootNavigator() : nullptr;
  if (navigator == nullptr) {
    pending_ = path;
    // The flag stays set during the wait, so new arrivals start no second timer. If A waits here
    // and B arrives, the next flush opens B alone.
    flushScheduled_ = true;
    QTimer::singleShot(kRetryMs, this, [this] { flush(); });
    return;
  }
  deps_.openScreen(navigator, path);
}

}  // namespace ostrel

#include "moc_share_import_coordinator.cpp"
