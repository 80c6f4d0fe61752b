/*
 * Asks the user to confirm a print and answers with a bool. The dialog opens on a progress ring
 * while load() looks up whether an application password exists, then swaps the ring for either a
 * closing message or the password form. The device prompt and the password check share busy_, so
 * one cannot start while the other runs, and success in either closes the modal layer with true.
 * The dialog's coroutines hold a QPointer to it and test that after waiting, since the dialog may
 * be gone by then.
 */
#include "app/backups/recovery_card_confirm_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "app/app/app_services.h"
#include "app/app_lock/app_lock_service.h"
#include "app/backups/backup_widgets.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/secret_alert_dialog.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/navigation/pending_result.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/passphrase_derive_field_button.h"
#include "app/ui/widgets/password_field_icon_style.h"
#include "app/ui/widgets/password_qr_scan_field_button.h"
#include "app/ui/widgets/progress_ring.h"
#include "app/ui/widgets/virtual_keyboard_field_button.h"
#include "app/utils/secret_text.h"
#include "core/log.h"

namespace ostrel {
namespace {

class RecoveryCardConfirmDialog : public SecretAlertDialog {
 public:
  RecoveryCardConfirmDialog(Params params, QVBoxLayout* body, QWidget* actions)
      : SecretAlertDialog(std::move(params)), body_(body), actions_(actions) {
    // load() fills body_ and actions_, so both must be set before this call. A QCoro task starts
    // running at once, which is why the returned task can be dropped here.
    load();
  }

 private:
  const AppLocalizations& texts() const { return appTextsOrEnglish(this); }

  // The value becomes the result of the ModalLayer::show that confirmExistingRecoveryCardPrint
  // awaits. Outside a modal layer this does nothing.
  void closeWith(bool confirmed) {
    if (ModalLayer* layer = ModalLayer::of(this)) layer->close(confirmed);
  }

  QCoro::Task<> load() {
    QPointer<RecoveryCardConfirmDialog> self = this;
    AppServices& services = AppServices::of(this);
    bool hasPassword = false;
    try {
      QCoro::Task<bool> reading = services.appLock().hasPassword();
      hasPassword = co_await std::move(reading);
    } catch (const std::exception& e) {
      // Without an answer nothing can be confirmed: say so instead of loading on.
      log::warn("ui", std::string("the application password could not be looked up: ") + e.what());
      if (self) buildClosingOnly(texts().coreErrorSecureStorage(), "recoveryCardConfirmUnavailable");
      co_return;
    }
    if (!self) co_return;
    // Device confirmation needs both a stored application password and the setting. With the
    // setting on but no password this stays false, and build() offers only "Close".
    deviceAuth_ = hasPassword && services.settings().settings()->appLockLocalAuthEnabled;
    build(hasPassword);
    // The device prompt opens without a click, but only after build(): confirmWithLocalAuth calls
    // setError, which needs error_, and a refused prompt must leave the password form to fall back
    // on.
    if (deviceAuth_) confirmWithLocalAuth();
  }

  // Empties the body and the actions; the new action row.
  QHBoxLayout* resetContent() {
    // takeAt gives up the layout item but leaves its widget a child of the content, so the widget
    // and the item are disposed of separately.
    while (QLayoutItem* item = body_->takeAt(0)) {
      if (QWidget* old = item->widget()) old->deleteLater();
      delete item;
    }
    // The loading phase's "Cancel" goes with its row.
    if (QLayout* old = actions_->layout()) {
      while (QLayoutItem* item = old->takeAt(0)) {
        if (QWidget* button = item->widget()) {
          // deleteLater waits for the event loop; hiding the button now keeps it from showing
          // beside the new row until then.
          button->hide();
          button->deleteLater();
        }
        delete item;
      }
      // setLayout does not replace an existing layout, so the old one has to be deleted before the
      // new row is installed.
      delete old;
    }
    auto* actionRow = new QHBoxLayout();
    actions_->setLayout(actionRow);
    actionRow->setContentsMargins(0, 0, 0, 0);
    return actionRow;
  }

