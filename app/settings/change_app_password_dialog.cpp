/*
 * Asks for the current application password and twice for a new one, and has the lock service
 * store the change. showChangeAppPasswordDialog() builds the fields and buttons, hands them to the
 * dialog class and waits for the modal layer to close. Inside, input and button events lead to
 * refresh(), which brings the widgets in line with shown_ and busy_, or to submit(), which checks
 * the input and calls the service. The layer closes with true after a successful store; other
 * outcomes count as false for the caller.
 */
#include "app/settings/change_app_password_dialog.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <array>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/secret_alert_dialog.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/passphrase_derive_field_button.h"
#include "app/ui/widgets/password_field_icon_style.h"
#include "app/ui/widgets/password_qr_scan_field_button.h"
#include "app/ui/widgets/virtual_keyboard_field_button.h"
#include "app/utils/secret_text.h"
#include "core/log.h"

namespace ostrel {
namespace {

// The values serve as indexes into fields_, prefixes_ and shown_, and into the labels and names of
// the builder function. Changing their order means changing those lists too.
enum class AppPasswordField { current, fresh, confirmation };
constexpr int at(AppPasswordField field) { return static_cast<int>(field); }

class ChangeAppPasswordDialog : public SecretAlertDialog {
 public:
  ChangeAppPasswordDialog(const QWidget* context, Params params, std::array<OstrelTextField*, 3> fields, QLabel* error,
                          QPushButton* cancel, QPushButton* save)
      : SecretAlertDialog(std::move(params)), fields_(fields), error_(error), cancel_(cancel), save_(save) {
    for (int i = 0; i < 3; ++i) {
      QLineEdit* edit = fields_[i]->edit();
      // The prefix starts obscured to match shown_, which starts as false. Its two buttons change
      // the text or the flag and leave the redrawing to refresh().
      prefixes_[i] = PasswordFieldIconStyle::prefix(context, false,
                                                    [this, i] {
                                                      wipeField(fields_[i]->edit());
                                                      refresh();
                                                    },
                                                    {.obscured = true, .onToggleVisibility = [this, i] {
                                                       shown_[i] = !shown_[i];
                                                       refresh();
                                                     }});
      fields_[i]->setPrefix(prefixes_[i]);
      QList<QWidget*> suffix;
      suffix << new PassphraseDeriveFieldButton(edit, true, [this] { refresh(); });
      if (i == at(AppPasswordField::current))
        suffix << new PasswordQrScanFieldButton(edit, true, [this] { refresh(); });
      auto* keyboard = new VirtualKeyboardFieldButton(edit, {.enabled = true,
                                                             .onChanged =
                                                                 [this] {
                                                                   setError({});
                                                                   refresh();
                                                                 },
                                                             .onSubmit = [this] { submit(); }});
      suffix << keyboard;
      addSecretField(edit, keyboard);
      fields_[i]->setSuffix(PasswordFieldIconStyle::suffixRow(suffix));
      // Qt sends textEdited when the user types and textChanged also when code sets the text. So
      // typing clears an old error, while the clear button and the echo mode are kept right for
      // both. The virtual keyboard clears the error in its own callback.
      connect(edit, &QLineEdit::textEdited, this, [this] { setError({}); });
      connect(edit, &QLineEdit::textChanged, this, [this] { refresh(); });
      connect(edit, &QLineEdit::returnPressed, this, [this] { submit(); });
    }
    connect(save, &QPushButton::clicked, this, [this] { submit(); });
    connect(cancel, &QPushButton::clicked, this, [this] {
      if (ModalLayer* layer = ModalLayer::of(this)) layer->close(false);
    });
    refresh();
  }

 private:
  void setError(const QString& text) {
    error_->setText(text);
    error_->setVisible(!text.isEmpty());
  }

  // Derives the state of the widgets from shown_, busy_ and the texts, so it can be called at any
  // time and after each change to them. The constructor calls it before the dialog has been put in
  // a layer, which is why the layer may be null.
  void refresh() {
    for (int i = 0; i < 3; ++i) {
      fields_[i]->edit()->setEchoMode(shown_[i] ? QLineEdit::Normal : QLineEdit::Password);
      prefixes_[i]->setObscured(!shown_[i]);
      prefixes_[i]->setShowClear(!fields_[i]->edit()->text().isEmpty());
    }
    save_->setEnabled(!busy_);
    // Once the change has started, leaving would hide whether it happened.
    cancel_->setEnabled(!busy_);
    if (ModalLayer* layer = ModalLayer::of(this)) layer->setDismissible(!busy_);
  }

