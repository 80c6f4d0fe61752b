/*
 * Shows a modal form that collects a name, a password, a tip and two switches for a vault import,
 * and hands them back as one value. showImportVaultDialog() is a coroutine: it builds the buttons
 * and the form, shows the dialog on the ModalLayer and waits for it to close. Inside the form,
 * edits to the name and the passwords end in refresh(), which derives what is shown and enabled
 * from the typed texts and two flags. submit() checks the input again and closes the layer with
 * the result, which the coroutine then unpacks. The confirm button is laid out outside the form
 * but controlled by it.
 */
#include "app/ui/widgets/import_vault_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/icon_picker/material_glyph.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_switch.h"
#include "app/ui/widgets/password_field_icon_style.h"
#include "app/ui/widgets/password_strength_meter.h"
#include "app/ui/widgets/virtual_keyboard_field_button.h"
#include "app/utils/device_owner_authentication.h"

namespace ostrel {
namespace {

constexpr int kContentWidth = 400;
constexpr int kTipMaxLength = 200;
constexpr QRgb kErrorRed = 0xFFD32F2F;
// QRgb is 0xAARRGGBB, so 0x99 is an alpha of 153 out of 255, or 60 %. It takes effect only through
// QColor::fromRgba(); the plain QColor(QRgb) constructor ignores the alpha.
constexpr QRgb kHintInk = 0x99222127;
constexpr QRgb kBodyInk = 0xCC222127;

QFont textFont(int pixelSize, int weight = 400) {
  QFont font;
  font.setPixelSize(pixelSize);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

// A labelled text field: the label above an outlined row of prefix, text and suffix.
class LabeledField : public QWidget {
 public:
  explicit LabeledField(const QString& label, QWidget* prefix = nullptr) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* caption = new QLabel(label);
    caption->setFont(textFont(12));
    caption->setStyleSheet("color: #13055a;");
    column->addWidget(caption);
    auto* box = new QFrame();
    box->setObjectName("fieldBox");
    box->setStyleSheet("#fieldBox { background: white; border: 1px solid rgba(17, 42, 87, 40); border-radius: 6px; }");
    row_ = new QHBoxLayout(box);
    row_->setContentsMargins(4, 0, 4, 0);
    row_->setSpacing(0);
    if (prefix) row_->addWidget(prefix);
    edit_ = new QLineEdit();
    edit_->setFrame(false);
    edit_->setFont(textFont(14));
    edit_->setMinimumHeight(40);
    edit_->setStyleSheet("QLineEdit { background: transparent; border: none; padding: 0 8px; }");
    row_->addWidget(edit_, 1);
    column->addWidget(box);
    // Focus given to the field as a whole lands in the line edit.
    setFocusProxy(edit_);
  }
  QLineEdit* edit() const { return edit_; }
  // Index 0 puts the prefix before the edit, which the constructor has already added. The password
  // fields need this late route because their prefix acts on the edit, which exists only once the
  // field does.
  void setPrefix(QWidget* prefix) { row_->insertWidget(0, prefix); }
  void setSuffix(QWidget* suffix) { row_->addWidget(suffix); }

 private:
  QHBoxLayout* row_;
  QLineEdit* edit_;
};

QLabel* bodyLabel(const QString& text, int pixelSize = 14, int weight = 400) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  // Plain text keeps Qt from guessing the format, so a text that contains tags is shown literally
  // instead of being rendered as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setFont(textFont(pixelSize, weight));
  label->setStyleSheet(QStringLiteral("color: rgba(34, 33, 39, 204);"));
  return label;
}

// Takes its colour through the palette, so callers can pass any QRgb, alpha included. The error
// labels made here also start or stay in the layout while hidden, where they take up no room.
QLabel* smallText(const QString& text, QRgb color, int pixelSize, bool italic = false) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  QFont font = textFont(pixelSize);
  font.setItalic(italic);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(color));
  label->setPalette(palette);
  return label;
}

// A title, an explanation and a switch on one row.
QWidget* switchRow(const QString& title, const QString& explanation, OstrelSwitch* toggle) {
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  texts->addWidget(bodyLabel(title, 14, 500));
  texts->addWidget(bodyLabel(explanation, 12));
  layout->addLayout(texts, 1);
  layout->addWidget(toggle, 0, Qt::AlignVCenter);
  return row;
}

