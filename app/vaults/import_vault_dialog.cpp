#include "app/vaults/import_vault_dialog.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_switch.h"
#include "app/ui/widgets/passphrase_derive_field_button.h"
#include "app/ui/widgets/password_field_icon_style.h"
#include "app/ui/widgets/password_strength_meter.h"
#include "app/ui/widgets/virtual_keyboard_field_button.h"
#include "app/utils/device_owner_authentication.h"
#include "app/utils/secret_text.h"

namespace ostrel {
namespace {

// The form is as wide as the dialog may be (560 less its padding) where the
// window has the room, and narrower down to the dialog's smallest: at 400 the
// French form wrapped to more lines than a 760 px window holds.
constexpr int kContentWidth = 520;
constexpr int kMinContentWidth = 240;
constexpr int kTipMaxLength = 200;
constexpr int kTipMaxLines = 3;
constexpr int kFieldHeight = 40;

// A labelled text field: the label above an outlined row of prefix, editor and suffix.
class LabeledField : public QWidget {
 public:
  LabeledField(const QString& label, QWidget* editor, QWidget* prefix = nullptr) : editor_(editor) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* caption = new QLabel(label);
    style::applyText(caption, style::font(12), QColor::fromRgba(style::kTitleInk));
    column->addWidget(caption);
    auto* box = new QFrame();
    box->setObjectName("fieldBox");
    box->setStyleSheet(
        QStringLiteral("#fieldBox { background: %1; border: 1px solid %2; border-radius: %3px; }")
            .arg(style::qss(style::Palette::of(box).surface), style::qss(style::Palette::of(box).hairline))
            .arg(style::kControlRadius));
    row_ = new QHBoxLayout(box);
    row_->setContentsMargins(4, 0, 4, 0);
    row_->setSpacing(0);
    if (prefix) row_->addWidget(prefix, 0, Qt::AlignTop);
    editor->setFont(style::font(14));
    row_->addWidget(editor, 1);
    column->addWidget(box);
    setFocusProxy(editor);
  }
  // The editor of a one-line field.
  QLineEdit* edit() const { return qobject_cast<QLineEdit*>(editor_); }
  void setPrefix(QWidget* prefix) { row_->insertWidget(0, prefix); }
  void setSuffix(QWidget* suffix) { row_->addWidget(suffix); }

 private:
  QHBoxLayout* row_;
  QWidget* editor_;
};

LabeledField* lineField(const QString& label) {
  auto* edit = new QLineEdit();
  edit->setFrame(false);
  edit->setMinimumHeight(kFieldHeight);
  edit->setStyleSheet("QLineEdit { background: transparent; border: none; padding: 0 8px; }");
  return new LabeledField(label, edit);
}

// The tip's editor: wraps its text and grows from one to three lines, then
// scrolls; it takes at most 200 characters.
class TipEdit : public QPlainTextEdit {
 public:
  TipEdit() {
    setFrameShape(QFrame::NoFrame);
    // Its own sheet would hand the bar to Qt's standard style: give it the kit's thin one.
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }") +
                  style::thinVerticalScrollBarQss());
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(document(), &QTextDocument::contentsChange, this, [this](int position, int, int added) {
      const int excess = static_cast<int>(toPlainText().size()) - kTipMaxLength;
      if (excess <= 0 || added <= 0) return;
      // What was just typed or pasted is cut to fit; the rest stays.
      QTextCursor cut(document());
      cut.setPosition(position + added - std::min(excess, added));
      cut.setPosition(position + added, QTextCursor::KeepAnchor);
      cut.removeSelectedText();
    });
    connect(this, &QPlainTextEdit::textChanged, this, [this] { fitLines(); });
    fitLines();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QPlainTextEdit::resizeEvent(event);
    fitLines();
  }

 private:
  // The lines the text takes at the current width (the plain-text layout
  // counts only the lines it has laid out so far).
  int textLines() const {
    const qreal width = viewport()->width() - 2 * document()->documentMargin();
    QTextOption option;
    option.setWrapMode(wordWrapMode());
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
      QTextLayout layout(block.text(), font());
      layout.setTextOption(option);
      layout.beginLayout();
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++lines;
      }
      layout.endLayout();
    }
    return std::max(lines, 1);
  }

  void fitLines() {
    const int needed = textLines();
    const int lines = std::min(needed, kTipMaxLines);
    setVerticalScrollBarPolicy(needed > kTipMaxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // One line is as tall as the one-line fields, each further line adds its own height.
    const int text = fontMetrics().lineSpacing() + 2 * static_cast<int>(document()->documentMargin());
    const int pad = std::max(0, (kFieldHeight - text) / 2);
    setViewportMargins(4, pad, 4, pad);
    setFixedHeight(text + 2 * pad + (lines - 1) * fontMetrics().lineSpacing());
  }
};