  QCoro::Task<> submit() {
    // Return in a field and the virtual keyboard get here without the save button, so disabling
    // that button alone would not stop a second submission.
    if (busy_) co_return;
    const AppLocalizations& texts = appTextsOrEnglish(this);
    const QString oldPassword = fields_[at(AppPasswordField::current)]->edit()->text();
    const QString newPassword = fields_[at(AppPasswordField::fresh)]->edit()->text();
    const QString confirmed = fields_[at(AppPasswordField::confirmation)]->edit()->text();
    // An empty confirmation is not tested here, since it fails the next check: "abc" against an
    // empty text is a mismatch.
    if (oldPassword.isEmpty() || newPassword.isEmpty()) {
      setError(texts.settingsPasswordsShouldNotBeEmpty());
      co_return;
    }
    if (newPassword != confirmed) {
      setError(texts.passwordMismatch());
      co_return;
    }
    // Must be set before refresh(), which reads it to lock the buttons and the layer.
    busy_ = true;
    refresh();
    QPointer<ChangeAppPasswordDialog> self = this;
    AppLockService* lock = &AppServices::of(this).appLock();
    // Has three outcomes: true when stored, false when the service refused the current password,
    // and empty when the call threw. The message at the end depends on telling the last two apart.
    std::optional<bool> stored;
    try {
      stored = co_await lock->setPassword(newPassword, confirmed, oldPassword);
    } catch (const std::exception& e) {
      log::warn("settings", std::string("storing the application password failed: ") + e.what());
    }
    if (!self) co_return;
    ModalLayer* layer = ModalLayer::of(self);
    // A layer already closing has its result, so nothing more is shown or closed.
    if (layer == nullptr || layer->isClosing()) co_return;
    busy_ = false;
    refresh();
    if (stored.value_or(false)) {
      layer->close(true);
      co_return;
    }
    // A store that failed is not a wrong password: say which it was.
    setError(stored ? texts.wrongPassword() : texts.settingsCouldNotSaveAppPassword());
  }

  std::array<OstrelTextField*, 3> fields_;
  std::array<PasswordFieldPrefix*, 3> prefixes_{};
  std::array<bool, 3> shown_{false, false, false};
  QLabel* error_;
  QPushButton* cancel_;
  QPushButton* save_;
  bool busy_ = false;
};

}  // namespace

// Gives false before creating a widget when there is no overlay host to show the dialog in.
QCoro::Task<bool> showChangeAppPasswordDialog(QWidget* context) {
  if (OverlayHost::of(context) == nullptr) co_return false;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  auto* content = new QWidget();
  content->setMinimumWidth(400);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  std::array<OstrelTextField*, 3> fields{};
  const std::array<QString, 3> labels{texts.settingsCurrentPassword(), texts.settingsNewPassword(),
                                      texts.settingsConfirmAppPassword()};
  const std::array<const char*, 3> names{"currentAppPassword", "newAppPassword", "confirmAppPassword"};
  QLabel* error = nullptr;
  for (int i = 0; i < 3; ++i) {
    fields[i] = new OstrelTextField({.labelText = labels[i], .hintText = labels[i]});
    fields[i]->setObjectName(names[i]);
    // The error label sits 4 pixels below the current password, in a column of its own, where the
    // outer spacing is 16. This branch runs for index 0, so error is set before the dialog
    // receives it.
    if (i == at(AppPasswordField::current)) {
      auto* withError = new QWidget();
      auto* stack = new QVBoxLayout(withError);
      stack->setContentsMargins(0, 0, 0, 0);
      stack->setSpacing(4);
      stack->addWidget(fields[i]);
      error = new QLabel();
      error->setObjectName("changeAppPasswordError");
      error->setWordWrap(true);
      style::applyText(error, style::font(12), QColor::fromRgba(style::kErrorRed));
      error->hide();
      stack->addWidget(error);
      column->addWidget(withError);
    } else {
      column->addWidget(fields[i]);
    }
  }
  auto* cancel = styledButton(texts.cancel(), ostrelSoftFilledButtonStyle(), "ostrelDialogCancel");
  auto* save = styledButton(texts.settingsSave(), ostrelPrimaryButtonStyle(), "ostrelDialogConfirm");
  OstrelAlertDialog::Params params;
  params.titleText = texts.settingsChangeAppPassword();
  params.content = content;
  params.actions = {OstrelDialogStyle::actionRow(save, cancel)};
  params.scrollable = true;
  auto* dialog = new ChangeAppPasswordDialog(context, std::move(params), fields, error, cancel, save);
  dialog->setObjectName("changeAppPasswordDialog");
  // The dialog is shown first and awaited two steps later, so that the focus can be set while it
  // is already up.
  auto shown = ModalLayer::show(context, dialog, dialog->modalOptions());
  fields[at(AppPasswordField::current)]->edit()->setFocus(Qt::PopupFocusReason);
  const auto result = co_await std::move(shown);
  // A layer closed without a bool result, as by dismissing it, counts as not changed.
  co_return resultAs<bool>(result).value_or(false);
}

}  // namespace ostrel
