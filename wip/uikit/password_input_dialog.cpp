/*
 * Shows a modal password prompt and hands the typed text back through a coroutine, or nullopt when
 * it is dismissed. showPasswordInputDlg() builds the widgets, passes them to a PasswordPrompt,
 * shows that in a ModalLayer and waits for the layer to close. The prompt keeps its state in three
 * flags, and refresh() copies them onto the widgets after each change. submit() closes the layer
 * with the text, at once or after an optional asynchronous check that may reject it and leave the
 * dialog open.
 */
#include "app/dialogs/password_input_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/icon_picker/material_glyph.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/passphrase_derive_field_button.h"
#include "app/ui/widgets/password_field_icon_style.h"
#include "app/ui/widgets/password_qr_scan_field_button.h"
#include "app/ui/widgets/virtual_keyboard_field_button.h"

namespace ostrel {
namespace {

constexpr int kContentWidth = 400;
constexpr QRgb kErrorBackground = 0xFFFFEBEE;
constexpr QRgb kErrorBorder = 0xFFEF9A9A;

// Returns a box without a parent; the layout it is added to takes it over. The sheet selects by
// object name so that the border and background stay off the labels inside.
QWidget* makeErrorBox(const AppLocalizations& texts) {
  auto* box = new QFrame();
  box->setObjectName("passwordErrorBox");
  box->setStyleSheet(QStringLiteral("#passwordErrorBox { background: %1; border: 1px solid %2; border-radius: 6px; }")
                         .arg(style::qss(kErrorBackground), style::qss(kErrorBorder)));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(8);
  auto* icon = new QLabel();
  icon->setPixmap(
      materialGlyphPixmap("error_outline", QColor::fromRgba(style::kErrorRed), 20, box->devicePixelRatioF()));
  icon->setFixedSize(20, 20);
  row->addWidget(icon);
  auto* text = new QLabel(texts.passwordError());
  text->setObjectName("passwordErrorText");
  style::applyText(text, style::font(14), QColor::fromRgba(style::kErrorRed));
  row->addWidget(text, 1);
  return box;
}

// The prompt's panel: its state lives exactly as long as the dialog.
class PasswordPrompt : public OstrelAlertDialog {
 public:
  // The widget pointers refer to widgets already placed inside `params`, so they must be the same
  // ones that were put into its content and actions. The signals are connected only after prefix_
  // and derive_ exist, because refresh() uses both without a null check.
  PasswordPrompt(const QWidget* context, Params params, PasswordInputOptions options, OstrelTextField* field,
                 QWidget* error, QPushButton* cancel, QPushButton* ok)
      : OstrelAlertDialog(std::move(params)),
        options_(std::move(options)),
        field_(field),
        error_(error),
        cancel_(cancel),
        ok_(ok) {
    QLineEdit* edit = field_->edit();
    edit->setEchoMode(QLineEdit::Password);
    edit->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhHiddenText);
    // The prefix starts obscured to match visible_ being false. Its toggle only flips that flag;
    // refresh() then updates both the echo mode and the icon.
    prefix_ = PasswordFieldIconStyle::prefix(
        context, false, [this] { clearField(); },
        {.obscured = true, .onToggleVisibility = [this] {
           visible_ = !visible_;
           refresh();
         }});
    field_->setPrefix(prefix_);

    QList<QWidget*> suffix;
    derive_ = new PassphraseDeriveFieldButton(edit, true, [this] { setError(false); });
    suffix << derive_;
    if (options_.scanQr) {
      qr_ = new PasswordQrScanFieldButton(edit, true, [this] { setError(false); });
      suffix << qr_;
    }
    suffix << new VirtualKeyboardFieldButton(edit, {.enabled = true,
                                                    .onChanged = [this] { setError(false); },
                                                    .onSubmit = [this] { submit(); }});
    field_->setSuffix(PasswordFieldIconStyle::suffixRow(suffix));