  // A message and "Close", which prints nothing.
  void buildClosingOnly(const QString& message, const char* objectName) {
    QHBoxLayout* actionRow = resetContent();
    QLabel* text = OstrelDialogStyle::bodyLabel(message, this);
    text->setObjectName(objectName);
    text->setWordWrap(true);
    body_->addWidget(text);
    auto* close = styledButton(texts().close(), ostrelSoftFilledButtonStyle(), "ostrelDialogCancel");
    connect(close, &QPushButton::clicked, this, [this] { cancel(); });
    actionRow->addWidget(close);
  }

  // Runs once load() has its answer. The field, the error label and the OK and Cancel members are
  // made only on the path with a password, so code that can run earlier has to allow for null.
  void build(bool hasPassword) {
    if (!hasPassword) {
      buildClosingOnly(texts().backupSetAppPasswordFirst(), "recoveryCardConfirmNoAppPassword");
      return;
    }
    QHBoxLayout* actionRow = resetContent();
    QLabel* text = OstrelDialogStyle::bodyLabel(texts().backupConfirmWithDeviceOrPassword(), this);
    text->setWordWrap(true);
    body_->addWidget(text);
    if (deviceAuth_) {
      body_->addSpacing(16);
      deviceButton_ = styledButton(texts().backupConfirmWithDevice(), ostrelPrimaryButtonStyle(), "recoveryCardDevice");
      connect(deviceButton_, &QPushButton::clicked, this, [this] { confirmWithLocalAuth(); });
      body_->addWidget(deviceButton_);
      body_->addSpacing(16);
      auto* orRow = new QHBoxLayout();
      const auto line = [] {
        auto* l = new QFrame();
        l->setFixedHeight(1);
        l->setStyleSheet(QStringLiteral("background: %1;").arg(style::qss(style::kHairline)));
        return l;
      };
      orRow->addWidget(line(), 1);
      auto* orText = new QLabel(texts().backupOr());
      style::applyText(orText, style::font(12, 600, 0.6), style::withOpacity(style::kTitleInk, 0.5));
      orRow->addSpacing(12);
      orRow->addWidget(orText);
      orRow->addSpacing(12);
      orRow->addWidget(line(), 1);
      body_->addLayout(orRow);
    }
    body_->addSpacing(16);
    field_ = new OstrelTextField(
        {.labelText = texts().backupApplicationPassword(), .hintText = texts().backupApplicationPassword()});
    field_->setObjectName("recoveryCardAppPassword");
    QLineEdit* edit = field_->edit();
    edit->setEchoMode(QLineEdit::Password);
    prefix_ = PasswordFieldIconStyle::prefix(this, false,
                                             [this] {
                                               wipeField(field_->edit());
                                               refresh();
                                             },
                                             {.obscured = true, .onToggleVisibility = [this] {
                                                // Only the flag flips here; refresh() then sets the
                                                // echo mode and the icon from it, so the two cannot
                                                // disagree.
                                                shown_ = !shown_;
                                                refresh();
                                              }});
    field_->setPrefix(prefix_);
    // Submitting from the on-screen keyboard takes the same path as Return and OK, including its
    // busy_ check.
    auto* keyboard = new VirtualKeyboardFieldButton(
        edit, {.enabled = true, .onChanged = [this] { refresh(); }, .onSubmit = [this] { confirmWithPassword(); }});
    field_->setSuffix(PasswordFieldIconStyle::suffixRow(
        {new PassphraseDeriveFieldButton(edit, true, [this] { refresh(); }),
         new PasswordQrScanFieldButton(edit, true, [this] { refresh(); }), keyboard}));
    addSecretField(edit, keyboard);
    connect(edit, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(edit, &QLineEdit::returnPressed, this, [this] { confirmWithPassword(); });
    body_->addWidget(field_);
    error_ = new QLabel();
    error_->setObjectName("recoveryCardConfirmError");
    style::applyText(error_, style::font(13), QColor::fromRgba(style::kErrorRed));
    error_->hide();
    body_->addWidget(error_);
    cancel_ = styledButton(texts().cancel(), ostrelSoftFilledButtonStyle(), "ostrelDialogCancel");
    ok_ = styledButton(texts().ok(), ostrelPrimaryButtonStyle(), "ostrelDialogConfirm");
    connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });
    connect(ok_, &QPushButton::clicked, this, [this] { confirmWithPassword(); });
    actionRow->addWidget(OstrelDialogStyle::actionRow(ok_, cancel_));
    // With device confirmation on, the prompt opens right after this, so the field takes the focus
    // only when the password is the sole way.
    if (!deviceAuth_) edit->setFocus(Qt::PopupFocusReason);
    refresh();
  }

