/*
 * Asks for a new password twice in a modal and hands back the text once both entries agree. The
 * coroutine at the end builds the widgets and gives them to the dialog class, which attaches the
 * behaviour, then it waits for the modal layer to close. Typing, clearing, generating and deriving
 * lead to one refresh, which recomputes what is shown from the two field texts and a single
 * visibility flag. Accepting closes the layer with the text; cancelling closes it with an empty
 * value, which the coroutine turns into no password.
 */
#include "app/backups/backup_location_password_dialog.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <array>

#include "app/generators/password_gen_dialog.h"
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
#include "app/ui/widgets/password_strength_meter.h"
#include "app/ui/widgets/virtual_keyboard_field_button.h"
#include "app/utils/secret_text.h"

namespace ostrel {
namespace {

// The values index every two-element array here, including the labels and object names in the
// builder below, so the order of all of them must stay the same.
enum class LocationPasswordField { password, confirmation };
constexpr int at(LocationPasswordField field) { return static_cast<int>(field); }

class BackupLocationPasswordDialog : public SecretAlertDialog {
 public:
  // The fields, meter and label already sit inside the content held by `params`; the constructor
  // only keeps pointers to them and connects signals. `context` serves for texts and icon styling.
  BackupLocationPasswordDialog(const QWidget* context, Params params, std::array<OstrelTextField*, 2> fields,
                               PasswordStrengthMeter* meter, QLabel* mismatch, QPushButton* cancel, QPushButton* ok)
      : SecretAlertDialog(std::move(params)), fields_(fields), meter_(meter), mismatch_(mismatch), ok_(ok) {
    const AppLocalizations& texts = appTextsOrEnglish(context);
    for (int i = 0; i < 2; ++i) {
      QLineEdit* edit = fields_[i]->edit();
      edit->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
      prefixes_[i] = PasswordFieldIconStyle::prefix(context, false,
                                                    [this, i] {
                                                      wipeField(fields_[i]->edit());
                                                      refresh();
                                                    },
                                                    {.obscured = true, .onToggleVisibility = [this] {
                                                       // One flag serves both fields, so the toggle on
                                                       // either one shows or hides both texts together.
                                                       shown_ = !shown_;
                                                       refresh();
                                                     }});
      fields_[i]->setPrefix(prefixes_[i]);
      QList<QWidget*> suffix;
      // Only the password field gets the generator. A generated confirmation would match without
      // the user having read or typed it.
      if (i == at(LocationPasswordField::password)) {
        auto* generator = PasswordFieldIconStyle::iconButton(
            QStringLiteral("auto_fix_high"), [this] { generatePassword(); }, texts.backupGeneratePassword());
        generator->setObjectName("backupLocationGeneratePassword");
        suffix << generator;
      }
      suffix << new PassphraseDeriveFieldButton(edit, true, [this, i] {
        // A phrase derived into the password asks for the confirmation again.
        if (i == at(LocationPasswordField::password))
          wipeField(fields_[at(LocationPasswordField::confirmation)]->edit());
        refresh();
      });
      // The on-screen keyboard can submit from either field, even while the confirmation is still
      // empty; submit() then does nothing because the texts differ.
      auto* keyboard = new VirtualKeyboardFieldButton(
          edit, {.enabled = true, .onChanged = [this] { refresh(); }, .onSubmit = [this] { submit(); }});
      suffix << keyboard;
      addSecretField(edit, keyboard);
      fields_[i]->setSuffix(PasswordFieldIconStyle::suffixRow(suffix));
      connect(edit, &QLineEdit::textChanged, this, [this] { refresh(); });
    }
    // Enter in the first field only moves on to the confirmation, since nothing can match yet on a
    // first pass; Enter in the second one submits.
    connect(fields_[at(LocationPasswordField::password)]->edit(), &QLineEdit::returnPressed, this,
            [this] { fields_[at(LocationPasswordField::confirmation)]->edit()->setFocus(Qt::TabFocusReason); });
    connect(fields_[at(LocationPasswordField::confirmation)]->edit(), &QLineEdit::returnPressed, this,
            [this] { submit(); });
    connect(ok, &QPushButton::clicked, this, [this] { submit(); });
    connect(cancel, &QPushButton::clicked, this, [this] {
      // The empty variant carries no string, so the waiting coroutine reports it as cancelled.
      if (ModalLayer* layer = ModalLayer::of(this)) layer->close(QVariant());
    });
    // Sets the starting state before the first keystroke: texts hidden, clear buttons and mismatch
    // line off, OK disabled.
    refresh();
  }

 private:
  // Compares the texts exactly, without trimming, so "abc" and "abc " differ. Two empty fields are
  // equal but do not count as a match, which keeps an empty password from being accepted.
  bool matches() const {
    const QString first = fields_[at(LocationPasswordField::password)]->edit()->text();
    return !first.isEmpty() && fields_[at(LocationPasswordField::confirmation)]->edit()->text() == first;
  }

  // Derives all visible state from the texts and `shown_` and never edits a text, so it can run
  // from textChanged without setting itself off again, and running it twice does no harm.
  void refresh() {
    for (int i = 0; i < 2; ++i) {
      fields_[i]->edit()->setEchoMode(shown_ ? QLineEdit::Normal : QLineEdit::Password);
      prefixes_[i]->setObscured(!shown_);
      prefixes_[i]->setShowClear(!fields_[i]->edit()->text().isEmpty());
    }
    meter_->setPassword(fields_[at(LocationPasswordField::password)]->edit()->text());
    const QString second = fields_[at(LocationPasswordField::confirmation)]->edit()->text();
    // Stays hidden while the confirmation is empty, so the warning does not appear before the user
    // gets there. With "abc" and "ab" it shows; with "abc" and nothing it is hidden, yet OK is
    // still disabled.
    mismatch_->setVisible(!second.isEmpty() && second != fields_[at(LocationPasswordField::password)]->edit()->text());
    ok_->setEnabled(matches());
  }

