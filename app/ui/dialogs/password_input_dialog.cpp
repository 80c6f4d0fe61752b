/*
 * Builds a modal password prompt and waits for its answer. showPasswordInputDlg lays out the
 * title, the optional hint, the field and the error box, hands the widgets to PasswordInputDialog
 * and awaits the result of the modal layer. Inside the panel, three flags (visible_, error_,
 * busy_) and the text of the field hold the whole state, and refresh() derives the look of the
 * widgets from them. submit() runs the caller's check, if there is one, then either closes the
 * layer with the text or shows the error box and lets the user correct it.
 */
#include "app/ui/dialogs/password_input_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/secret_alert_dialog.h"
#include "app/ui/glyphs/material_glyph.h"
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
#include "core/crypto/secure_bytes.h"

namespace ostrel {
namespace {

constexpr int kContentWidth = 400;
constexpr QRgb kErrorBackground = style::kDangerTint;
constexpr QRgb kErrorBorder = style::kDangerEdge;

// Hands the text label back through errorText, so that submit() can later replace the standard
// message with the check's own refusal. The box has no parent yet; the layout it is added to takes
// it over.
QWidget* makeErrorBox(const AppLocalizations& texts, QLabel** errorText) {
  auto* box = new QFrame();
  box->setObjectName("passwordErrorBox");
  box->setStyleSheet(QStringLiteral("#passwordErrorBox { background: %1; border: 1px solid %2; border-radius: 6px; }")
                         .arg(style::qss(box, kErrorBackground), style::qss(box, kErrorBorder)));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(8);
  auto* icon = new QLabel();
  icon->setObjectName("passwordErrorIcon");
  icon->setPixmap(materialGlyphPixmap("error_outline", QColor::fromRgba(style::kErrorRed), 20));
  icon->setFixedSize(20, 20);
  icon->setStyleSheet("border: none; background: transparent;");
  row->addWidget(icon);
  auto* text = new QLabel(texts.passwordError());
  text->setObjectName("passwordErrorText");
  text->setWordWrap(true);
  text->setStyleSheet("border: none; background: transparent;");
  style::applyText(text, style::font(14), QColor::fromRgba(style::kErrorRed));
  row->addWidget(text, 1);
  *errorText = text;
  return box;
}

// The widgets the prompt drives, built before the panel that holds them.
struct PromptParts {
  OstrelTextField* field = nullptr;
  QWidget* errorSpace = nullptr;  // the error box with its 12 px gap
  QLabel* errorText = nullptr;
  QPushButton* cancel = nullptr;
  QPushButton* ok = nullptr;
};

// The prompt's panel: its state lives exactly as long as the dialog.
class PasswordInputDialog : public SecretAlertDialog {
 public:
  // The parts are plain pointers to widgets already placed in the content and actions of params,
  // which go to the base class first.
  PasswordInputDialog(const QWidget* context, Params params, PasswordInputOptions options, PromptParts parts)
      : SecretAlertDialog(std::move(params)), options_(std::move(options)), parts_(parts) {
    QLineEdit* edit = parts_.field->edit();
    prefix_ = PasswordFieldIconStyle::prefix(context, false, [this] { clearField(); },
                                             {.obscured = true, .onToggleVisibility = [this] {
                                                // Only the flag flips here; refresh() turns it into
                                                // the echo mode and the state of the prefix.
                                                visible_ = !visible_;
                                                refresh();
                                              }});
    parts_.field->setPrefix(prefix_);

    QList<QWidget*> suffix;
    // QLineEdit emits textEdited for the user's own edits but not for setText(), so the buttons
    // that fill the field get a callback of their own to take the error away.
    derive_ = new PassphraseDeriveFieldButton(edit, true, [this] { setError(false); });
    suffix << derive_;
    if (options_.scanQr) {
      // Stays null when options_.scanQr is off, which is why refresh() tests qr_ before using it.
      qr_ = new PasswordQrScanFieldButton(edit, true, [this] { setError(false); });
      suffix << qr_;
    }
    keyboard_ = new VirtualKeyboardFieldButton(
        edit, {.enabled = true, .onChanged = [this] { setError(false); }, .onSubmit = [this] { submit(); }});
    suffix << keyboard_;
    // Registers the field with the base class, which empties it and closes its keyboard when the
    // layer closes.
    addSecretField(edit, keyboard_);
    parts_.field->setSuffix(PasswordFieldIconStyle::suffixRow(suffix));

    // An edit by the user clears the error, while textChanged below also covers changes made by
    // code, so the OK button follows the text whichever way it came.
    connect(edit, &QLineEdit::textEdited, this, [this] { setError(false); });
    connect(edit, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(edit, &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(parts_.ok, &QPushButton::clicked, this, [this] { submit(); });
    connect(parts_.cancel, &QPushButton::clicked, this, [this] { closeWith(std::nullopt); });
    // Sets the starting state: hidden text, no error box, and OK disabled while the field is
    // empty.
    refresh();
  }

 private:
  // An empty result means no password. Without a layer around the panel the call does nothing.
  void closeWith(std::optional<QVariant> result) {
    if (ModalLayer* layer = ModalLayer::of(this)) layer->close(std::move(result));
  }

  void clearField() {
    QLineEdit* edit = parts_.field->edit();
    wipeField(edit);
    setError(false);
    edit->setFocus();
    // Focus is asked for again once the events now pending are handled, because the click that led
    // here may still move it. With edit as the context object, the timer call is dropped if the
    // field is deleted first.
    QTimer::singleShot(0, edit, [edit] { edit->setFocus(); });
  }

  void setError(bool error) {
    error_ = error;
    refresh();
  }

  // Sets each state anew from the flags and the text, so it can be called after any change and as
  // often as needed. A new flag that affects the look belongs here, not in the handlers.
  void refresh() {
    // The base class sets its wiped flag before it empties the fields, so the textChanged signal
    // from that wipe ends here and the closing panel is left as it is.
    if (wiped()) return;
    QLineEdit* edit = parts_.field->edit();
    const bool empty = edit->text().isEmpty();
    edit->setEchoMode(visible_ ? QLineEdit::Normal : QLineEdit::Password);
    prefix_->setObscured(!visible_);
    prefix_->setShowClear(!empty);
    parts_.field->setEnabled(!busy_);
    // Nothing may write into the field while its text is being checked.
    derive_->setEnabled(!busy_);
    if (qr_) qr_->setEnabled(!busy_);
    keyboard_->setEnabled(!busy_);
    parts_.cancel->setEnabled(!busy_);
    // With "abc" typed OK is enabled; it goes off while the check of "abc" runs, and also when the
    // field is emptied.
    parts_.ok->setEnabled(!empty && !busy_);
    parts_.errorSpace->setVisible(error_);
  }

  // Reached from Enter, the OK button and the on-screen keyboard. A QCoro task starts at once, so
  // the handlers may drop the returned task. The busy_ test stops a second Enter from starting a
  // second check.
  QCoro::Task<> submit() {
    if (busy_ || wiped()) co_return;
    QString text = parts_.field->edit()->text();
    if (text.isEmpty()) co_return;
    ModalLayer* layer = ModalLayer::of(this);
    if (layer == nullptr || layer->isClosing()) co_return;
    // With no check set, the typed text is the answer as it stands.
    if (!options_.confirmPassword && !options_.checkPassword) {
      layer->close(text);
      co_return;
    }
    busy_ = true;
    refresh();
    // The panel can be deleted during the co_await below. This pointer then turns null, so it has
    // to be tested before any member is touched again.
    QPointer<PasswordInputDialog> self = this;
    // The check may outlive the prompt (Esc works while it runs): keep it here.
    const auto confirm = options_.confirmPassword;
    const auto check = options_.checkPassword;
    bool accepted = false;
    QString refusal;
    try {
      if (check) {
        // No answer accepts; "Key expired" refuses with that text; an empty text refuses too and
        // gets the standard message further down.
        const std::optional<QString> answer = co_await check(text);
        accepted = !answer.has_value();
        refusal = answer.value_or(QString());
      } else {
        accepted = co_await confirm(text);
      }
    } catch (const std::exception&) {
      accepted = false;  // a check that fails counts as a wrong password
    }
    // The null test comes first because the others go through the pointer. If the prompt has gone
    // or is closing, the outcome of the check no longer counts, even an acceptance, and the local
    // copy of the password is wiped.
    if (!self || self->wiped() || ModalLayer::of(self) == nullptr || ModalLayer::of(self)->isClosing()) {
      wipeText(text);
      co_return;
    }
    if (accepted) {
      // busy_ stays true on this path, so the controls remain disabled while the layer closes.
      closeWith(text);
      co_return;
    }
    wipeText(text);  // the field keeps its own copy for correction
    // Has to be reset before refresh(), which enables the field again; Qt ignores setFocus() on a
    // disabled widget, so the focus call comes last.
    busy_ = false;
    parts_.errorText->setText(refusal.isEmpty() ? appTextsOrEnglish(this).passwordError() : refusal);
    error_ = true;
    refresh();
    parts_.field->edit()->setFocus();
  }

  PasswordInputOptions options_;
  PromptParts parts_;
  PasswordFieldPrefix* prefix_ = nullptr;
  QPointer<VirtualKeyboardFieldButton> keyboard_;
  QWidget* derive_ = nullptr;
  QWidget* qr_ = nullptr;
  bool visible_ = false;
  bool error_ = false;
  // True from the start of a check until it refuses; blocks further submits and disables the
  // controls.
  bool busy_ = false;
};

}  // namespace

QCoro::Task<std::optional<QString>> showPasswordInputDlg(QWidget* context, QString title,
                                                         PasswordInputOptions options) {
  // Tested before any widget is built, so the early return leaves no parentless widgets behind.
  // context is used only up to the co_await below, not after it.
  if (OverlayHost::of(context) == nullptr) co_return std::nullopt;
  const AppLocalizations& texts = appTextsOrEnglish(context);

  auto* titleRow = new QWidget();
  auto* titleLayout = new QHBoxLayout(titleRow);
  titleLayout->setContentsMargins(0, 0, 0, 0);
  titleLayout->setSpacing(12);
  titleLayout->addWidget(OstrelDialogStyle::titleIcon("lock"));
  auto* titleLabel = OstrelDialogStyle::titleLabel(title, context);
  titleLabel->setObjectName("passwordPromptTitle");
  titleLayout->addWidget(titleLabel, 1);

  auto* content = new QWidget();
  content->setFixedWidth(kContentWidth);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (!options.hintText.isEmpty()) {
    auto* hint = OstrelDialogStyle::bodyLabel(options.hintText, context);
    hint->setObjectName("passwordHint");
    hint->setAlignment(Qt::AlignHCenter);
    column->addWidget(hint);
    column->addSpacing(16);
  }
  PromptParts parts;
  parts.field = new OstrelTextField({.labelText = texts.password(),
                                     .hintText = texts.password(),
                                     .contentPadding = QMargins(16, 16, 16, 16),
                                     .fontPixelSize = 16});
  parts.field->setObjectName("passwordField");
  column->addWidget(parts.field);
  parts.errorSpace = new QWidget();
  auto* errorLayout = new QVBoxLayout(parts.errorSpace);
  // The gap is a margin inside errorSpace, so hiding that widget removes the gap along with the
  // box.
  errorLayout->setContentsMargins(0, 12, 0, 0);
  errorLayout->addWidget(makeErrorBox(texts, &parts.errorText));
  column->addWidget(parts.errorSpace);

  parts.cancel = styledButton(texts.cancel(), ostrelSoftFilledButtonStyle(), "ostrelDialogCancel");
  parts.ok = styledButton(texts.ok(), ostrelPrimaryButtonStyle(), "ostrelDialogConfirm");

  OstrelAlertDialog::Params params;
  params.title = titleRow;
  params.content = content;
  params.actions = {OstrelDialogStyle::actionRow(parts.ok, parts.cancel)};
  // options is moved away here, so anything read from it, such as hintText above, must be read
  // earlier.
  auto* prompt = new PasswordInputDialog(context, std::move(params), std::move(options), parts);
  prompt->setObjectName("passwordInputDialog");
  // The task is kept and awaited only further down, which leaves room to set the focus after the
  // prompt has been put up.
  auto shown = ModalLayer::show(context, prompt, prompt->modalOptions(/*barrierDismissible=*/false));
  // The caret starts in the field, not on a button before it.
  parts.field->edit()->setFocus(Qt::PopupFocusReason);
  const auto result = co_await std::move(shown);
  co_return resultAs<QString>(result);
}

}  // namespace ostrel