    // textEdited fires for the user's own edits but not for setText() or clear(), so code that
    // changes the text another way has to hide the error itself, as clearField() does.
    connect(edit, &QLineEdit::textEdited, this, [this] { setError(false); });
    // textChanged also covers changes made by code, which keeps the OK and clear buttons in step
    // with the text.
    connect(edit, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(edit, &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(ok_, &QPushButton::clicked, this, [this] { submit(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { ModalLayer::of(this)->close(std::nullopt); });
    // Sets the starting state before the first show: OK disabled, error hidden, text masked.
    refresh();
  }

  // clear() emits textChanged and so runs refresh() once more; that works here because the members
  // are still intact in the destructor's body.
  ~PasswordPrompt() override {
    // The typed password does not outlive the dialog in the field's buffer.
    if (field_) field_->edit()->clear();
  }

 private:
  void clearField() {
    field_->edit()->clear();
    setError(false);
    field_->edit()->setFocus();
    // Focus is asked for again on the next turn of the event loop, after the click on the clear
    // button has been dealt with. The field may be gone by then, hence the QPointer.
    QTimer::singleShot(0, field_->edit(), [edit = QPointer<QLineEdit>(field_->edit())] {
      if (edit) edit->setFocus();
    });
  }

  void setError(bool error) {
    error_shown_ = error;
    refresh();
  }

  // Derives the widgets' state from the flags and the text. After a rejected "wrong", for example,
  // the error shows and OK is enabled, as the text is not empty and busy_ is false again. It runs
  // on textChanged, so it must not alter the text itself.
  void refresh() {
    const bool empty = field_->edit()->text().isEmpty();
    field_->edit()->setEchoMode(visible_ ? QLineEdit::Normal : QLineEdit::Password);
    prefix_->setObscured(!visible_);
    prefix_->setShowClear(!empty);
    field_->setEnabled(!busy_);
    derive_->setEnabled(!busy_);
    cancel_->setEnabled(!busy_);
    ok_->setEnabled(!empty && !busy_);
    error_->setVisible(error_shown_);
  }

  // Reached from Return, the OK button and the on-screen keyboard. The callers drop the returned
  // task; a QCoro task starts at once and carries on without it.
  QCoro::Task<> submit() {
    const QString text = field_->edit()->text();
    // A disabled OK button does not stop the Return key, so empty text is turned away here too.
    // While a check runs, a second submit is ignored.
    if (text.isEmpty() || busy_) co_return;
    ModalLayer* layer = ModalLayer::of(this);
    if (layer == nullptr || layer->isClosing()) co_return;
    if (!options_.confirmPassword) {
      layer->close(text);
      co_return;
    }
    busy_ = true;
    refresh();
    // The dialog can be destroyed during the wait, which would leave `this` dangling, so `self`
    // has to be tested before any member is touched.
    QPointer<PasswordPrompt> self = this;
    const bool accepted = co_await options_.confirmPassword(text);
    // Closed meanwhile (Esc works while busy): nothing more to do.
    if (!self || ModalLayer::of(self) == nullptr || ModalLayer::of(self)->isClosing()) co_return;
    if (accepted) {
      // Returns the copy taken before the check, so the caller receives exactly the text that was
      // accepted.
      ModalLayer::of(this)->close(text);
      co_return;
    }
    // Both flags change before a single refresh(), which enables the field again and shows the
    // error.
    busy_ = false;
    error_shown_ = true;
    refresh();
    // Disabling the field took its focus away, and a disabled widget cannot take focus, so this
    // has to follow refresh().
    field_->edit()->setFocus();
  }

  PasswordInputOptions options_;
  QPointer<OstrelTextField> field_;
  // The wrapper that holds the error box and its top margin; hiding it removes the gap as well.
  QWidget* error_;
  QPushButton* cancel_;
  QPushButton* ok_;
  PasswordFieldPrefix* prefix_ = nullptr;
  QWidget* derive_ = nullptr;
  QWidget* qr_ = nullptr;
  bool visible_ = false;
  bool error_shown_ = false;
  // True while confirmPassword runs. It stays true after an accepted password, so the controls
  // remain disabled as the dialog closes.
  bool busy_ = false;
};

}  // namespace

// `title` is a reference and may name a temporary of the caller, so it is used only before the
// first co_await.
QCoro::Task<std::optional<QString>> showPasswordInputDlg(QWidget* context, const QString& title,
                                                        PasswordInputOptions options) {
  // Leaves before any widget is created, since without a host nothing would take ownership of
  // them.
  if (OverlayHost::of(context) == nullptr) co_return std::nullopt;
  const AppLocalizations& texts = appTextsOrEnglish(context);

  auto* titleRow = new QWidget();
  auto* titleLayout = new QHBoxLayout(titleRow);
  titleLayout->setContentsMargins(0, 0, 0, 0);
  titleLayout->setSpacing(12);
  titleLayout->addWidget(OstrelDialogStyle::titleIcon("lock"));
  titleLayout->addWidget(OstrelDialogStyle::titleLabel(title, context), 1);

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
  auto* field = new OstrelTextField({.labelText = texts.password(),
                                     .hintText = texts.password(),
                                     .contentPadding = QMargins(16, 16, 16, 16),
                                     .fontPixelSize = 16});
  field->setObjectName("passwordField");
  column->addWidget(field);
  // The box comes and goes with its 12 px gap.
  auto* errorSpace = new QWidget();
  auto* errorLayout = new QVBoxLayout(errorSpace);
  errorLayout->setContentsMargins(0, 12, 0, 0);
  errorLayout->addWidget(makeErrorBox(texts));
  column->addWidget(errorSpace);

  auto* cancel = new QPushButton(texts.cancel());
  cancel->setObjectName("ostrelDialogCancel");
  applyButtonStyle(cancel, ostrelSoftFilledButtonStyle());
  auto* ok = new QPushButton(texts.ok());
  ok->setObjectName("ostrelDialogConfirm");
  applyButtonStyle(ok, ostrelPrimaryButtonStyle());

  OstrelAlertDialog::Params params;
  params.title = titleRow;
  params.content = content;
  params.actions = {OstrelDialogStyle::actionRow(ok, cancel)};
  // `options` is moved from here on; hintText had to be read earlier.
  auto* prompt = new PasswordPrompt(context, std::move(params), std::move(options), field, errorSpace, cancel, ok);
  prompt->setObjectName("passwordInputDialog");
  // Showing and awaiting are separate steps so that the focus can be set in between, once the
  // dialog is up but before this coroutine suspends.
  auto shown = ModalLayer::show(context, prompt, prompt->modalOptions(false));
  // The dialog opens with the caret in the field, not on a button before it.
  field->edit()->setFocus(Qt::PopupFocusReason);
  const auto result = co_await std::move(shown);
  co_return resultAs<QString>(result);
}

}  // namespace ostrel
