// The prompt half of DeviceOwnerAuthentication, kept with the dialogs it shows.
#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <thread>

#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/password_input_dialog.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/utils/device_owner_authentication.h"
#include "app/utils/worker_pool.h"
#include "core/crypto/secure_bytes.h"

namespace ostrel {
namespace {

std::chrono::milliseconds& failureDelay() {
  static std::chrono::milliseconds delay{1500};
  return delay;
}

// The prompt authenticate() has open, for cancel().
QPointer<ModalLayer>& openPrompt() {
  static QPointer<ModalLayer> layer;
  return layer;
}

// A prompt asked for from the window itself (the app lock asks from the root)
// opens from the lock screen while one shows, so it stacks above it; a screen
// that asks keeps its own place.
QWidget* promptAnchor(QWidget* context) {
  OverlayHost* host = OverlayHost::of(context);
  if (host == nullptr || host->layerOf(context).has_value()) return context;
  QWidget* lock = host->topEntry(OverlayLayer::LockScreen);
  return lock != nullptr ? lock : context;
}

QFuture<bool> checkInBackground(std::shared_ptr<platform::LocalAuthentication> facility, const QString& userName,
                                const QString& password) {
  QByteArray user = userName.toUtf8();
  QByteArray secret = password.toUtf8();
  const std::chrono::milliseconds delay = failureDelay();
  return QtConcurrent::run(&appWorkers(), [facility = std::move(facility), user, secret, delay]() mutable {
    const bool ok = facility->checkOwnerPassword(std::string_view(user.constData(), std::size_t(user.size())),
                                                 std::string_view(secret.constData(), std::size_t(secret.size())));
    secureWipe(secret.data(), std::size_t(secret.size()));
    if (!ok) std::this_thread::sleep_for(delay);
    return ok;
  });
}

// The prompt's check of one typed password; true also notes it in accepted.
QCoro::Task<bool> confirmOwnerPassword(std::shared_ptr<platform::LocalAuthentication> facility, QString userName,
                                       std::shared_ptr<bool> accepted, QString password) {
  const bool ok = co_await checkInBackground(facility, userName, password);
  *accepted = ok;
  co_return ok;
}

}  // namespace

void DeviceOwnerAuthentication::setFailureDelayForTesting(std::chrono::milliseconds delay) { failureDelay() = delay; }

QCoro::Task<bool> DeviceOwnerAuthentication::authenticate(QWidget* context, QString reason, QString userName) {
  if (context == nullptr || !isDeviceSupported()) co_return false;
  context = promptAnchor(context);
  // A new prompt replaces one still open.
  cancel();
  const AppLocalizations& texts = appTextsOrEnglish(context);
  const QString title = reason.trimmed().isEmpty() ? texts.unlockAppReason() : reason;
  const std::shared_ptr<platform::LocalAuthentication> facility = shared();
  auto accepted = std::make_shared<bool>(false);
  PasswordInputOptions options;
  options.hintText = texts.deviceOwnerPasswordHint();
  options.scanQr = false;
  options.confirmPassword = [facility, userName, accepted](QString password) {
    return confirmOwnerPassword(facility, userName, accepted, std::move(password));
  };
  const OverlayLayer layer = ModalLayer::overlayLayerFor(context);
  QCoro::Task<std::optional<QString>> prompt = showPasswordInputDlg(context, title, std::move(options));
  // The prompt is built before the call returns: it is the top entry of its layer now.
  if (OverlayHost* host = OverlayHost::of(context)) openPrompt() = qobject_cast<ModalLayer*>(host->topEntry(layer));
  std::optional<QString> typed = co_await std::move(prompt);
  if (typed) typed->fill(QChar(0));
  co_return typed.has_value() && *accepted;
}

void DeviceOwnerAuthentication::cancel() {
  if (QPointer<ModalLayer> layer = openPrompt(); layer && !layer->isClosing()) layer->close(std::nullopt);
  openPrompt() = nullptr;
}

}  // namespace ostrel
