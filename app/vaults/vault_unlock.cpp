/*
 * Runs the on-screen part of unlocking a vault. unlockVault first lets the service try without
 * typing; only the outcome needsPassword leads on to the tip and the password dialog, whose OK
 * calls checkTyped. The service is given two callbacks, one asking the device owner and one
 * showing a waiting dialog while the key store is slow. The unlocking path holds its widget by
 * QPointer across the waits, since a window can go in the meantime, and shares the service and the
 * outcome with the dialog's callback.
 */
#include "app/vaults/vault_unlock.h"

#include <QCoro/QCoroSignal>
#include <QFutureWatcher>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/password_input_dialog.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/utils/device_owner_authentication.h"
#include "app/utils/secret_text.h"
#include "app/utils/worker_task.h"
#include "core/errors.h"
#include "core/vault/vault_device_unlock.h"

namespace ostrel {
namespace {

// What the dialog's error box says for a refused password; none accepts.
std::optional<QString> refusalText(const AppLocalizations& texts, const UnlockOutcome& outcome) {
  // No text means accepted, and checkTyped keeps the outcome only then. A status that a typed
  // password is not expected to give still gets a text, so it is not taken for an opened vault.
  switch (outcome.status) {
    case UnlockStatus::opened:
      return std::nullopt;
    case UnlockStatus::unreadable:
    case UnlockStatus::keyStoreUnavailable:
      return unlockNoticeText(texts, outcome);
    // As the lock screen says it.
    case UnlockStatus::wrongPassword:
      return texts.wrongPassword();
    case UnlockStatus::needsPassword:
    case UnlockStatus::cancelled:
      break;
  }
  return texts.passwordError();
}

// One OK of the password dialog; an opened vault is kept in `result`.
QCoro::Task<std::optional<QString>> checkTyped(std::shared_ptr<VaultUnlockService> unlock,
                                               std::shared_ptr<UnlockOutcome> result, QPointer<QWidget> context,
                                               QString typed) {
  // The UTF-8 copy is taken before the typed text is overwritten; the other way round, zeros would
  // be tried as the password.
  SecureBytes password = utf8Secret(typed);
  typed.fill(QChar(0));
  QCoro::Task<UnlockOutcome> trying = unlock->openWithPassword(std::move(password));
  UnlockOutcome outcome = co_await std::move(trying);
  const std::optional<QString> refusal = refusalText(appTextsOrEnglish(context.data()), outcome);
  // A refused outcome is dropped, so `result` keeps its starting value, cancelled, until a
  // password opens the vault.
  if (!refusal) *result = std::move(outcome);
  co_return refusal;
}

// The parameters live in this coroutine's frame, so the prompt can go on even if the OwnerCheck
// that started it is destroyed; the captures of a coroutine lambda would go with the lambda.
QCoro::Task<bool> askOwner(QPointer<QWidget> context, QString reason) {
  if (!context) co_return false;
  QCoro::Task<bool> asking = authenticateToOpenVault(context.data(), std::move(reason));
  co_return co_await std::move(asking);
}

// A quick answer shows nothing; past this the user is told what is awaited.
constexpr std::chrono::milliseconds kSayKeyStoreWaitAfter{1000};

// Says that the key store is awaited, with a Cancel, once the call has run
// a moment; it goes by itself when the call ends.
QCoro::Task<bool> waitForKeyStoreSayingSo(QPointer<QWidget> context, QFuture<void> call) {
  QFutureWatcher<void> watcher;
  watcher.setFuture(call);
  // An answer after 200 ms ends the wait early and returns true with no dialog; after 1000 ms the
  // wait gives up and the dialog follows. The awaited result is ignored, as the future itself is
  // asked next.
  if (!call.isFinished()) {
    QCoro::Task<std::optional<std::tuple<>>> early =
        qCoro(&watcher, &QFutureWatcherBase::finished, kSayKeyStoreWaitAfter);
    co_await std::move(early);
  }
  if (call.isFinished()) co_return true;
  // With no window or overlay to show a dialog in, the call is waited for to its end, without a
  // Cancel.
  if (!context || OverlayHost::of(context.data()) == nullptr) {
    co_await call;
    co_return true;
  }
  const AppLocalizations& texts = appTextsOrEnglish(context.data());
  auto* body = OstrelDialogStyle::bodyLabel(texts.homeGateWaitingForSecureStorage(), context.data());
  body->setObjectName("keyStoreWaitMessage");
  body->setAlignment(Qt::AlignHCenter);
  auto* cancel = styledButton(texts.cancel(), ostrelSoftFilledButtonStyle(), "keyStoreWaitCancel");
  OstrelAlertDialog::Params params;
  params.content = body;
  params.actions = {cancel};
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName("keyStoreWaitDialog");
  QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] {
    if (ModalLayer* layer = ModalLayer::of(dialog)) layer->close(false);
  });
  // The watcher reports through the event loop, so a call that ends between the check above and
  // this connection still closes the dialog.
  QObject::connect(&watcher, &QFutureWatcherBase::finished, dialog, [dialog] {
    if (ModalLayer* layer = ModalLayer::of(dialog)) layer->close(true);
  });
  // Esc is a Cancel too; a click beside it is not.
  QCoro::Task<std::optional<QVariant>> showing = ModalLayer::show(context.data(), dialog, dialog->modalOptions(false));
  const std::optional<QVariant> closed = co_await std::move(showing);
  // Cancel closes with false and the call's end with true; a dismissal without a value leaves
  // none. Both false and none tell the caller to stop waiting, while the call itself runs on.
  co_return closed && closed->toBool();
}

