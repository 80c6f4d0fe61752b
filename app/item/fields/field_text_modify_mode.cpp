#include "app/item/fields/field_text_modify_mode.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "app/generators/password_gen_dialog.h"
#include "app/item/field_full_screen_viewer.h"
#include "app/item/field_row_controls.h"
#include "app/item/fields/field_value_input.h"
#include "app/item/item_answer_hold.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/password_input_dialog.h"
#include "app/ui/generic/screen_nav_trail.h"
#include "app/ui/widgets/left_click_filter.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/texts_when_polished.h"
#include "app/ui/widgets/virtual_keyboard_field_button.h"
#include "app/utils/secret_text.h"
#include "app/utils/worker_task.h"
#include "core/crypto/field_password_crypto.h"
#include "core/errors.h"

namespace ostrel {

namespace {

constexpr QRgb kButtonInk = style::kBodyInk;
constexpr QRgb kLockedRed = style::kErrorRed;
// A fixed five characters, so the box does not give away the length of the sealed value.
const QString kLockedMask = QStringLiteral("*****");

FieldRowButton* rowButton(const QString& name, const QString& glyph, const QString& tooltip,
                          std::function<void()> action) {
  auto* button = new FieldRowButton(tooltip, glyph, std::move(action), QColor::fromRgba(kButtonInk));
  button->setObjectName(name);
  return button;
}

}  // namespace

FieldTextModifyMode::FieldTextModifyMode(Params params, QWidget* parent) : QWidget(parent), params_(std::move(params)) {
  setObjectName(QStringLiteral("fieldTextModifyMode"));
  // The label callback is passed by address. params_ is a member that updateInputs assigns in
  // place, so the address holds for the editor's life and leads to the latest callback.
  auto [column, header] = makeFieldEditorFrame(this, params_.label, params_.mode, &params_.onEditLabel);
  header_ = header;

  lockedBox_ = new FieldValueInput(false);
  lockedBox_->setObjectName(QStringLiteral("fieldLockedBox"));
  lockedBox_->setReadOnly(true);
  lockedBox_->lineEdit()->setText(kLockedMask);
  lockedBox_->lineEdit()->setFocusPolicy(Qt::NoFocus);
  lockedBox_->lineEdit()->setCursor(Qt::PointingHandCursor);
  lockedBox_->lineEdit()->setStyleSheet(
      QStringLiteral("QLineEdit { background: transparent; color: %1; }").arg(style::qss(kLockedRed)));
  // A press on the locked box opens the field like its lock button.
  forwardLeftClicks(lockedBox_->lineEdit(), [this] { unlockField(); });
  // Has to be in the column before rebuildInput runs, which places the input by looking up the
  // index of this box.
  column->addWidget(lockedBox_);
  column->addStretch(1);

  rebuildInput();
  // A protected value opens locked and empty; the listener comes last, so the
  // first text is not reported.
  setTextSilently(params_.passwordProtected ? QString() : params_.value);
  redraw();
  // Built before the row joins its window: the buttons take the window's
  // language once it is known.
  applyTextsWhenPolished(this, [this](const AppLocalizations& texts) {
    if (&texts == texts_) return;
    texts_ = &texts;
    // Button tooltips are translated but are not part of the kind that redraw compares, so -1
    // forces a new set in the new language.
    buttonsKind_ = -1;
    redraw();
  });
}

FieldTextModifyMode::~FieldTextModifyMode() {
  // The plaintext of an opened field goes with the editor; the key wipes itself.
  clearTextSilently();
  // The input is a child widget and is destroyed by the QWidget base, after the members here are
  // gone. Without its listener it cannot call into a half-destroyed editor.
  input_->setOnChanged({});
  dropUnlock();
}

// Replaces the input when the field switches between one line and several, carrying the text
// across. The first call, from the constructor, finds no input and starts with empty text. Callers
// must redraw afterwards, since the new input has no hint, echo mode or buttons.
void FieldTextModifyMode::rebuildInput() {
  const QString kept = input_ != nullptr ? input_->text() : QString();
  auto* column = static_cast<QVBoxLayout*>(layout());
  if (input_ != nullptr) {
    clearTextSilently();
    delete input_;
  }
  input_ = new FieldValueInput(params_.multiline);
  input_->setObjectName(QStringLiteral("fieldTextInput"));
  column->insertWidget(column->indexOf(lockedBox_), input_);
  suppress_ = true;
  input_->setText(kept);
  suppress_ = false;
  // Attached after the kept text is in place, as moving text between inputs is not a change by the
  // user.
  input_->setOnChanged([this] { onValueChanged(); });
  buttonsKind_ = -1;  // the new input has no buttons yet
}

QString FieldTextModifyMode::text() const { return input_->text(); }

QStringList FieldTextModifyMode::buttonNames() const {
  QStringList names;
  // Reads the box on show; redraw gives the other one an empty list.
  for (QWidget* button : (isLocked() ? lockedBox_ : input_)->buttons()) names << button->objectName();
  return names;
}

// Writes text without reporting it: onValueChanged returns at once while the flag is set. Used for
// values that come from storage or are reported separately.
void FieldTextModifyMode::setTextSilently(const QString& text) {
  suppress_ = true;
  input_->setText(text);
  suppress_ = false;
}

void FieldTextModifyMode::clearTextSilently() {
  // The destructor and rebuildInput clear while a key may still be held, so an unsuppressed clear
  // would be sealed and stored as an empty value.
  suppress_ = true;
  wipeField(input_->lineEdit());
  // A multiline input holds its own copy of the text and its undo history.
  if (QPlainTextEdit* plain = input_->plainEdit()) {
    plain->clear();
    plain->document()->clearUndoRedoStacks();
  }
  suppress_ = false;
}

// Dropping the key is what locks a protected field, as isLocked looks at nothing else but the
// protection setting. Callers still have to clear the text and redraw.
void FieldTextModifyMode::dropUnlock() { sealKey_.reset(); }

void FieldTextModifyMode::sealFailed() {
  // Nothing was stored: said, or the user would believe the change kept.
  showErrorSnackBar(this, appTextsOrEnglish(this).fieldRowSealFailed());
}

void FieldTextModifyMode::onValueChanged() {
  if (suppress_) return;
  if (!params_.passwordProtected) {
    if (params_.onUpdateValue) params_.onUpdateValue(input_->text());
    return;
  }
  // With no key there is nothing to seal under, and the plaintext must not be reported in its
  // place.
  if (!sealKey_) return;
  std::optional<QString> sealed = params_.sealing.seal(input_->text(), *sealKey_);
  if (!sealed) {
    sealFailed();  // the stored value keeps its last sealed form
    return;
  }
  if (params_.onUpdateValue) params_.onUpdateValue(*sealed);
}

// Brings both boxes in line with params_, the key and the reveal flag. It can be called after any
// change of state, as it works everything out afresh and leaves the buttons alone when their set
// is the same.
void FieldTextModifyMode::redraw() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const bool locked = isLocked();
  lockedBox_->setVisible(locked);
  input_->setVisible(!locked);
  lockedBox_->setHint(texts.fieldLockedTapToEdit());
  input_->setHint(params_.hint);
  // Hidden and protected values stay out of input-method memory.
  input_->setSensitive(params_.hidden || params_.passwordProtected);
  // Protected and multiline values are excluded by masksValue, so an unlocked protected value is
  // readable without a reveal button.
  input_->lineEdit()->setEchoMode(masksValue() && !valueRevealed_ ? QLineEdit::Password : QLineEdit::Normal);