QLabel* bodyText(const QString& text, int pixelSize = 14, int weight = 400) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  style::applyText(label, style::font(pixelSize, weight), QColor::fromRgba(style::kBodyInk));
  return label;
}

QLabel* smallText(const QString& text, QRgb color, int pixelSize, bool italic = false) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  QFont font = style::font(pixelSize);
  font.setItalic(italic);
  style::applyText(label, font, QColor::fromRgba(color));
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
  texts->addWidget(bodyText(title, 14, 500));
  texts->addWidget(bodyText(explanation, 12));
  layout->addLayout(texts, 1);
  layout->addWidget(toggle, 0, Qt::AlignVCenter);
  return row;
}

// Asks for the whole form's height, so the dialog grows with it as far as the
// window allows, and scrolls beyond that. It is as wide as the column of
// fields, so the fields end where the buttons below end; while it scrolls, the
// bar and the gap before it take their room from the fields (the gap is a
// transparent border of the bar, so the scroll area counts it).
class FormScrollArea : public QScrollArea {
  static constexpr int kBarGap = 6;
  static constexpr int kBarWidth = 6;

 public:
  explicit FormScrollArea(QWidget* form) {
    setObjectName("importVaultScroll");
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setStyleSheet(
        style::thinVerticalScrollBarQss() +
        QStringLiteral("QScrollBar:vertical { width: %1px; border: none; border-left: %2px solid transparent; }")
            .arg(kBarWidth + kBarGap)
            .arg(kBarGap));
    setMinimumWidth(kMinContentWidth);
    setMaximumWidth(kContentWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setWidget(form);
    viewport()->setAutoFillBackground(false);
    form->setAutoFillBackground(false);
    form->installEventFilter(this);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
      QMetaObject::invokeMethod(
          this, [this] { dropNeedlessBar(); }, Qt::QueuedConnection);
    });
  }
  QSize sizeHint() const override {
    const int shown = width() > kMinContentWidth ? width() : kContentWidth;
    return {kContentWidth, widget()->heightForWidth(shown)};
  }
  QSize minimumSizeHint() const override { return {kMinContentWidth, 120}; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A row shown or a text that wraps anew makes the form taller.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
      const bool handled = QScrollArea::eventFilter(watched, event);
      updateGeometry();
      return handled;
    }
    return QScrollArea::eventFilter(watched, event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QScrollArea::resizeEvent(event);
    // The height wanted depends on the width: a window narrowed under the
    // dialog wraps the form to more lines, and the dialog must grow with it.
    if (event->size().width() != event->oldSize().width()) updateGeometry();
    dropNeedlessBar();
  }

 private:
  // A bar shown while the form was taller stays, once the dialog has grown,
  // for as long as the form is too tall at the narrower width the bar leaves
  // it: the form that fits at full width gets its full width back.
  void dropNeedlessBar() {
    const QSize room = maximumViewportSize();
    if (!verticalScrollBar()->isVisibleTo(this) || widget()->heightForWidth(room.width()) > room.height()) return;
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  }
};