// The scrollable body of the dialog. It keeps plain pointers to its fields, which Qt deletes as
// its children, and to the confirm button, which belongs to the surrounding dialog and has to
// exist whenever refresh() runs.
class ImportVaultForm : public QWidget {
 public:
  ImportVaultForm(ImportVaultDialogOptions options, const AppLocalizations& texts, QPushButton* confirm)
      : options_(std::move(options)), texts_(texts), confirm_(confirm) {
    setObjectName("importVaultForm");
    setFixedWidth(kContentWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    const QString message = options_.message.isEmpty() ? texts_.importVaultMessage() : options_.message;
    auto* messageLabel = bodyLabel(message);
    messageLabel->setObjectName("importVaultMessage");
    column->addWidget(messageLabel);

    name_ = new LabeledField(texts_.vaultName());
    name_->setObjectName("import-vault-name");
    name_->edit()->setText(options_.defaultVaultName);
    column->addWidget(name_);
    nameError_ = smallText({}, kErrorRed, 13);
    nameError_->setObjectName("importVaultNameError");
    column->addWidget(nameError_);

    column->addWidget(smallText(texts_.vaultPasswordEmergencyNote(), kHintInk, 13));

    // The password field has to be created before the confirmation: passwordField() appends to
    // prefixes_, and refresh() takes index 0 for the password and index 1 for the confirmation.
    password_ = passwordField(texts_.password(), "import-vault-password");
    column->addWidget(password_);
    meter_ = new PasswordStrengthMeter(nullptr, true);
    meter_->setObjectName("importVaultStrengthMeter");
    column->addWidget(meter_);
    confirmation_ = passwordField(texts_.confirmPassword(), "import-vault-password-confirm");
    column->addWidget(confirmation_);
    mismatch_ = smallText(texts_.passwordMismatch(), kErrorRed, 13);
    mismatch_->setObjectName("importVaultMismatch");
    column->addWidget(mismatch_);

    auto* bulb = new QLabel();
    bulb->setPixmap(materialGlyphPixmap("lightbulb_outline", QColor::fromRgba(PasswordFieldIconStyle::kIconColor), 22));
    bulb->setFixedSize(40, 40);
    bulb->setAlignment(Qt::AlignCenter);
    tip_ = new LabeledField(texts_.passwordTip(), bulb);
    tip_->setObjectName("import-vault-password-tip");
    tip_->edit()->setMaxLength(kTipMaxLength);
    column->addWidget(tip_);
    column->addWidget(smallText(texts_.passwordTipNote(), kHintInk, 12, true));

    deviceUnlock_ = new OstrelSwitch();
    deviceUnlock_->setObjectName("import-vault-device-unlock");
    deviceUnlockRow_ =
        switchRow(texts_.unlockWithThisDevice(), texts_.unlockWithThisDeviceExplanation(), deviceUnlock_);
    column->addWidget(deviceUnlockRow_);
    remember_ = new OstrelSwitch();
    remember_->setObjectName("import-vault-remember-password");
    remember_->setChecked(true);
    column->addWidget(switchRow(texts_.rememberVaultPassword(), texts_.rememberVaultPasswordExplanation(), remember_));

    // Connected after the default name was set, so that setText() does not call refresh() while
    // the later widgets are still null. Any edit of the name drops the last validation error,
    // since it was about the old name.
    connect(name_->edit(), &QLineEdit::textChanged, this, [this] {
      nameError_->clear();
      refresh();
    });
    // Return and the on-screen keyboard reach submit() without going through the confirm button,
    // so its disabled state does not hold them back; submit() tests canSubmit() itself.
    connect(confirmation_->edit(), &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(confirm_, &QPushButton::clicked, this, [this] { submit(); });
    // Sets the first state: the error labels and the device unlock row are hidden, and the confirm
    // button is disabled because both passwords are empty.
    refresh();

    // Device unlock is offered only once the platform says it can.
    QPointer<ImportVaultForm> self = this;
    // Runs from the event loop after the constructor has returned. The context argument already
    // drops the call if the form is destroyed first; the QPointer test after the platform query
    // covers a form that goes away while that query runs. Where device unlock is supported the
    // switch also starts switched on.
    QTimer::singleShot(0, this, [self] {
      const bool supported = DeviceOwnerAuthentication::isDeviceSupported();
      if (!self) return;
      self->deviceUnlockAvailable_ = supported;
      self->deviceUnlock_->setChecked(supported);
      self->refresh();
    });
  }

  ~ImportVaultForm() override {
    // Typed passwords do not linger in the fields' buffers.
    for (LabeledField* field : {password_, confirmation_})
      if (field) field->edit()->clear();
  }

  QWidget* firstField() const { return name_->edit(); }

 private:
  // Builds a password field with a prefix that clears the text or toggles visibility and a suffix
  // that opens the virtual keyboard. The visibility toggle flips one flag for the whole form, so
  // both password fields are shown or hidden together, while clearing affects just this field.
  LabeledField* passwordField(const QString& label, const char* name) {
    auto* field = new LabeledField(label);
    field->setObjectName(name);
    QLineEdit* edit = field->edit();
    edit->setEchoMode(QLineEdit::Password);
    edit->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhHiddenText);
    // The callback can find the edit already destroyed, so it holds a QPointer, which turns null
    // by itself, rather than the bare pointer.
    QPointer<QLineEdit> guarded = edit;
    auto* prefix = PasswordFieldIconStyle::prefix(this, false,
                                                  [this, guarded] {
                                                    if (guarded) guarded->clear();
                                                    refresh();
                                                  },
                                                  {QStringLiteral("lock_outline"), true, [this] {
                                                     showPasswords_ = !showPasswords_;
                                                     refresh();
                                                   }});
    field->setPrefix(prefix);
    prefixes_.push_back(prefix);
    auto* keyboard = new VirtualKeyboardFieldButton(edit, {true, [this] { refresh(); }, [this] { submit(); }});
    field->setSuffix(PasswordFieldIconStyle::suffixRow({keyboard}));
    connect(edit, &QLineEdit::textChanged, this, [this] { refresh(); });
    return field;
  }

  // Compares the passwords exactly, without trimming: "abc " and "abc" differ. Two empty fields do
  // not count as a match, so an import always needs a password.
  bool passwordsMatch() const {
    const QString password = password_->edit()->text();
    return !password.isEmpty() && password == confirmation_->edit()->text();
  }
  // The single condition for both enabling the confirm button and accepting a submit. A name made
  // of spaces alone counts as empty.
  bool canSubmit() const { return !name_->edit()->text().trimmed().isEmpty() && passwordsMatch(); }

  // Recomputes everything that depends on the input, so callers change a text or a flag and then
  // call it. It can be repeated freely: it sets no text in the edits and so does not trigger
  // itself through textChanged.
  void refresh() {
    for (LabeledField* field : {password_, confirmation_}) {
      if (field) field->edit()->setEchoMode(showPasswords_ ? QLineEdit::Normal : QLineEdit::Password);
    }
    for (std::size_t i = 0; i < prefixes_.size(); ++i) {
      prefixes_[i]->setObscured(!showPasswords_);
      const LabeledField* field = i == 0 ? password_ : confirmation_;
      if (field) prefixes_[i]->setShowClear(!field->edit()->text().isEmpty());
    }
    // The fields are null until the constructor assigns them, and the widgets used below are
    // created after the password field, so an early call stops here.
    if (!password_ || !confirmation_) return;
    meter_->setPassword(password_->edit()->text());
    const QString confirmation = confirmation_->edit()->text();
    // The message waits until something is typed in the confirmation. With "abc" as the password,
    // an empty confirmation shows nothing, "ab" shows the mismatch and "abc" hides it again; the
    // confirm button is enabled just in the last case, given a name.
    mismatch_->setVisible(!confirmation.isEmpty() && confirmation != password_->edit()->text());
    nameError_->setVisible(!nameError_->text().isEmpty());
    deviceUnlockRow_->setVisible(deviceUnlockAvailable_);
    confirm_->setEnabled(canSubmit());
  }

  // Validates and closes the dialog with the result. On a name error the dialog stays open with
  // all its input, and the next edit of the name removes the message.
  void submit() {
    if (!canSubmit()) return;
    const QString name = name_->edit()->text().trimmed();
    // The validator is optional and gets the trimmed name, the same string that goes into the
    // result. An empty return value means the name is accepted.
    if (options_.validateName) {
      const QString error = options_.validateName(name);
      if (!error.isEmpty()) {
        nameError_->setText(error);
        refresh();
        return;
      }
    }
    ImportVaultResult result;
    result.name = name;
    result.password = password_->edit()->text();
    result.rememberPassword = remember_->isChecked();
    result.passwordTip = tip_->edit()->text().trimmed();
    // The switch counts only when the platform has confirmed support; a submit before that answer
    // arrives reports false.
    result.deviceUnlock = deviceUnlockAvailable_ && deviceUnlock_->isChecked();
    // The result travels as a QVariant, and resultAs<ImportVaultResult>() in
    // showImportVaultDialog() has to ask for the same type.
    if (auto* layer = ModalLayer::of(this)) layer->close(QVariant::fromValue(result));
  }

  ImportVaultDialogOptions options_;
  const AppLocalizations& texts_;
  QPushButton* confirm_;
  LabeledField* name_ = nullptr;
  QLabel* nameError_ = nullptr;
  LabeledField* password_ = nullptr;
  LabeledField* confirmation_ = nullptr;
  std::vector<PasswordFieldPrefix*> prefixes_;
  PasswordStrengthMeter* meter_ = nullptr;
  QLabel* mismatch_ = nullptr;
  LabeledField* tip_ = nullptr;
  OstrelSwitch* deviceUnlock_ = nullptr;
  QWidget* deviceUnlockRow_ = nullptr;
  OstrelSwitch* remember_ = nullptr;
  bool showPasswords_ = false;
  bool deviceUnlockAvailable_ = false;
};

}  // namespace