  // Sets the controls from shown_, busy_ and the field's text, so it has to follow a change to any
  // of these. It returns early while the form does not exist, and deviceButton_ is tested on its
  // own because a form without device confirmation has none.
  void refresh() {
    if (!field_) return;
    field_->edit()->setEchoMode(shown_ ? QLineEdit::Normal : QLineEdit::Password);
    prefix_->setObscured(!shown_);
    prefix_->setShowClear(!field_->edit()->text().isEmpty());
    field_->setEnabled(!busy_);
    ok_->setEnabled(!busy_);
    cancel_->setEnabled(!busy_);
    if (deviceButton_) deviceButton_->setEnabled(!busy_);
  }

  // Empty text hides the label, which is how a new attempt clears the previous error. build() must
  // have made the label first.
  void setError(const QString& text) {
    error_->setText(text);
    error_->setVisible(!text.isEmpty());
  }

  // Reached from load() and from the device button. The busy_ check stops a second prompt, and
  // also a prompt during a password check.
  QCoro::Task<> confirmWithLocalAuth() {
    if (busy_ || !deviceAuth_) co_return;
    QPointer<RecoveryCardConfirmDialog> self = this;
    busy_ = true;
    setError({});
    refresh();
    bool confirmed = false;
    try {
      QCoro::Task<bool> asking =
          AppServices::of(this).appLock().unlockWithLocalAuth(texts().backupConfirmPrintingReason());
      confirmed = co_await std::move(asking);
    } catch (const std::exception&) {
      // A refused or failed prompt shows nothing: the password stays available.
    }
    // The dialog may have been closed or its secrets wiped during the prompt. self is tested first
    // because wiped() is a call on the dialog itself; in either case a late confirmation is
    // dropped.
    if (!self || wiped()) co_return;
    if (confirmed) {
      closeWith(true);
      co_return;
    }
    // The prompt did not confirm: releasing busy_ makes the password field and the device button
    // usable again.
    busy_ = false;
    refresh();
  }

  QCoro::Task<> confirmWithPassword() {
    if (busy_ || !field_) co_return;
    QPointer<RecoveryCardConfirmDialog> self = this;
    // The application password is stored, and opens the lock screen, exactly
    // as typed, blanks included; blanks typed around one without them are
    // forgiven here as well.
    const QString typed = field_->edit()->text();
    const QString trimmed = typed.trimmed();
    // Emptiness is judged on the trimmed text, so three blanks are refused here without a check by
    // the lock service.
    if (trimmed.isEmpty()) {
      setError(texts().backupPasswordsShouldNotBeEmpty());
      co_return;
    }
    busy_ = true;
    setError({});
    refresh();
    bool valid = false;
    try {
      AppLockService& appLock = AppServices::of(this).appLock();
      QCoro::Task<bool> checking = appLock.validatePassword(typed);
      valid = co_await std::move(checking);
      // The exact text goes first, the trimmed one only if that fails and differs. Typing " abc "
      // tries " abc ", then "abc"; typing "abc" is checked once. Blanks are never added, so a
      // stored "abc " is not matched by "abc". This second check uses only locals, so it may run
      // even if the dialog has gone meanwhile.
      if (!valid && trimmed != typed) {
        QCoro::Task<bool> checkingTrimmed = appLock.validatePassword(trimmed);
        valid = co_await std::move(checkingTrimmed);
      }
    } catch (...) {
      // If the check throws, the controls are released before the exception goes on. Otherwise
      // busy_ would stay true, leaving OK and Cancel disabled.
      if (self) {
        busy_ = false;
        refresh();
      }
      throw;
    }
    if (!self || wiped()) co_return;
    if (valid) {
      closeWith(true);
      co_return;
    }
    busy_ = false;
    setError(texts().backupWrongPassword());
    refresh();
  }