class ImportVaultForm : public QWidget {
 public:
  ImportVaultForm(ImportVaultDialogOptions options, const AppLocalizations& texts, QPushButton* confirm)
      : options_(std::move(options)), texts_(texts), confirm_(confirm) {
    setObjectName("importVaultForm");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    const QString message = options_.message.isEmpty() ? texts_.importVaultMessage() : options_.message;
    auto* messageLabel = OstrelDialogStyle::bodyLabel(message, this);
    messageLabel->setObjectName("importVaultMessage");
    column->addWidget(messageLabel);

    name_ = lineField(texts_.vaultName());
    name_->setObjectName("importVaultName");
    name_->edit()->setText(options_.defaultVaultName);
    column->addWidget(name_);
    nameError_ = smallText({}, style::kErrorRed, 13);
    nameError_->setObjectName("importVaultNameError");
    column->addWidget(nameError_);

    // The note belongs to the password below it, not to the name above: it
    // stands apart from the name and close to the password.
    auto* passwordGroup = new QWidget();
    passwordGroup->setObjectName("importVaultPasswordGroup");
    auto* groupColumn = new QVBoxLayout(passwordGroup);
    groupColumn->setContentsMargins(0, 8, 0, 0);
    groupColumn->setSpacing(6);
    emergencyNote_ = smallText(texts_.vaultPasswordEmergencyNote(), style::kHintInk, 13);
    emergencyNote_->setObjectName("importVaultEmergencyNote");
    groupColumn->addWidget(emergencyNote_);
    password_ = passwordField(texts_.password(), "importVaultPassword");
    groupColumn->addWidget(password_);
    column->addWidget(passwordGroup);
    meter_ = new PasswordStrengthMeter(nullptr, true);
    meter_->setObjectName("importVaultStrengthMeter");
    column->addWidget(meter_);
    confirmation_ = passwordField(texts_.confirmPassword(), "import-vault-password-confirm");
    column->addWidget(confirmation_);
    mismatch_ = smallText(texts_.passwordMismatch(), style::kErrorRed, 13);
    mismatch_->setObjectName("importVaultMismatch");
    column->addWidget(mismatch_);

    auto* bulb = new QLabel();
    bulb->setPixmap(materialGlyphPixmap(
        "lightbulb_outline", style::themedInk(bulb, QColor::fromRgba(PasswordFieldIconStyle::kIconColor)), 22));
    bulb->setFixedSize(40, 40);
    bulb->setAlignment(Qt::AlignCenter);
    tip_ = new TipEdit();
    auto* tipField = new LabeledField(texts_.passwordTip(), tip_, bulb);
    tipField->setObjectName("import-vault-password-tip");
    column->addWidget(tipField);
    QLabel* tipNote = smallText(texts_.passwordTipNote(), style::kHintInk, 12, true);
    column->addWidget(tipNote);
    tipField->setVisible(options_.offerPasswordTip);
    tipNote->setVisible(options_.offerPasswordTip);

    deviceUnlock_ = new OstrelSwitch();
    deviceUnlock_->setObjectName("import-vault-device-unlock");
    deviceUnlockRow_ =
        switchRow(texts_.unlockWithThisDevice(), texts_.unlockWithThisDeviceExplanation(), deviceUnlock_);
    column->addWidget(deviceUnlockRow_);
    remember_ = new OstrelSwitch();
    remember_->setObjectName("import-vault-remember-password");
    remember_->setChecked(options_.rememberByDefault);
    column->addWidget(switchRow(texts_.rememberVaultPassword(), texts_.rememberVaultPasswordExplanation(), remember_));

    connect(name_->edit(), &QLineEdit::textChanged, this, [this] {
      nameError_->clear();
      refresh();
    });
    connect(confirmation_->edit(), &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(confirm_, &QPushButton::clicked, this, [this] { submit(); });
    refresh();

    // Device unlock is offered only once the platform says it can.
    QPointer<ImportVaultForm> self = this;
    QTimer::singleShot(0, this, [self] {
      const bool supported = DeviceOwnerAuthentication::isDeviceSupported();
      if (!self) return;
      self->deviceUnlockAvailable_ = supported && self->options_.offerDeviceUnlock;
      self->deviceUnlock_->setChecked(supported && self->options_.deviceUnlockByDefault);
      self->refresh();
    });
  }

  ~ImportVaultForm() override {
    // Typed passwords do not linger in the fields' buffers.
    for (LabeledField* field : {password_, confirmation_})
      if (field) wipeField(field->edit());
  }

  QWidget* firstField() const { return name_->edit(); }

 private:
  LabeledField* passwordField(const QString& label, const char* name) {
    LabeledField* field = lineField(label);
    field->setObjectName(name);
    QLineEdit* edit = field->edit();
    makeSecretEdit(edit);
    QPointer<QLineEdit> guarded = edit;
    auto* prefix = PasswordFieldIconStyle::prefix(this, false,
                                                  [this, guarded] {
                                                    if (guarded) wipeField(guarded);
                                                    refresh();
                                                  },
                                                  {QStringLiteral("lock_outline"), true, [this] {
                                                     showPasswords_ = !showPasswords_;
                                                     refresh();
                                                   }});
    field->setPrefix(prefix);
    prefixes_.push_back(prefix);
    // A password derived into the first field needs confirming afresh.
    const bool isPassword = password_ == nullptr;
    auto* derive = new PassphraseDeriveFieldButton(edit, true, [this, isPassword] {
      if (isPassword && confirmation_) wipeField(confirmation_->edit());
      refresh();
    });
    auto* keyboard = new VirtualKeyboardFieldButton(edit, {true, [this] { refresh(); }, [this] { submit(); }});
    field->setSuffix(PasswordFieldIconStyle::suffixRow({derive, keyboard}));
    connect(edit, &QLineEdit::textChanged, this, [this] { refresh(); });
    return field;
  }

  bool passwordsMatch() const {
    const QString password = password_->edit()->text();
    return !password.isEmpty() && password == confirmation_->edit()->text();
  }
  bool canSubmit() const { return !name_->edit()->text().trimmed().isEmpty() && passwordsMatch(); }

  void refresh() {
    for (LabeledField* field : {password_, confirmation_}) {
      if (field) field->edit()->setEchoMode(showPasswords_ ? QLineEdit::Normal : QLineEdit::Password);
    }
    for (std::size_t i = 0; i < prefixes_.size(); ++i) {
      prefixes_[i]->setObscured(!showPasswords_);
      const LabeledField* field = i == 0 ? password_ : confirmation_;
      if (field) prefixes_[i]->setShowClear(!field->edit()->text().isEmpty());
    }
    if (!password_ || !confirmation_) return;
    meter_->setPassword(password_->edit()->text());
    const QString confirmation = confirmation_->edit()->text();
    mismatch_->setVisible(!confirmation.isEmpty() && confirmation != password_->edit()->text());
    nameError_->setVisible(!nameError_->text().isEmpty());
    deviceUnlockRow_->setVisible(deviceUnlockAvailable_);
    confirm_->setEnabled(canSubmit());
    settleLayouts();
  }

  // Lays the form out again at once, innermost widgets first, instead of one
  // nesting level per pass of the event loop: otherwise a text that has just
  // wrapped (the meter's summary) is drawn clipped for a few frames.
  void settleLayouts() {
    const QList<QWidget*> widgets = findChildren<QWidget*>();
    for (auto it = widgets.rbegin(); it != widgets.rend(); ++it)
      if (QLayout* inner = (*it)->layout()) inner->activate();
    // Grown as the scroll area will grow it, so nothing is squeezed meanwhile.
    if (const int needed = heightForWidth(width()); needed > height()) resize(width(), needed);
    layout()->activate();
  }

  void submit() {
    if (!canSubmit()) return;
    const QString name = name_->edit()->text().trimmed();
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
    result.passwordTip = tip_->toPlainText().trimmed();
    result.deviceUnlock = deviceUnlockAvailable_ && deviceUnlock_->isChecked();
    if (auto* layer = ModalLayer::of(this)) layer->close(QVariant::fromValue(result));
  }

  ImportVaultDialogOptions options_;
  const AppLocalizations& texts_;
  QPushButton* confirm_;
  LabeledField* name_ = nullptr;
  QLabel* nameError_ = nullptr;
  QLabel* emergencyNote_ = nullptr;
  LabeledField* password_ = nullptr;
  LabeledField* confirmation_ = nullptr;
  std::vector<PasswordFieldPrefix*> prefixes_;
  PasswordStrengthMeter* meter_ = nullptr;
  QLabel* mismatch_ = nullptr;
  QPlainTextEdit* tip_ = nullptr;
  OstrelSwitch* deviceUnlock_ = nullptr;
  QWidget* deviceUnlockRow_ = nullptr;
  OstrelSwitch* remember_ = nullptr;
  bool showPasswords_ = false;
  bool deviceUnlockAvailable_ = false;
};

}  // namespace

