/*
 * Shows a modal form for making an SSH key pair and returns the pair, or nothing, to the awaiting
 * caller. The form keeps its choices in members, and refresh maps them onto the widgets after each
 * change. submit copies the input, runs the supplied generator on a worker and stores the pair in
 * a shared result before it closes the layer. showSshKeysGenerationDlg holds on to that result
 * from before the layer opens and reads it once the layer has closed. While a key is being
 * generated, the busy flag blocks a second submit as well as cancelling.
 */
#include "app/item/ssh_keys_generation_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/item/fitting_scroll_area.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/password_field_icon_style.h"
#include "app/ui/widgets/progress_ring.h"
#include "app/utils/secret_text.h"
#include "app/utils/worker_task.h"
#include "core/crypto/secure_bytes.h"
#include "core/errors.h"

namespace ostrel {

namespace {

constexpr int kContentWidth = 420;
constexpr int kSpinnerRoom = 28;  // the busy spinner appears under the fields
// Largest share of the window's height that the form may claim as its minimum.
constexpr double kSshDialogHeightShare = 0.6;

// The sizes offered for a family. shownBits has to return one of them, or refresh finds no entry
// to select.
std::vector<int> bitsOf(SshKeyFamily family) {
  switch (family) {
    case SshKeyFamily::rsa:
      return {3072, 4096};
    case SshKeyFamily::ecdsa:
      return {256, 384, 521};
    case SshKeyFamily::ed25519:
      break;
  }
  return {256};
}

QLabel* caption(const QString& text) {
  auto* label = new QLabel(text);
  // Plain text keeps a caption from being interpreted as rich text.
  label->setTextFormat(Qt::PlainText);
  style::applyText(label, style::font(12, 500), QColor::fromRgba(style::kHintInk));
  return label;
}

// A secret held for the worker, wiped when the job is done with it.
std::string_view textOf(const SecureBytes& bytes) {
  // Borrows the buffer without copying it, so the view is valid only while bytes lives.
  return {reinterpret_cast<const char*>(bytes.view().data()), bytes.view().size()};
}

}  // namespace

// Sizes outside the offered ones still map to a kind: RSA takes 4096 for anything but 3072, and
// ECDSA takes P-256 for anything but 384 or 521. Ed25519 ignores bits. 521 is the real size of the
// P-521 curve, not a slip for 512.
SshKeyAlgorithmKind sshKeyAlgorithmKind(SshKeyFamily family, int bits) {
  switch (family) {
    case SshKeyFamily::rsa:
      return bits == 3072 ? SshKeyAlgorithmKind::rsa3072 : SshKeyAlgorithmKind::rsa4096;
    case SshKeyFamily::ecdsa:
      return bits == 384   ? SshKeyAlgorithmKind::ecdsaP384
             : bits == 521 ? SshKeyAlgorithmKind::ecdsaP521
                           : SshKeyAlgorithmKind::ecdsaP256;
    case SshKeyFamily::ed25519:
      break;
  }
  return SshKeyAlgorithmKind::ed25519;
}

SshKeysGenerationDialog::SshKeysGenerationDialog(const QWidget* context, const QString& passphrase,
                                                 SshKeyGenerator generator, QWidget* parent)
    : QWidget(parent),
      generator_(std::move(generator)),
      result_(std::make_shared<std::optional<SshGeneratedKeyPair>>()) {
  setObjectName(QStringLiteral("sshKeysGenerationDialog"));
  setFixedWidth(kContentWidth);
  const AppLocalizations& texts = appTextsOrEnglish(context);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  algorithm_ = new QComboBox();
  algorithm_->setObjectName(QStringLiteral("sshAlgorithm"));
  // Each entry carries its family as item data, and both reading and selecting go through that
  // data, so entries can be reordered freely.
  algorithm_->addItem(texts.sshGenEd25519(), static_cast<int>(SshKeyFamily::ed25519));
  algorithm_->addItem(QStringLiteral("RSA"), static_cast<int>(SshKeyFamily::rsa));
  algorithm_->addItem(QStringLiteral("ECDSA"), static_cast<int>(SshKeyFamily::ecdsa));
  size_ = new QComboBox();
  size_->setObjectName(QStringLiteral("sshKeySize"));
  column->addWidget(caption(texts.sshGenAlgorithm()));
  column->addWidget(algorithm_);
  column->addSpacing(8);
  column->addWidget(caption(texts.sshGenKeySize()));
  column->addWidget(size_);
  column->addSpacing(12);

  comment_ = new OstrelTextField({.labelText = texts.sshGenComment(), .hintText = texts.sshGenCommentHint()});
  comment_->setObjectName(QStringLiteral("sshComment"));
  column->addWidget(comment_);
  column->addSpacing(8);

  // Builds one of the two secret fields. shown and prefix refer to members of the dialog, which is
  // why the reveal callback can keep its reference to shown after this lambda has returned.
  auto secretField = [&](const QString& label, const char* name, bool& shown, PasswordFieldPrefix*& prefix) {
    auto* field = new OstrelTextField({.labelText = label, .hintText = label});
    field->setObjectName(QString::fromLatin1(name));
    QLineEdit* edit = field->edit();
    makeSecretEdit(edit);
    // The text is set before textChanged is connected: refresh touches both fields, both prefixes,
    // the buttons and the spinner, and not all of them exist yet.
    edit->setText(passphrase);
    QPointer<QLineEdit> guarded = edit;
    prefix = PasswordFieldIconStyle::prefix(context, !passphrase.isEmpty(),
                                            [guarded] {
                                              if (guarded) wipeField(guarded);
                                            },
                                            {QStringLiteral("lock_outline"), true, [this, &shown] {
                                               shown = !shown;
                                               refresh();
                                             }});
    field->setPrefix(prefix);
    connect(edit, &QLineEdit::textChanged, this, [this] { refresh(); });
    return field;
  };
  passphrase_ = secretField(texts.sshGenPassphrase(), "sshPassphrase", showPassphrase_, passphrasePrefix_);
  confirmation_ =
      secretField(texts.sshGenConfirmPassphrase(), "sshConfirmPassphrase", showConfirmation_, confirmationPrefix_);
  column->addWidget(passphrase_);
  column->addSpacing(8);
  column->addWidget(confirmation_);
  spinner_ = new ProgressRing(20, QColor::fromRgba(style::kAccent));
  spinner_->setObjectName(QStringLiteral("sshBusy"));
  column->addSpacing(8);
  column->addWidget(spinner_, 0, Qt::AlignHCenter);

  // The buttons are not added to this column. showSshKeysGenerationDlg puts them in the dialog's
  // action row, outside the scrolling part.
  cancel_ = styledButton(texts.cancel(), ostrelSoftFilledButtonStyle(), "sshCancel");
  generate_ = styledButton(texts.sshGenGenerate(), ostrelPrimaryButtonStyle(), "sshGenerate");

  // activated fires only for a choice made by the user, so refresh can set the current index
  // without ending up here again.
  connect(algorithm_, &QComboBox::activated, this,
          [this](int index) { chooseFamily(static_cast<SshKeyFamily>(algorithm_->itemData(index).toInt())); });
  connect(size_, &QComboBox::activated, this, [this](int index) { chooseBits(size_->itemData(index).toInt()); });
  // Return walks through the form: comment, passphrase, confirmation, then submit.
  connect(comment_->edit(), &QLineEdit::returnPressed, this, [this] { passphrase_->edit()->setFocus(); });
  connect(passphrase_->edit(), &QLineEdit::returnPressed, this, [this] { confirmation_->edit()->setFocus(); });
  connect(confirmation_->edit(), &QLineEdit::returnPressed, this, [this] {
    if (!busy_) submit();
  });
  // The returned task is dropped. The QCoro coroutine starts at once and carries on by itself, so
  // it may outlive the dialog, and submit guards against that.
  connect(generate_, &QPushButton::clicked, this, [this] {
    if (!busy_) submit();
  });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (auto* layer = ModalLayer::of(this); layer && !busy_) layer->close(std::nullopt);
  });
  refresh();
}