  // The layer is closed only after the lock service has finished cancelling local authentication.
  // The dialog can disappear during that wait, hence the test of self. "Close" on the message-only
  // view comes through here as well, so it also answers false.
  QCoro::Task<> cancel() {
    QPointer<RecoveryCardConfirmDialog> self = this;
    co_await AppServices::of(this).appLock().cancelLocalAuth();
    if (self) closeWith(false);
  }

  // Handed in by confirmExistingRecoveryCardPrint as part of the dialog's content. Their contents
  // are replaced after loading, but the two objects stay.
  QVBoxLayout* body_;
  QWidget* actions_;
  // These controls are null until build() makes the form, and deviceButton_ stays null when
  // deviceAuth_ is false.
  OstrelTextField* field_ = nullptr;
  PasswordFieldPrefix* prefix_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* deviceButton_ = nullptr;
  bool deviceAuth_ = false;
  // True from the start of a device prompt or password check until it fails; after a success it
  // stays true while the dialog closes.
  bool busy_ = false;
  bool shown_ = false;
};

}  // namespace

QCoro::Task<bool> confirmExistingRecoveryCardPrint(QWidget* context) {
  // Without an overlay host the dialog cannot be shown, and the answer is the same as a refusal.
  if (OverlayHost::of(context) == nullptr) co_return false;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  auto* content = new QWidget();
  content->setFixedWidth(460);
  QVBoxLayout* body = backupColumn(content);
  body->addSpacing(24);
  body->addWidget(new ProgressRing(22, QColor::fromRgba(style::kAccent), 2.5), 0, Qt::AlignHCenter);
  body->addSpacing(24);
  auto* actions = new QWidget();
  auto* loadingRow = new QHBoxLayout(actions);
  loadingRow->setContentsMargins(0, 0, 0, 0);
  auto* cancel = styledButton(texts.cancel(), ostrelSoftFilledButtonStyle(), "ostrelDialogCancel");
  loadingRow->addWidget(cancel);

  auto* titleRow = new QWidget();
  auto* titleLayout = new QHBoxLayout(titleRow);
  titleLayout->setContentsMargins(0, 0, 0, 0);
  titleLayout->setSpacing(12);
  titleLayout->addWidget(OstrelDialogStyle::titleIcon(QStringLiteral("verified_user")));
  titleLayout->addWidget(OstrelDialogStyle::titleLabel(texts.backupConfirmToPrint(), context), 1);

  OstrelAlertDialog::Params params;
  params.title = titleRow;
  params.content = content;
  params.actions = {actions};
  params.scrollable = true;
  auto* dialog = new RecoveryCardConfirmDialog(std::move(params), body, actions);
  dialog->setObjectName("recoveryCardConfirmDialog");
  // Serves the loading phase only, as resetContent() removes this button. No device prompt can be
  // open that early, so it closes the layer directly instead of going through cancel().
  QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] {
    if (ModalLayer* layer = ModalLayer::of(dialog)) layer->close(false);
  });
  const std::optional<QVariant> result = co_await ModalLayer::show(context, dialog, dialog->modalOptions(false));
  // A dialog dismissed without a value counts as not confirmed.
  co_return resultAs<bool>(result).value_or(false);
}

}  // namespace ostrel