UnlockOutcome cancelled() {
  UnlockOutcome outcome;
  outcome.status = UnlockStatus::cancelled;
  return outcome;
}

}  // namespace

QString deviceUnlockReason(const QWidget* context, const QString& vaultName) {
  if (context == nullptr) return QStringLiteral("Authenticate to unlock vault");
  return appTextsOrEnglish(context).authenticateToOpenVault(vaultName);
}

QCoro::Task<bool> authenticateToOpenVault(QWidget* context, QString reason) {
  try {
    QCoro::Task<bool> prompt = DeviceOwnerAuthentication::authenticate(context, reason);
    co_return co_await std::move(prompt);
  } catch (const CancelledError&) {
    co_return false;
  }
}

namespace {

QCoro::Task<bool> enrollVaultDeviceAuthKeyCopy(QWidget* context, QString reason, std::shared_ptr<SecureBytes> key,
                                               std::string vaultId, std::filesystem::path folder,
                                               bool confirmWithDeviceAuth) {
  // Fetched before the first wait, so the context is not needed once the owner has answered.
  const SecureKeyStore store = AppServices::of(context).keyStore();
  if (!DeviceOwnerAuthentication::isDeviceSupported()) co_return false;
  if (confirmWithDeviceAuth) {
    auto authenticating = authenticateToOpenVault(context, reason);
    if (!co_await std::move(authenticating)) co_return false;
  }
  // The job holds copies and a shared key, so it does not depend on the caller's objects. Its true
  // is reached only if enrolment did not throw.
  auto job = [key, vaultId, folder, store] {
    enrollVaultDeviceAuthKey(vaultId, *key, folder, store);
    return true;
  };
  QCoro::Task<bool> task = runOnWorker(std::move(job));
  co_return co_await std::move(task);
}

}  // namespace

// Not a coroutine itself, so clone() runs before this returns, while the caller's reference is
// still valid.
QCoro::Task<bool> enrollVaultDeviceAuth(QWidget* context, QString reason, const SecureBytes& masterKey,
                                        std::string vaultId, std::filesystem::path folder, bool confirmWithDeviceAuth) {
  // The coroutine holds its own copy of the key: the caller's may go while it waits.
  return enrollVaultDeviceAuthKeyCopy(context, std::move(reason), std::make_shared<SecureBytes>(masterKey.clone()),
                                      std::move(vaultId), std::move(folder), confirmWithDeviceAuth);
}

std::shared_ptr<VaultUnlockService> vaultUnlockServiceFor(QWidget* context, VaultDescription vault) {
  AppServices& services = AppServices::of(context);
  QPointer<QWidget> guard(context);
  // The service may outlive the widget, so the wait captures a QPointer, which is checked when a
  // dialog is due.
  KeyStoreWait wait = [guard](QFuture<void> call) { return waitForKeyStoreSayingSo(guard, std::move(call)); };
  return std::make_shared<VaultUnlockService>(std::move(vault), services.keyStore(), services.preferences(),
                                              services.vaultContext(), std::move(wait));
}

