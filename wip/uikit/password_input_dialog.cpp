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

namespace ostrel {
namespace {

constexpr int kContentWidth = 400;
constexpr QRgb kErrorBackground = 0xFFFFEBEE;
constexpr QRgb kErrorBorder = 0xFFEF9A9A;

// A 36 x 40 box holding a compact 22 px icon button in medium grey.
QToolButton* fieldIconButton(const QString& glyph, const QString& tooltip, const QString& name) {
  auto* button = new QToolButton();
  button->setObjectName(name);
  button->setFixedSize(36, 40);
  button->setIconSize(QSize(22, 22));
  button->setIcon(materialGlyphIcon(glyph, QColor::fromRgba(style::kMediumGrey), 22));
  button->setToolTip(tooltip);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet("QToolButton { border: none; background: transparent; padding: 0; }"
                        "QToolButton:hover { background: rgba(0, 0, 0, 10); border-radius: 18px; }");
  return button;
}

// The prompt's panel: its state lives exactly as long as the dialog.
class PasswordPrompt : public OstrelAlertDialog {
 public:
  PasswordPrompt(PasswordInputOptions options, const AppLocalizations& texts,
                 Params params)
      : OstrelAlertDialog(std::move(params)), options_(std::move(options)), texts_(texts) {}

  void build(OstrelTextField* field, QWidget* errorBox, QPushButton* cancel, QPushButton* ok) {
    field_ = field;
    errorBox_ = errorBox;
    cancel_ = cancel;
    ok_ = ok;
    visibility_ = fieldIconButton("visibility", texts_.showPassword(), "passwordVisibilityToggle");
    clear_ = fieldIconButton("close", texts_.clearTooltip(), "passwordClear");
    clear_->setFocusPolicy(Qt::NoFocus);  // Tab never lands on it
    auto* prefix = new QWidget();
    auto* prefixRow = new QHBoxLayout(prefix);
    prefixRow->setContentsMargins(4, 0, 0, 0);
    prefixRow->setSpacing(0);
    prefixRow->addWidget(visibility_);
    prefixRow->addWidget(clear_);
    field_->setPrefix(prefix);
    // The passphrase, QR and on-screen keyboard buttons join the suffix with
    // the password-field buttons.
    field_->edit()->setEchoMode(QLineEdit::Password);

    connect(visibility_, &QToolButton::clicked, this, [this] {
      visible_ = !visible_;
      refresh();
    });
    connect(clear_, &QToolButton::clicked, this, [this] {
      field_->edit()->clear();
      setError(false);
      field_->edit()->setFocus();
      QTimer::singleShot(0, field_->edit(), [edit = field_->edit()] { edit->setFocus(); });
    });
    connect(field_->edit(), &QLineEdit::textEdited, this, [this] { setError(false); });
    connect(field_->edit(), &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(field_->edit(), &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(ok_, &QPushButton::clicked, this, [this] { submit(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { ModalLayer::of(this)->close(std::nullopt); });
    refresh();
  }

  ~PasswordPrompt() override {
    // The typed password does not outlive the dialog in the field's buffer.
    if (field_) field_->edit()->clear();
  }

 private:
  void setError(bool error) {
    error_ = error;
    refresh();
  }

  void refresh() {
    const bool empty = field_->edit()->text().isEmpty();
    field_->edit()->setEchoMode(visible_ ? QLineEdit::Normal : QLineEdit::Password);
    visibility_->setIcon(
        materialGlyphIcon(visible_ ? "visibility_off" : "visibility", QColor::fromRgba(style::kMediumGrey), 22));
    visibility_->setToolTip(visible_ ? texts_.hidePassword() : texts_.showPassword());
    clear_->setVisible(!empty);
    field_->setEnabled(!busy_);
    cancel_->setEnabled(!busy_);
    ok_->setEnabled(!empty && !busy_);
    errorBox_->setVisible(error_);
  }

  QCoro::Task<> submit() {
    const QString text = field_->edit()->text();
    if (text.isEmpty() || busy_) co_return;
    ModalLayer* layer = ModalLayer::of(this);
    if (layer == nullptr) co_return;
    if (!options_.confirmPassword) {
      layer->close(text);
      co_return;
    }
    busy_ = true;
    refresh();
    QPointer<PasswordPrompt> self = this;
    const bool accepted = co_await options_.confirmPassword(text);
    if (!self || ModalLayer::of(self) == nullptr || ModalLayer::of(self)->isClosing()) co_return;
    if (accepted) {
      ModalLayer::of(this)->close(text);
      co_return;
    }
    busy_ = false;
    error_ = true;
    refresh();
    field_->edit()->setFocus();
  }

  PasswordInputOptions options_;
  const AppLocalizations& texts_;
  QPointer<OstrelTextField> field_;
  QWidget* errorBox_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* ok_ = nullptr;
  QToolButton* visibility_ = nullptr;
  QToolButton* clear_ = nullptr;
  bool visible_ = false;
  bool error_ = false;
  bool busy_ = false;
};

QWidget* makeErrorBox(const AppLocalizations& texts) {
  auto* box = new QFrame();
  box->setObjectName("passwordErrorBox");
  box->setStyleSheet(QStringLiteral("#passwordErrorBox { background: %1; border: 1px solid %2; border-radius: 6px; }")
                         .arg(style::qss(kErrorBackground), style::qss(kErrorBorder)));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(8);
  auto* icon = new QLabel();
  icon->setPixmap(materialGlyphPixmap("error_outline", QColor::fromRgba(style::kErrorRed), 20, box->devicePixelRatioF()));
  icon->setFixedSize(20, 20);
  row->addWidget(icon);
  auto* text = new QLabel(texts.passwordError());
  text->setObjectName("passwordErrorText");
  style::applyText(text, style::font(14), style::kErrorRed);
  row->addWidget(text, 1);
  return box;
}

}  // namespace

QCoro::Task<std::optional<QString>> showPasswordInputDlg(QWidget* context, const QString& title,
                                                        PasswordInputOptions options) {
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
  OstrelInputDecoration decoration;
  decoration.labelText = texts.password();
  decoration.hintText = texts.password();
  decoration.contentPadding = QMargins(16, 16, 16, 16);
  decoration.fontPixelSize = 16;
  auto* field = new OstrelTextField(decoration);
  field->setObjectName("passwordField");
  column->addWidget(field);
  auto* errorBox = makeErrorBox(texts);
  auto* errorSpace = new QWidget();
  auto* errorLayout = new QVBoxLayout(errorSpace);
  errorLayout->setContentsMargins(0, 12, 0, 0);
  errorLayout->addWidget(errorBox);
  column->addWidget(errorSpace);

  auto* cancel = new QPushButton(texts.cancel());
  cancel->setObjectName("ostrelDialogCancel");
  applyButtonStyle(cancel, ostrelSoftFilledButtonStyle());
  auto* ok = new QPushButton(texts.ok());
  ok->setObjectName("ostrelDialogConfirm");
  applyButtonStyle(ok, ostrelPrimaryButtonStyle());
  ok->setDefault(false);

  OstrelAlertDialog::Params params;
  params.title = titleRow;
  params.content = content;
  params.actions = {OstrelDialogStyle::actionRow(ok, cancel)};
  auto* prompt = new PasswordPrompt(std::move(options), texts, params);
  prompt->setObjectName("passwordInputDialog");
  prompt->build(field, errorSpace, cancel, ok);  // the box comes and goes with its 12 px gap
  ModalLayer::Options modal = prompt->modalOptions(false);
  modal.initialFocus = field->edit();
  const auto result = co_await ModalLayer::show(context, prompt, modal);
  co_return resultAs<QString>(result);
}

}  // namespace ostrel