SshKeysGenerationDialog::~SshKeysGenerationDialog() {
  // The child fields still exist here, since QWidget's own destructor deletes them after this
  // body.
  wipeField(passphrase_->edit());
  wipeField(confirmation_->edit());
  comment_->edit()->clear();
}

// RSA and ECDSA each remember their own size: choosing RSA 3072, switching to ECDSA and coming
// back shows 3072 again.
int SshKeysGenerationDialog::shownBits() const {
  switch (family_) {
    case SshKeyFamily::rsa:
      return rsaBits_;
    case SshKeyFamily::ecdsa:
      return ecdsaBits_;
    case SshKeyFamily::ed25519:
      break;
  }
  return 256;
}

void SshKeysGenerationDialog::chooseFamily(SshKeyFamily family) {
  family_ = family;
  refresh();
}

// Changes only the size of the current family; for Ed25519 there is nothing to store.
void SshKeysGenerationDialog::chooseBits(int bits) {
  if (family_ == SshKeyFamily::rsa) rsaBits_ = bits;
  if (family_ == SshKeyFamily::ecdsa) ecdsaBits_ = bits;
  refresh();
}

// Sets the widgets from the members and field texts alone, so it can be repeated after any change.
// It must not run before the constructor has made all the widgets.
void SshKeysGenerationDialog::refresh() {
  algorithm_->setCurrentIndex(algorithm_->findData(static_cast<int>(family_)));
  // The size list is rebuilt for the current family, and the block keeps the passing index changes
  // from being signalled.
  const QSignalBlocker block(size_);
  size_->clear();
  for (int bits : bitsOf(family_)) size_->addItem(QStringLiteral("%1 bits").arg(bits), bits);
  size_->setCurrentIndex(size_->findData(shownBits()));
  passphrase_->edit()->setEchoMode(showPassphrase_ ? QLineEdit::Normal : QLineEdit::Password);
  confirmation_->edit()->setEchoMode(showConfirmation_ ? QLineEdit::Normal : QLineEdit::Password);
  passphrasePrefix_->setObscured(!showPassphrase_);
  confirmationPrefix_->setObscured(!showConfirmation_);
  passphrasePrefix_->setShowClear(!passphrase_->text().isEmpty());
  confirmationPrefix_->setShowClear(!confirmation_->text().isEmpty());
  algorithm_->setEnabled(!busy_);
  size_->setEnabled(!busy_);
  cancel_->setEnabled(!busy_);
  generate_->setEnabled(!busy_);
  spinner_->setVisible(busy_);
}