OwnerCheck ownerCheckFor(QWidget* context, QString vaultName) {
  QPointer<QWidget> guard(context);
  return [guard, vaultName] { return askOwner(guard, deviceUnlockReason(guard.data(), vaultName)); };
}

QCoro::Task<UnlockOutcome> promptForVaultPassword(QWidget* context, std::shared_ptr<VaultUnlockService> unlock,
                                                  std::optional<QString> hint) {
  QPointer<QWidget> guard(context);
  if (!guard) co_return cancelled();
  auto result = std::make_shared<UnlockOutcome>(cancelled());
  PasswordInputOptions options;
  options.hintText = hint.value_or(QString());
  options.checkPassword = [unlock, result, guard](QString typed) {
    return checkTyped(unlock, result, guard, std::move(typed));
  };
  const QString name = QString::fromStdString(unlock->vault().name());
  QCoro::Task<std::optional<QString>> dialog =
      showPasswordInputDlg(guard.data(), appTextsOrEnglish(guard.data()).unlockVaultTitle(name), std::move(options));
  std::optional<QString> typed = co_await std::move(dialog);
  if (!typed) co_return cancelled();
  typed->fill(QChar(0));
  // An accepted OK comes after checkTyped has stored the opened outcome, which is moved out to the
  // caller.
  co_return std::move(*result);
}

QCoro::Task<UnlockOutcome> unlockVault(QWidget* context, VaultDescription vault) {
  if (vault.vaultId.empty()) co_return cancelled();
  QPointer<QWidget> guard(context);
  // One service serves both the silent try and the dialog, so a remembered password that was
  // refused is not derived again if the user types it.
  std::shared_ptr<VaultUnlockService> unlock = vaultUnlockServiceFor(context, vault);
  QCoro::Task<UnlockOutcome> silent =
      unlock->openSilently(ownerCheckFor(context, QString::fromStdString(vault.name())));
  UnlockOutcome outcome = co_await std::move(silent);
  // Opened, unreadable, key store unavailable and cancelled all end here, with no password asked.
  if (outcome.status != UnlockStatus::needsPassword) co_return outcome;
  if (!guard) co_return cancelled();

  QCoro::Task<std::optional<std::string>> reading = unlock->passwordTip();
  const std::optional<std::string> tip = co_await std::move(reading);
  // A missing tip can mean that there is none or that the user cancelled the wait; stoppedWaiting
  // tells the two apart, so a Cancel does not lead to the password dialog.
  if (!guard || unlock->stoppedWaiting()) co_return cancelled();
  std::optional<QString> hint;
  if (tip) hint = QString::fromStdString(*tip);
  QCoro::Task<UnlockOutcome> prompt = promptForVaultPassword(guard, unlock, hint);
  UnlockOutcome result = co_await std::move(prompt);
  if (!guard) co_return cancelled();
  co_return result;
}

QString unlockNoticeText(const AppLocalizations& texts, const UnlockOutcome& outcome) {
  // A wrong, needed or cancelled password gives an empty text here; the dialog has its own words
  // for these in refusalText.
  switch (outcome.status) {
    case UnlockStatus::opened:
      return outcome.passwordNotRemembered ? texts.vaultOpenPasswordNotRemembered() : QString();
    case UnlockStatus::unreadable:
      switch (outcome.cause) {
        case UnreadableCause::damaged:
          return texts.vaultFileDamaged();
        case UnreadableCause::folderMissing:
          return texts.vaultFolderMissing();
        case UnreadableCause::readFailed:
          return texts.vaultCouldNotBeRead();
      }
      return texts.vaultCouldNotBeRead();
    case UnlockStatus::keyStoreUnavailable:
      return texts.homeGateSecureStorageUnavailable();
    case UnlockStatus::needsPassword:
    case UnlockStatus::wrongPassword:
    case UnlockStatus::cancelled:
      break;
  }
  return {};
}

}  // namespace ostrel