  // Rebuilt only when the set changes: an open on-screen keyboard belongs to
  // its button and must survive the row passing each typed value back.
  const int kind = (locked ? 1 : 0) | (params_.passwordProtected ? 2 : 0) | (params_.hidden ? 4 : 0) |
                   (params_.sshPrivateKey ? 8 : 0) | (params_.multiline ? 16 : 0) |
                   (masksValue() && valueRevealed_ ? 32 : 0);
  // Each bit is one fact that alters the set. A locked, hidden one-line field gives 1 + 2 + 4 = 7
  // and unlocking it gives 6, so the lock button is swapped. Typing changes none of the bits and
  // returns here. A new button condition needs its own bit, or it would not show up until
  // something else changed.
  if (kind == buttonsKind_) return;
  buttonsKind_ = kind;
  QList<QWidget*> buttons;
  if (params_.passwordProtected) {
    if (locked) {
      buttons << rowButton(QStringLiteral("fieldUnlockButton"), QStringLiteral("lock"), texts.fieldLockedTapToEdit(),
                           [this] { unlockField(); });
    } else {
      buttons << rowButton(QStringLiteral("fieldLockButton"), QStringLiteral("lock_open"), texts.lockEditor(),
                           [this] { lockField(); });
      buttons << rowButton(QStringLiteral("fieldChangePasswordButton"), QStringLiteral("key"),
                           texts.changeFieldPassword(), [this] { changeFieldPassword(); });
      buttons << new VirtualKeyboardFieldRowButton(input_->lineEdit());
    }
  } else if (params_.hidden) {
    if (masksValue()) {
      buttons << rowButton(QStringLiteral("fieldRevealValueButton"),
                           valueRevealed_ ? QStringLiteral("visibility_off") : QStringLiteral("visibility"),
                           valueRevealed_ ? texts.fieldViewHideValue() : texts.fieldEditShowValue(), [this] {
                             // Flips bit 32 of the kind, so the redraw that follows exchanges the
                             // glyph and the tooltip.
                             valueRevealed_ = !valueRevealed_;
                             redraw();
                           });
    }
    if (!params_.sshPrivateKey) {
      buttons << rowButton(QStringLiteral("fieldGeneratePasswordButton"), QStringLiteral("auto_fix_high"),
                           texts.passwordGenTitle(), [this] { generatePassword(); });
    }
    buttons << new VirtualKeyboardFieldRowButton(input_->lineEdit());
  }
  if (params_.multiline && !locked) {
    buttons << rowButton(QStringLiteral("fieldFullScreenButton"), QStringLiteral("open_in_full"),
                         texts.openFullScreen(), [this] { openFullScreenEditor(); });
  }
  // Only the box on show carries the buttons.
  lockedBox_->setButtons(locked ? buttons : QList<QWidget*>{});
  input_->setButtons(locked ? QList<QWidget*>{} : buttons);
}