  // Enter and the on-screen keyboard come here without passing through the OK button, so its
  // disabled state is not enough and the match is checked again. After a wipe there is no password
  // left to return.
  void submit() {
    if (!matches() || wiped()) return;
    if (ModalLayer* layer = ModalLayer::of(this))
      layer->close(fields_[at(LocationPasswordField::password)]->edit()->text());
  }

  QCoro::Task<> generatePassword() {
    // The dialog can be destroyed while the generator is open. The guard has to be tested first
    // after the wait, before wiped() or a field is touched.
    QPointer<BackupLocationPasswordDialog> self = this;
    const std::optional<QString> generated = co_await showPasswordGenDlg(this);
    if (!self || wiped() || !generated || generated->isEmpty()) co_return;
    fields_[at(LocationPasswordField::password)]->edit()->setText(*generated);
    fields_[at(LocationPasswordField::password)]->edit()->setCursorPosition(static_cast<int>(generated->size()));
    // The old confirmation belonged to the replaced password. Emptying it makes the user enter the
    // new one again before OK is enabled.
    wipeField(fields_[at(LocationPasswordField::confirmation)]->edit());
    // Shown, so the user can copy it into the confirmation by eye.
    shown_ = true;
    refresh();
  }

  std::array<OstrelTextField*, 2> fields_;
  std::array<PasswordFieldPrefix*, 2> prefixes_{};
  PasswordStrengthMeter* meter_;
  QLabel* mismatch_;
  QPushButton* ok_;
  bool shown_ = false;
};

}  // namespace

QCoro::Task<std::optional<QString>> showBackupLocationCreatePasswordDialog(QWidget* context, QString title,
                                                                           QString message) {
  // With no overlay host there is nowhere to show the modal, so the caller gets the same answer as
  // for a cancel and no widget is created.
  if (OverlayHost::of(context) == nullptr) co_return std::nullopt;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  // Created without a parent; it is handed over through the dialog's parameters further down.
  auto* content = new QWidget();
  content->setFixedWidth(460);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  QLabel* body =
      OstrelDialogStyle::bodyLabel(message.isEmpty() ? texts.backupPasswordDialogMessage() : message, context);
  body->setWordWrap(true);
  column->addWidget(body);
  column->addSpacing(16);
  std::array<OstrelTextField*, 2> fields{};
  const std::array<QString, 2> labels{texts.password(), texts.backupConfirmation()};
  const std::array<const char*, 2> names{"backup-location-password", "backup-location-password-confirm"};
  auto* meter = new PasswordStrengthMeter(nullptr, true);
  for (int i = 0; i < 2; ++i) {
    fields[i] = new OstrelTextField(
        {.labelText = labels[i], .hintText = labels[i], .contentPadding = {16, 16, 16, 16}, .fontPixelSize = 16});
    fields[i]->setObjectName(names[i]);
    column->addWidget(fields[i]);
    // The meter goes directly under the password field it rates, with the confirmation below it.
    if (i == at(LocationPasswordField::password)) {
      column->addWidget(meter);
      column->addSpacing(16);
    }
  }
  auto* mismatch = new QLabel(texts.backupPasswordsNotEqual());
  mismatch->setObjectName("backupLocationPasswordMismatch");
  mismatch->setWordWrap(true);
  style::applyText(mismatch, style::font(13), QColor::fromRgba(style::kErrorRed));
  column->addSpacing(8);
  column->addWidget(mismatch);
  auto* cancel = styledButton(texts.cancel(), ostrelSoftFilledButtonStyle(), "ostrelDialogCancel");
  auto* ok = styledButton(texts.ok(), ostrelPrimaryButtonStyle(), "ostrelDialogConfirm");

  auto* titleRow = new QWidget();
  auto* titleLayout = new QHBoxLayout(titleRow);
  titleLayout->setContentsMargins(0, 0, 0, 0);
  titleLayout->setSpacing(12);
  titleLayout->addWidget(OstrelDialogStyle::titleIcon(QStringLiteral("lock")));
  QLabel* titleLabel =
      OstrelDialogStyle::titleLabel(title.isEmpty() ? texts.backupPasswordDialogTitle() : title, context);
  titleLabel->setWordWrap(true);
  titleLayout->addWidget(titleLabel, 1);

  OstrelAlertDialog::Params params;
  params.title = titleRow;
  params.content = content;
  params.actions = {OstrelDialogStyle::actionRow(ok, cancel)};
  params.scrollable = true;
  params.maxWidth = 560;
  auto* dialog = new BackupLocationPasswordDialog(context, std::move(params), fields, meter, mismatch, cancel, ok);
  dialog->setObjectName("backupLocationPasswordDialog");
  // The dialog is opened first and awaited two lines later, so the focus can be placed in the
  // password field before this coroutine suspends.
  auto shown = ModalLayer::show(context, dialog, dialog->modalOptions(false));
  fields[at(LocationPasswordField::password)]->edit()->setFocus(Qt::PopupFocusReason);
  const std::optional<QVariant> result = co_await std::move(shown);
  std::optional<QString> chosen = resultAs<QString>(result);
  // A missing result and an empty string both mean no password, so a caller that gets a value can
  // rely on it being non-empty.
  if (!chosen || chosen->isEmpty()) co_return std::nullopt;
  co_return chosen;
}

}  // namespace ostrel