void SshKeysGenerationDialog::setBusy(bool busy) {
  busy_ = busy;
  refresh();
}

void SshKeysGenerationDialog::keyPressEvent(QKeyEvent* event) {
  // Esc cancels, but never while a key is being generated.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // Going through the button gives Esc the same path as a click on Cancel.
    if (!busy_) cancel_->click();
    // Accepted even while busy, so the key does not travel on to a parent widget.
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

QCoro::Task<> SshKeysGenerationDialog::submit() {
  // The dialog can be destroyed during the wait below, and this pointer turns null when that
  // happens.
  QPointer<SshKeysGenerationDialog> self = this;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  // Checked before the form turns busy, so a mismatch leaves it ready for correction. Two empty
  // fields match, and the generator then receives an empty passphrase.
  if (passphrase_->text() != confirmation_->text()) {
    showErrorSnackBar(this, texts.sshGenMismatch());
    co_return;
  }
  setBusy(true);
  // All input is read here on the calling thread, so the worker touches no widget and later edits
  // do not reach the running job. The shared pointer lets copies of the job use one passphrase
  // buffer, which outlives the view that textOf makes of it.
  auto job = [generator = generator_, kind = sshKeyAlgorithmKind(family_, shownBits()),
              comment = comment_->text().trimmed().toStdString(),
              passphrase = std::make_shared<SecureBytes>(SecureBytes::fromText(passphrase_->text().toStdString()))] {
    return generator(kind, comment, textOf(*passphrase));
  };
  std::optional<SshGeneratedKeyPair> pair;
  try {
    pair = co_await runOnWorker(std::move(job));
  } catch (const std::exception&) {
    // Reported below; the key generator's message says nothing more to the user.
  }
  // Has to come before any use of a member or of this, since both are invalid once the dialog is
  // gone.
  if (!self) co_return;
  ModalLayer* layer = ModalLayer::of(this);
  if (!pair) {
    if (layer && !layer->isClosing()) showErrorSnackBar(this, texts.sshGenFailed());
    // After a failure the form stays open with its input and can be submitted again.
    setBusy(false);
    co_return;
  }
  *result_ = std::move(pair);
  setBusy(false);
  // The pair is already in result_ at this point, as the caller may read it as soon as the layer
  // closes. The value passed to close is not what carries it: the caller ignores that value.
  if (layer) layer->close(QVariant(true));
}

// Yields nothing when there is no overlay host around context, or when the form closes without a
// pair. Passphrase and generator are taken by value, so the coroutine does not depend on the
// caller's objects while it is suspended.
QCoro::Task<std::optional<SshGeneratedKeyPair>> showSshKeysGenerationDlg(QWidget* context, QString passphrase,
                                                                         SshKeyGenerator generator) {
  OverlayHost* host = OverlayHost::of(context);
  if (host == nullptr) co_return std::nullopt;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  auto* content = new SshKeysGenerationDialog(context, passphrase, std::move(generator));
  // Fetched before the layer opens, because the form may no longer exist once the wait below ends.
  auto result = content->result();

  auto* title = new QWidget();
  auto* titleRow = new QHBoxLayout(title);
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->setSpacing(12);
  titleRow->addWidget(OstrelDialogStyle::titleIcon(QStringLiteral("vpn_key")));
  QLabel* titleLabel = OstrelDialogStyle::titleLabel(texts.sshGenTitle(), context);
  titleLabel->setObjectName(QStringLiteral("sshGenTitle"));
  titleRow->addWidget(titleLabel, 1);

  OstrelAlertDialog::Params params;
  params.title = title;
  auto* scroll = new FittingScrollArea(content, 120);
  useThinScrollBars(scroll);
  // The whole form when the window is tall enough, else a scrolling part of it.
  scroll->setFixedWidth(kContentWidth + scroll->verticalScrollBar()->sizeHint().width());
  // With a form 400 high, plus 28 for the spinner, a window of 900 allows 540 and the minimum is
  // 428. A window of 600 allows only 360, and the rest scrolls.
  scroll->setMinimumHeight(std::min(content->sizeHint().height() + kSpinnerRoom,
                                    static_cast<int>(host->window()->height() * kSshDialogHeightShare)));
  params.content = scroll;
  params.actions = {OstrelDialogStyle::actionRow(content->generateButton(), content->cancelButton())};
  params.maxWidth = kContentWidth + 48;
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName(QStringLiteral("sshKeysGenerationPanel"));
  ModalLayer::Options options = dialog->modalOptions(/*barrierDismissible=*/false);
  options.escapeDismisses = false;  // the content handles Esc, refusing it while busy
  // Suspends until the layer closes, whether by Cancel, Esc or a finished key.
  co_await ModalLayer::show(context, dialog, options);
  co_return std::move(*result);
}

}  // namespace ostrel

#include "moc_ssh_keys_generation_dialog.cpp"