// Takes over the new settings, then handles a switch of protection before a change of value,
// because the switch alters whether value holds plain or sealed text. With protection unchanged, a
// value that matches the text on show leaves the input as it is.
void FieldTextModifyMode::updateInputs(Params params) {
  const Params previous = std::exchange(params_, std::move(params));
  header_->setLabel(params_.label);
  // A field that becomes hidden again starts masked, whatever the user had revealed before.
  if (params_.hidden != previous.hidden) valueRevealed_ = false;
  if (params_.multiline != previous.multiline) rebuildInput();

  if (previous.passwordProtected && !params_.passwordProtected) {
    // Protection was removed, so value is plain text now and can be shown as it is.
    dropUnlock();
    setTextSilently(params_.value);
    redraw();
    return;
  }
  if (!previous.passwordProtected && params_.passwordProtected) {
    // Protection was added, so value is sealed now. Locking clears the plaintext still in the
    // input, and the user has to enter the password to go on.
    lockField();
    return;
  }
  redraw();
  if (params_.value == previous.value) return;
  if (!params_.passwordProtected) {
    if (params_.value != input_->text()) setTextSilently(params_.value);
    return;
  }
  // While locked the input stays empty; the new sealed value is read from params_ at the next
  // unlock.
  if (!sealKey_) return;
  std::optional<std::string> plain =
      tryDecryptFieldBlobWithKey(params_.value.toStdString(), sealKey_->salt, sealKey_->key);
  if (!plain) {
    // A value this key cannot open (sealed elsewhere under a new password):
    // lock once the current change has finished.
    QTimer::singleShot(0, this, [this] { lockField(); });
    return;
  }
  const QString opened = QString::fromStdString(*plain);
  secureWipe(plain->data(), plain->size());
  // Normally this is the editor's own change coming back: typing "ab" stores a sealed text that
  // opens to "ab", equal to the input, so nothing is written. A different text, stored from
  // elsewhere under the same key, does replace it.
  if (opened != input_->text()) setTextSilently(opened);
}