QCoro::Task<std::optional<ImportVaultResult>> showImportVaultDialog(QWidget* context,
                                                                    ImportVaultDialogOptions options) {
  if (OverlayHost::of(context) == nullptr) co_return std::nullopt;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  const QString title = options.title.isEmpty() ? texts.importVault() : options.title;
  // Not the title: a title may be a question ("Create a vault from this backup?").
  const QString confirmLabel = options.confirmLabel.isEmpty() ? texts.importVault() : options.confirmLabel;

  auto* cancel = styledButton(texts.cancel(), ostrelSoftFilledButtonStyle(), "ostrelDialogCancel");
  auto* confirm = styledButton(confirmLabel, ostrelPrimaryButtonStyle(), "ostrelDialogConfirm");
  const bool barrierDismissible = options.barrierDismissible;
  auto* form = new ImportVaultForm(std::move(options), texts, confirm);

  OstrelAlertDialog::Params params;
  params.titleText = title;
  params.content = new FormScrollArea(form);
  params.actions = {OstrelDialogStyle::actionRow(confirm, cancel)};
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName("importVaultDialog");
  // Typing names the vault.
  dialog->setFocusProxy(form->firstField());
  QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] {
    if (auto* layer = ModalLayer::of(dialog)) layer->close(std::nullopt);
  });
  const auto result = co_await ModalLayer::show(context, dialog, dialog->modalOptions(barrierDismissible));
  co_return resultAs<ImportVaultResult>(result);
}

}  // namespace ostrel