// Returns no value at once when the context has no overlay host; this is tested before any widget
// is created, so there is nothing to clean up. The options are taken by value, so the coroutine
// owns them and does not depend on the caller's object.
QCoro::Task<std::optional<ImportVaultResult>> showImportVaultDialog(QWidget* context,
                                                                    ImportVaultDialogOptions options) {
  if (OverlayHost::of(context) == nullptr) co_return std::nullopt;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  // Both labels are worked out before options is moved into the form below. A custom title also
  // names the confirm button unless that has its own label.
  const QString title = options.title.isEmpty() ? texts.importVault() : options.title;
  const QString confirmLabel = options.confirmLabel.isEmpty() ? title : options.confirmLabel;

  auto* cancel = new QPushButton(texts.cancel());
  cancel->setObjectName("ostrelDialogCancel");
  auto* confirm = new QPushButton(confirmLabel);
  confirm->setObjectName("ostrelDialogConfirm");
  for (QPushButton* b : {cancel, confirm}) {
    b->setMinimumHeight(42);
    b->setCursor(Qt::PointingHandCursor);
  }
  cancel->setStyleSheet(
      "QPushButton { background: rgba(96, 146, 255, 26); color: #6092ff; border: none;"
      " border-radius: 6px; font-weight: 600; }");
  confirm->setStyleSheet(
      "QPushButton { background: #6092ff; color: white; border: none; border-radius: 6px;"
      " font-weight: 600; } QPushButton:disabled { background: rgba(96, 146, 255, 90); }");
  auto* form = new ImportVaultForm(std::move(options), texts, confirm);

  auto* dialog = new QFrame();
  dialog->setObjectName("importVaultDialog");
  dialog->setStyleSheet(
      "#importVaultDialog { background: white; border: 1px solid rgba(17, 42, 87, 26); border-radius: 20px; }");
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(20, 20, 20, 16);
  column->setSpacing(12);
  auto* titleLabel = new QLabel(title);
  titleLabel->setObjectName("importVaultTitle");
  titleLabel->setFont(textFont(18, 600));
  titleLabel->setStyleSheet("color: #13055a;");
  column->addWidget(titleLabel);
  auto* scroll = new QScrollArea();
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(form);
  scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: white; }");
  // The form is fixed at 400 px, which leaves 16 px beside it in the 416 px scroll area.
  // Horizontal scrolling is off, so the form must not grow wider than this area.
  scroll->setFixedWidth(kContentWidth + 16);
  // Asks for enough height to show the form whole, up to 560 px: a hint of 500 gives 504, while a
  // hint of 700 gives 560 and the rest scrolls. The hint is read before the device unlock row can
  // appear, so that row is not counted.
  scroll->setMinimumHeight(std::min(form->sizeHint().height() + 4, 560));
  column->addWidget(scroll, 1);
  auto* actions = new QHBoxLayout();
  actions->setSpacing(12);
  actions->addWidget(cancel, 1);
  actions->addWidget(confirm, 1);
  column->addLayout(actions);
  QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] {
    if (auto* layer = ModalLayer::of(dialog)) layer->close(std::nullopt);
  });
  // The coroutine is suspended here until submit(), Cancel or the layer itself ends the dialog.
  // The dialog's widgets are not touched after this point.
  const auto result = co_await ModalLayer::show(context, dialog);
  co_return resultAs<ImportVaultResult>(result);
}

}  // namespace ostrel