// Asks for the password, opens the value on a worker and keeps the key for sealing later changes.
// A cancelled dialog or an empty password ends it quietly, while a failed opening shows an error
// and leaves the field locked.
QCoro::Task<> FieldTextModifyMode::unlockField() {
  if (!isLocked()) co_return;
  // The editor can be destroyed while a dialog or the worker is awaited, so self is checked after
  // each wait before any member is used.
  QPointer<FieldTextModifyMode> self = this;
  const ItemAnswerHold hold(this);
  const AppLocalizations& texts = appTextsOrEnglish(this);
  std::optional<QString> password = co_await showPasswordInputDlg(this, texts.fieldPasswordTitle());
  if (!self || !password || password->isEmpty()) co_return;
  std::optional<OpenedFieldValue> opened = co_await openFieldOnWorker(params_.value, std::move(*password));
  if (!self) co_return;
  if (!opened) {
    showErrorSnackBar(this, appTextsOrEnglish(this).fieldViewerWrongPassword());
    co_return;
  }
  if (!isLocked()) co_return;  // protection switched off meanwhile
  sealKey_ = std::move(opened->key);
  setTextSilently(opened->plain());
  redraw();
  // Sealed again at once under the same key with a fresh IV.
  onValueChanged();
}

void FieldTextModifyMode::lockField() {
  if (!params_.passwordProtected) return;
  // The key goes first, so the redraw below finds the field locked and shows the masked box.
  dropUnlock();
  clearTextSilently();
  redraw();
}

// Asks for a new password twice, seals the current text under it on a worker and swaps the key.
// The old key stays in use until the new one is ready, so typing meanwhile is still stored.
QCoro::Task<> FieldTextModifyMode::changeFieldPassword() {
  if (!sealKey_) co_return;
  QPointer<FieldTextModifyMode> self = this;
  const ItemAnswerHold hold(this);
  const AppLocalizations& texts = appTextsOrEnglish(this);
  PasswordInputOptions first;
  first.hintText = texts.newFieldPasswordHint();
  first.scanQr = false;
  std::optional<QString> password = co_await showPasswordInputDlg(this, texts.newFieldPasswordTitle(), first);
  if (!self || !password || password->isEmpty()) co_return;
  PasswordInputOptions second;
  second.hintText = texts.enterSamePasswordAgain();
  second.scanQr = false;
  std::optional<QString> again = co_await showPasswordInputDlg(this, texts.confirmNewFieldPasswordTitle(), second);
  if (!self) co_return;
  if (!again) {
    wipeText(*password);
    co_return;
  }
  // Compared as UTF-8 secrets in constant time, so the duration does not tell where the two
  // entries differ.
  const bool same = constantTimeEquals(utf8Secret(*again), utf8Secret(*password));
  wipeText(*again);
  if (!same) {
    wipeText(*password);
    showErrorSnackBar(this, texts.passwordsDoNotMatch());
    co_return;
  }
  // Both derivations run on a worker: seal under the new password, then open
  // the result to keep its salt and key for the next keystrokes.
  auto job = [plain = utf8Secret(input_->text()), secret = utf8Secret(*password),
              sealWithPassword =
                  params_.sealing.withPassword]() mutable -> std::optional<std::pair<std::string, OpenedFieldValue>> {
    // This view points into the secret the closure owns, so it holds for the whole job. The job
    // captures copies and a plain function pointer and touches no widget from the worker thread.
    const std::string_view typed(reinterpret_cast<const char*>(secret.data()), secret.size());
    std::string sealed;
    try {
      sealed = sealWithPassword(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()), typed);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    std::optional<FieldPasswordUnlockResult> reopened = unlockFieldValue(sealed, typed);
    if (!reopened) return std::nullopt;
    return std::make_pair(std::move(sealed), OpenedFieldValue::take(*reopened));
  };
  // The job has its own copy by now, so the dialog's text need not outlive the wait.
  wipeText(*password);
  auto result = co_await runOnWorker(std::move(job));
  if (!self) co_return;
  if (!result) {
    sealFailed();
    co_return;
  }
  if (!sealKey_) co_return;  // locked meanwhile
  // The key has to change before the new value is reported. The owner may pass that value straight
  // back through updateInputs, and under the old key it would not open and the field would lock.
  sealKey_ = std::move(result->second.key);
  QString stored = QString::fromStdString(result->first);
  // Keys typed while the new key was made were sealed under the old one:
  // they are sealed again under the new key, not dropped.
  QString shown = result->second.plain();
  if (const QString typed = input_->text(); typed != shown) {
    // If this sealing fails, stored and shown both stay at the text the job sealed, so the input
    // and the reported value still agree.
    if (std::optional<QString> resealed = params_.sealing.seal(typed, *sealKey_)) {
      stored = std::move(*resealed);
      shown = typed;
    }
  }
  // Silent, because the matching sealed value is reported just below and a second sealing is not
  // needed.
  setTextSilently(shown);
  redraw();
  if (params_.onUpdateValue) params_.onUpdateValue(stored);
  // The callback belongs to the owner and may have removed this editor.
  if (!self) co_return;
  const QString label = params_.label.trimmed();
  const AppLocalizations& now = appTextsOrEnglish(this);
  showSuccessSnackBar(this, label.isEmpty() ? now.fieldPasswordChanged() : now.fieldPasswordChangedFor(label));
}

QCoro::Task<> FieldTextModifyMode::generatePassword() {
  QPointer<FieldTextModifyMode> self = this;
  const ItemAnswerHold hold(this);
  std::optional<QString> generated = co_await showPasswordGenDlg(this);
  // A cancelled dialog or a blank result leaves the current value in place.
  if (!self || !generated || generated->trimmed().isEmpty()) co_return;
  // Reported like typing.
  input_->setText(*generated);
  wipeText(*generated);
}

QCoro::Task<> FieldTextModifyMode::openFullScreenEditor() {
  const ItemAnswerHold hold(this);
  // A locked field has no key to seal an edit with, so it must be opened here first.
  if (isLocked()) co_return;
  FieldFullScreenViewerScreen::Params viewer;
  viewer.label = params_.label;
  viewer.storedValue = params_.value;
  viewer.passwordProtected = params_.passwordProtected;
  if (sealKey_) {
    // Opened here already: Save seals under this key, as typing does.
    viewer.plainValue = input_->text();
    // The viewer gets its own copy of the key, so this editor stays unlocked and can open what the
    // viewer saves.
    viewer.sealKey = sealKey_->clone();
  }
  viewer.sealing = params_.sealing;
  viewer.startInEditMode = true;
  viewer.onUpdateValue = params_.onUpdateValue;
  // Without an enclosing trail a new one is started, so the viewer's trail ends with this label in
  // both cases.
  viewer.navTrail = ScreenNavTrailScope::maybeOf(this).value_or(ScreenNavTrail()).append(params_.label);
  co_await showFieldFullScreenViewer(this, std::move(viewer));
}

}  // namespace ostrel

#include "moc_field_text_modify_mode.cpp"
