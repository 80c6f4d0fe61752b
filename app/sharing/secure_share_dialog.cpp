/*
 * Runs the modal dialog that encrypts an item's text, an attachment, a typed text or a picked file
 * into a share file and passes it on to be shared. showSecureShareDialog makes the empty title,
 * content and action widgets; the dialog fills them and lists the trusted devices on a worker.
 * Handlers change plain fields and then call refresh(), which maps that state onto the widgets.
 * runShare gathers the source and the recipient, encrypts on a worker and hands the file over; a
 * device share then closes the dialog, while a password share moves on to a phase that shows the
 * password.
 */
#include "app/sharing/secure_share_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "app/app/app_services.h"
#include "app/generators/password_gen_dialog.h"
#include "app/l10n/app_localizations.h"
#include "app/sharing/share_staged_bytes.h"
#include "app/sharing/share_widgets.h"
#include "app/ui/dialogs/save_bytes_as.h"
#include "app/ui/dialogs/secret_alert_dialog.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/passphrase_derive_field_button.h"
#include "app/ui/widgets/password_field_icon_style.h"
#include "app/ui/widgets/progress_ring.h"
#include "app/ui/widgets/virtual_keyboard_field_button.h"
#include "app/utils/clipboard.h"
#include "app/utils/secret_text.h"
#include "app/utils/worker_task.h"
#include "core/crypto/encryption.h"
#include "core/log.h"
#include "core/sharing/share_file.h"
#include "core/sharing/share_file_names.h"
#include "core/sync/peer_envelope.h"
#include "core/utils/files.h"
#include "core/utils/password_generator.h"

namespace ostrel {
namespace {

// Sets the fixed content width and the width of both selectors; the modal's maximum width derives
// from it, 420 + 40 = 460.
constexpr int kShareDialogWidth = 420;
// The share file is base64 of the bytes plus a little JSON: bytes above this
// would make a file the receiving side refuses to read.
constexpr std::size_t kMaxSharedFileBytes = kMaxShareFileBytes / 4 * 3 - 64 * 1024;

using Kind = SecureShareContent::Kind;

// A password from the generator settings, clamped as the dialog needs.
QString newPasswordFromSettings(AppServices& services) {
  // Without loaded settings the defaults of a fresh Settings object apply, so the dialog can still
  // open with a password filled in.
  const std::shared_ptr<Settings> settings = services.settings().settings();
  const Settings defaults;
  const Settings& s = settings ? *settings : defaults;
  PasswordOptions options;
  // The length is clamped first because it is the upper bound for the special characters on the
  // next line. A stored length of 0 with 5 special characters becomes length 1 with 1 special
  // character; a length of 64 becomes 48.
  options.length = std::clamp(s.passwordLength, 1, 48);
  options.minSpecialChars = s.passwordPunctuation ? std::clamp(s.passwordMinSpecialChars, 0, options.length) : 0;
  options.lowercase = s.passwordLowercase;
  options.uppercase = s.passwordUppercase;
  options.numbers = s.passwordNumbers;
  options.punctuation = s.passwordPunctuation;
  options.avoidAmbiguous = s.passwordAvoidAmbiguous;
  std::string password = generatePassword(options);
  QString text = QString::fromStdString(password);
  // Only the intermediate std::string is wiped here; the returned QString still carries the
  // password and is the caller's to handle.
  secureWipe(password.data(), password.size());
  return text;
}

// Worker job that keeps the devices a share can be made for. A trusted device whose certificate is
// blank is dropped too, since runShare takes the recipient's key from the certificate. The raw
// pointer means the trust manager must outlive the job.
struct LoadDevices {
  TrustManager* trust;
  std::vector<TrustedDevice> operator()() const {
    std::vector<TrustedDevice> kept;
    for (TrustedDevice& device : trust->getTrustedDevices()) {
      if (device.isTrusted && !QString::fromStdString(device.certificate).trimmed().isEmpty()) {
        kept.push_back(std::move(device));
      }
    }
    return kept;
  }
};

// Reads a picked file, then removes our own cache copy of it whatever happened.
struct ReadPicked {
  std::filesystem::path path;
  std::shared_ptr<const SecureBytes> operator()() const {
    std::shared_ptr<const SecureBytes> bytes;
    std::exception_ptr failure;
    try {
      // The size is tested before the read so that an oversized file is never loaded into memory.
      // A missing file makes file_size throw, which ends in the same catch.
      if (std::filesystem::file_size(path) > kMaxSharedFileBytes) throw IoError("file too large to share");
      Bytes read = utils::readFile(path);
      bytes = std::make_shared<const SecureBytes>(read);
      // The contents now live in the SecureBytes copy, so the ordinary read buffer is wiped at
      // once instead of being freed with the data still in it.
      secureWipe(read.data(), read.size());
    } catch (...) {
      // The failure is held back rather than thrown from here, so that the cache clean-up below
      // runs on both paths; it is rethrown afterwards and reaches the catch in runShare.
      failure = std::current_exception();
    }
    deleteAppCacheCopyIfOwned(path);
    if (failure) std::rethrow_exception(failure);
    return bytes;
  }
};

// The encryption, Argon2id included, off the UI thread.
struct Encrypt {
  // Exactly one source and one recipient must be set before this runs. File bytes win over text
  // and a device key wins over a password, and the fallback pointer is dereferenced without a
  // test, so runShare has to fill text when there are no file bytes, and password when there is no
  // key.
  std::optional<Bytes> devicePublicKey;
  std::shared_ptr<const SecureBytes> password;
  std::shared_ptr<const SecureBytes> text;
  std::shared_ptr<const SecureBytes> fileBytes;
  std::string fileName;
  std::optional<std::string> operator()() const {
    OstrelSharePlainInput input;
    if (fileBytes) {
      // The input only views the buffers. They stay alive through the encryption because this job
      // holds shared ownership of them, even if the dialog is gone by then.
      input.plainBytes = fileBytes->view();
      input.originalFileName = fileName;
    } else {
      input.plainText = std::string_view(reinterpret_cast<const char*>(text->data()), text->size());
    }
    if (devicePublicKey) return encryptOstrelShareForDevice(*devicePublicKey, input);
    const std::string_view typed(reinterpret_cast<const char*>(password->data()), password->size());
    return encryptOstrelShareWithPassword(typed, input);
  }
};

// Makes a parentless widget with a margin-free vertical layout, handing the layout back through
// the pointer. The widget owns the layout; the caller must put the widget into a parent.
QWidget* column(QVBoxLayout** layout, int spacing) {
  auto* widget = new QWidget();
  *layout = new QVBoxLayout(widget);
  (*layout)->setContentsMargins(0, 0, 0, 0);
  (*layout)->setSpacing(spacing);
  return widget;
}

QPushButton* iconButton(const QString& text, const QString& glyph, const char* name) {
  QPushButton* button = styledButton(text, ostrelSoftFilledButtonStyle(), name);
  button->setIcon(QIcon(materialGlyphPixmap(glyph, QColor::fromRgba(style::kAccent), 18, 2.0)));
  return button;
}

// The widgets that have to exist before the dialog does, because the base class takes them in its
// constructor parameters. The dialog keeps these pointers to fill them later. Content and actions
// must come from column(), since their layouts are cast to QVBoxLayout without a check.
struct Frame {
  QLabel* title = nullptr;
  QWidget* content = nullptr;
  QWidget* actions = nullptr;
};

class SecureShareDialog : public SecretAlertDialog {
 public:
  SecureShareDialog(QWidget* context, SecureShareContent content, Params params, Frame frame)
      : SecretAlertDialog(std::move(params)),
        content_(std::move(content)),
        texts_(appTextsOrEnglish(context)),
        frame_(frame) {
    setObjectName(QStringLiteral("secureShareDialog"));
    buildContent();
    buildActions();
    // Setting the text fires textChanged and so refresh(), which touches widgets from both build
    // steps. That is why buildContent and buildActions must have finished before this line.
    password_->edit()->setText(newPasswordFromSettings(AppServices::of(context)));
    refresh();
    loadDevices();
  }

 private:
  bool isItem() const { return content_.kind == Kind::item; }
  // An empty device list counts as password mode whatever the index says. While the devices are
  // still loading modeIndex_ is 0, yet this returns false.
  bool deviceMode() const { return !devices_.empty() && modeIndex_ == 0; }

  void buildContent() {
    QVBoxLayout* main = nullptr;
    frame_.content->setFixedWidth(kShareDialogWidth);
    main = static_cast<QVBoxLayout*>(frame_.content->layout());
    loading_ = new ProgressRing(28, QColor::fromRgba(style::kAccent), 3);
    loading_->setObjectName(QStringLiteral("secureShareLoading"));
    main->addWidget(loading_, 0, Qt::AlignHCenter);

    QVBoxLayout* setup = nullptr;
    setup_ = column(&setup, 12);
    setup_->setObjectName(QStringLiteral("secureShareSetup"));
    main->addWidget(setup_);
    if (content_.kind == Kind::attachment) {
      auto* name = new QLabel();
      // The name comes from the content, so it is shown as plain text: a name such as
      // "<b>a</b>.txt" appears literally and is not rendered as markup.
      name->setTextFormat(Qt::PlainText);
      name->setText(content_.attachmentName);
      name->setWordWrap(true);
      name->setObjectName(QStringLiteral("secureShareAttachmentName"));
      style::applyText(name, style::font(16, 500), QColor::fromRgba(style::kTitleInk));
      setup->addWidget(name);
    } else if (content_.kind == Kind::textOrFile) {
      buildSourcePart(setup);
    }
    noDevices_ = mutedTip(texts_.secureShareNoDevices(), "secureShareNoDevices");
    setup->addWidget(noDevices_);
    // The order of the labels fixes the meaning of modeIndex_: 0 is for a device, 1 is with a
    // password. deviceMode() and loadDevices() rely on it.
    modeSelector_ = new SegmentSelector(
        {texts_.secureShareForDevice(), texts_.secureShareWithPassword()}, 0,
        [this](int index) {
          modeIndex_ = index;
          refresh();
        },
        {"secureShareModeDevice", "secureShareModePassword"}, kShareDialogWidth);
    setup->addWidget(modeSelector_);
    deviceTip_ = mutedTip(texts_.secureShareDeviceTip(), "secureShareDeviceTip");
    setup->addWidget(deviceTip_);
    // An empty layout that holds the place of the device menu between the tips; loadDevices puts
    // the menu in once it knows there are devices.
    deviceSlot_ = new QVBoxLayout();
    setup->addLayout(deviceSlot_);
    passwordTip_ = mutedTip(texts_.secureSharePasswordTip(), "secureSharePasswordTip");
    setup->addWidget(passwordTip_);
    buildPasswordField(setup);

    QVBoxLayout* handoff = nullptr;
    handoff_ = column(&handoff, 16);
    main->addWidget(handoff_);
    handoff->addWidget(mutedTip(texts_.secureShareHandoffText(), "secureShareHandoffText"));
    handoffField_ = new OstrelTextField({.labelText = texts_.secureSharePasswordLabel(), .hintText = {}});
    handoffField_->setObjectName(QStringLiteral("secureShareHandoffField"));
    handoffField_->edit()->setReadOnly(true);
    handoffToggle_ = new PasswordFieldVisibilityToggle(
        true,
        [this] {
          handoffObscured_ = !handoffObscured_;
          refresh();
        },
        this);
    handoffField_->setPrefix(handoffToggle_);
    // No keyboard button is passed, as this field is read-only.
    addSecretField(handoffField_->edit(), nullptr);
    handoff->addWidget(handoffField_);
  }

  void buildSourcePart(QVBoxLayout* setup) {
    // Built for the textOrFile kind only, so this selector and the widgets below stay null for the
    // other kinds. Index 0 is the text box and 1 the file box.
    sourceSelector_ = new SegmentSelector(
        {texts_.secureShareSourceText(), texts_.secureShareSourceFile()}, 0,
        [this](int index) {
          sourceIndex_ = index;
          refresh();
        },
        {"secureShareSourceText", "secureShareSourceFile"}, kShareDialogWidth);
    setup->addWidget(sourceSelector_);

    QVBoxLayout* text = nullptr;
    textBox_ = column(&text, 4);
    auto* row = new QHBoxLayout();
    row->setSpacing(4);
    plain_ = new QPlainTextEdit();
    useThinScrollBars(plain_);
    plain_->setObjectName(QStringLiteral("secureShareText"));
    plain_->setPlaceholderText(texts_.secureShareTextLabel());
    // Tab leaves the box instead of typing a tab character, so the dialog can be walked through by
    // keyboard.
    plain_->setTabChangesFocus(true);
    const int line = plain_->fontMetrics().lineSpacing();
    // The box grows between 5 and 12 lines: with a line spacing of 20 px that is 116 to 256 px.
    plain_->setMinimumHeight(line * 5 + 16);
    plain_->setMaximumHeight(line * 12 + 16);
    const style::Palette inks = style::Palette::of(plain_);
    plain_->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 6px; background: %2;"
                                         " padding: 6px; font-size: 14px; }")
                              .arg(style::qss(inks.hairline), style::qss(inks.surface)));
    style::setFieldInks(plain_, inks.title);
    row->addWidget(plain_, 1);
    QToolButton* paste = PasswordFieldIconStyle::iconButton(
        QStringLiteral("content_paste"), [this] { pasteText(); }, texts_.secureSharePaste());
    paste->setObjectName(QStringLiteral("secureSharePaste"));
    row->addWidget(paste, 0, Qt::AlignTop);
    text->addLayout(row);
    setup->addWidget(textBox_);

    QVBoxLayout* file = nullptr;
    fileBox_ = column(&file, 6);
    QPushButton* choose = styledButton(texts_.secureShareChooseFile(), outlinedBtnStyle(), "secureShareChooseFile");
    choose->setIcon(QIcon(materialGlyphPixmap(QStringLiteral("attach_file"), QColor::fromRgba(style::kAccent), 18, 2)));
    connect(choose, &QPushButton::clicked, this, [this] { pickSourceFile(); });
    file->addWidget(choose, 0, Qt::AlignLeft);
    pickedName_ = mutedTip(texts_.secureShareChooseFileToEncrypt(), "secureSharePickedName");
    file->addWidget(pickedName_);
    setup->addWidget(fileBox_);
  }

  void buildPasswordField(QVBoxLayout* setup) {
    password_ = new OstrelTextField({.labelText = texts_.secureSharePasswordLabel(), .hintText = {}});
    password_->setObjectName(QStringLiteral("secureSharePassword"));
    QLineEdit* edit = password_->edit();
    prefix_ = PasswordFieldIconStyle::prefix(this, false, [this] { wipeField(password_->edit()); },
                                             {.obscured = true, .onToggleVisibility = [this] {
                                                passwordObscured_ = !passwordObscured_;
                                                refresh();
                                              }});
    password_->setPrefix(prefix_);
    QToolButton* generate = PasswordFieldIconStyle::iconButton(
        QStringLiteral("auto_fix_high"), [this] { openPasswordGenerator(); }, texts_.secureShareGeneratePassword());
    generate->setObjectName(QStringLiteral("secureShareGenerate"));
    auto* derive = new PassphraseDeriveFieldButton(edit, true, [this] { refresh(); });
    // Submitting from the on-screen keyboard goes to the same method as the Share button, and
    // therefore past the same guards.
    auto* keyboard = new VirtualKeyboardFieldButton(
        edit, {.enabled = true, .onChanged = [this] { refresh(); }, .onSubmit = [this] { shareEncryptedFile(); }});
    addSecretField(edit, keyboard);
    password_->setSuffix(PasswordFieldIconStyle::suffixRow({generate, derive, keyboard}));
    // Keeps the clear button in step with the text, as refresh() shows it only when the field is
    // not empty.
    connect(edit, &QLineEdit::textChanged, this, [this] { refresh(); });
    setup->addWidget(password_);
  }

  void buildActions() {
    auto* layout = static_cast<QVBoxLayout*>(frame_.actions->layout());
    cancel_ = styledButton(texts_.cancel(), ostrelSoftFilledButtonStyle(), "secureShareCancel");
    share_ = styledButton(texts_.secureShareAction(), ostrelPrimaryButtonStyle(), "secureShareAction");
    setupActions_ = OstrelDialogStyle::actionRow(share_, cancel_);
    // The row halves its width; the action's label is the longer one (in
    // French it would be cut), so it keeps its whole width and Cancel gives way.
    share_->ensurePolished();
    // The size hint takes the button's style into account only after polishing, hence the call
    // just before.
    share_->setMinimumWidth(share_->sizeHint().width());
    layout->addWidget(setupActions_);
    connect(cancel_, &QPushButton::clicked, this, [this] { closeDialog(); });
    connect(share_, &QPushButton::clicked, this, [this] { shareEncryptedFile(); });

    // Both action rows sit in the same layout; refresh() shows one of them according to the phase.
    handoffActions_ = new QWidget();
    auto* row = new QHBoxLayout(handoffActions_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch();
    QPushButton* copy = iconButton(texts_.secureShareCopy(), QStringLiteral("content_copy"), "secureShareCopy");
    QPushButton* share = iconButton(texts_.secureShareShare(), QStringLiteral("share"), "secureShareSharePassword");
    QPushButton* close = iconButton(texts_.close(), QStringLiteral("close"), "secureShareClose");
    row->addWidget(copy);
    row->addWidget(share);
    row->addWidget(close);
    row->addStretch();
    layout->addWidget(handoffActions_);
    connect(copy, &QPushButton::clicked, this, [this] { copyHandoffPassword(); });
    connect(share, &QPushButton::clicked, this, [this] { shareHandoffPassword(); });
    connect(close, &QPushButton::clicked, this, [this] { closeDialog(); });
  }

  // The one place that turns state into visibility, labels and echo modes, so it can be called
  // again at any time after the widgets are built. Optional widgets are tested for null. It never
  // writes the password text, so the textChanged handler that calls it does not set itself off
  // again.
  void refresh() {
    if (wiped()) return;
    const bool handoff = phase_ == Phase::handoff;
    frame_.title->setText(handoff    ? texts_.secureShareHandoffTitle()
                          : isItem() ? texts_.secureShareItemTitle()
                                     : texts_.secureShareTitle());
    loading_->setVisible(loadingDevices_ && !handoff);
    setup_->setVisible(!loadingDevices_ && !handoff);
    handoff_->setVisible(handoff);
    setupActions_->setVisible(!handoff);
    handoffActions_->setVisible(handoff);
    cancel_->setEnabled(!loadingDevices_);
    // Disabling the button is not the whole guard: the keyboard's submit does not pass through it,
    // so shareEncryptedFile tests the same state again.
    share_->setEnabled(!loadingDevices_ && !busy_);
    if (sourceSelector_) {
      textBox_->setVisible(sourceIndex_ == 0);
      fileBox_->setVisible(sourceIndex_ == 1);
      pickedName_->setText(pickedPath_.isEmpty() ? texts_.secureShareChooseFileToEncrypt()
                                                 : QFileInfo(pickedPath_).fileName());
    }
    noDevices_->setVisible(devices_.empty());
    modeSelector_->setVisible(!devices_.empty());
    modeSelector_->setCurrent(modeIndex_);
    deviceTip_->setVisible(deviceMode());
    if (deviceMenu_) deviceMenu_->setVisible(deviceMode());
    passwordTip_->setVisible(!deviceMode());
    password_->setVisible(!deviceMode());
    password_->edit()->setEchoMode(passwordObscured_ ? QLineEdit::Password : QLineEdit::Normal);
    prefix_->setObscured(passwordObscured_);
    prefix_->setShowClear(!password_->edit()->text().isEmpty());
    handoffField_->edit()->setEchoMode(handoffObscured_ ? QLineEdit::Password : QLineEdit::Normal);
    handoffToggle_->setObscured(handoffObscured_);
  }

  void closeDialog() {
    if (ModalLayer* layer = ModalLayer::of(this)) layer->close(std::nullopt);
  }

  // Started by the constructor and not awaited. When loading fails the list just stays empty, and
  // the dialog goes on with the password as the only way to share.
  QCoro::Task<> loadDevices() {
    QPointer<SecureShareDialog> self = this;
    std::vector<TrustedDevice> devices;
    try {
      LoadDevices load{&AppServices::of(this).trustManager()};
      devices = co_await runOnWorker(std::move(load));
    } catch (const std::exception& error) {
      log::warn("share", std::string("loading the trusted devices failed: ") + error.what());
    }
    // The dialog may be deleted while the worker runs. The QPointer is tested first because
    // wiped() reads the object itself; the other coroutines here that go on using the dialog after
    // a wait follow the same order.
    if (!self || wiped()) co_return;
    devices_ = std::move(devices);
    loadingDevices_ = false;
    // Devices found means the device mode is preselected; without any, the index moves to the
    // password so that it agrees with what is shown.
    modeIndex_ = devices_.empty() ? 1 : 0;
    selectedDevice_ = 0;
    if (!devices_.empty()) {
      QList<ChoiceDropdown::Choice> choices;
      for (std::size_t i = 0; i < devices_.size(); ++i) {
        // Each choice carries its position in devices_. The list is not changed after this point,
        // so selectedDevice_ remains a valid index for runShare.
        choices.append({static_cast<int>(i), QString::fromStdString(devices_[i].deviceName)});
      }
      deviceMenu_ = new PlainDropdown(choices, 0, [this](const QVariant& value) { selectedDevice_ = value.toInt(); });
      deviceMenu_->setObjectName(QStringLiteral("secureShareDevices"));
      deviceMenu_->setToolTip(texts_.secureShareDevicesHint());
      deviceMenu_->setMaxVisibleItems(6);  // about 280 px of rows
      deviceSlot_->addWidget(deviceMenu_);
    }
    refresh();
  }

  // A cancelled generator or an empty result leaves the current password in place. After filling
  // the field, the local string is wiped.
  QCoro::Task<> openPasswordGenerator() {
    QPointer<SecureShareDialog> self = this;
    std::optional<QString> chosen = co_await showPasswordGenDlg(this);
    if (!self || wiped() || !chosen || chosen->isEmpty()) co_return;
    password_->edit()->setText(*chosen);
    wipeText(*chosen);
    password_->edit()->setCursorPosition(static_cast<int>(password_->edit()->text().size()));
  }

  // Only remembers the path; the file is read when the share is started. Cancelling keeps an
  // earlier choice.
  QCoro::Task<> pickSourceFile() {
    QPointer<SecureShareDialog> self = this;
    platform::FilePickerRequest request;
    request.kind = platform::FilePickerRequest::Kind::openFile;
    request.title = texts_.secureShareChooseFile();
    const std::optional<QString> path = co_await pickFilePath(this, request);
    if (!self || wiped() || !path) co_return;
    pickedPath_ = *path;
    refresh();
  }

  // Replaces the whole text rather than inserting at the cursor. A clipboard without text leaves
  // the box as it is.
  void pasteText() {
    const QClipboard* clipboard = QApplication::clipboard();
    const QMimeData* clip = clipboard ? clipboard->mimeData() : nullptr;
    if (clip == nullptr || !clip->hasText()) return;
    plain_->setPlainText(clip->text());
    plain_->moveCursor(QTextCursor::End);
  }

  // Reads the dialog's own state, so a coroutine must have tested its QPointer before calling
  // this.
  void toast(const QString& message) {
    if (!wiped()) showErrorSnackBar(this, message);
  }

  QCoro::Task<> shareEncryptedFile() {
    // A second press while a share runs does nothing.
    if (busy_ || wiped() || loadingDevices_ || phase_ != Phase::setup) co_return;
    // Cancel stays live while the key is derived and the sheet is open.
    QPointer<SecureShareDialog> self = this;
    // Set before the first wait, so that a second press or keyboard submit meets the guard above.
    // It is cleared only if the dialog still exists; after a finished password share the handoff
    // phase keeps further shares out instead.
    busy_ = true;
    refresh();
    co_await runShare();
    if (self && !wiped()) {
      busy_ = false;
      refresh();
    }
  }

  // Works through source, recipient, encryption and hand-off. A failed step shows a toast and
  // returns with phase_ still at setup, after which shareEncryptedFile enables the Share button
  // again. If the dialog is gone or wiped after a wait, it ends silently.
  QCoro::Task<> runShare() {
    QPointer<SecureShareDialog> self = this;
    Encrypt job;
    QString shareName = QStringLiteral("shared_item.ostrelshare");
    QString subject = content_.itemTitle;
    const bool fileSource = content_.kind == Kind::attachment || (sourceSelector_ && sourceIndex_ == 1);
    // 1. What is shared.
    if (content_.kind == Kind::attachment) {
      if (content_.attachmentName.trimmed().isEmpty() || !content_.attachmentBytes) {
        co_return toast(texts_.secureShareCouldNotCreate());
      }
      // The job shares ownership of the attachment's buffer, so the worker can finish even if the
      // dialog and its content are destroyed meanwhile.
      job.fileBytes = content_.attachmentBytes;
      job.fileName = content_.attachmentName.toStdString();
    } else if (fileSource) {
      if (pickedPath_.isEmpty()) co_return toast(texts_.secureShareChooseFileToEncrypt());
      try {
        ReadPicked read{pickedPath_.toStdString()};
        job.fileBytes = co_await runOnWorker(std::move(read));
      } catch (const std::exception& error) {
        log::warn("share", std::string("reading the picked file failed: ") + error.what());
        if (self) toast(texts_.secureShareCouldNotReadFile());
        co_return;
      }
      if (!self || wiped()) co_return;
      job.fileName = securedShareSafeOriginalFileName(pickedPath_.toStdString());
    } else if (content_.kind == Kind::textOrFile) {
      const QString text = plain_->toPlainText();
      // Trimming only decides whether there is anything to share; the text itself is encrypted
      // with its surrounding spaces.
      if (text.trimmed().isEmpty()) co_return toast(texts_.secureShareEnterText());
      job.text = std::make_shared<const SecureBytes>(utf8Secret(text));
    } else {
      job.text = std::make_shared<const SecureBytes>(utf8Secret(content_.itemText));
    }
    // An item keeps the defaults from the top of the method, its title as subject and the fixed
    // file name; the other kinds replace both.
    if (!isItem()) {
      subject = fileSource ? texts_.secureShareSubjectFile() : texts_.secureShareSubjectText();
      shareName = fileSource ? QString::fromStdString(shareFileNameForFile(job.fileName))
                             : QStringLiteral("shared_text.ostrelshare");
    }
    // 2. For whom.
    const bool forDevice = deviceMode();
    QString handoffPassword;
    // The mode was read once into forDevice, because the selector stays usable while the worker
    // runs. The instructions and the last step must match the key the file was really encrypted
    // with, not a later switch.
    if (forDevice) {
      const std::size_t index = static_cast<std::size_t>(selectedDevice_);
      // A selection out of range and a certificate that yields no key both leave the key unset, so
      // the one test below covers both.
      if (index < devices_.size()) job.devicePublicKey = certificateX25519Key(devices_[index].certificate);
      if (!job.devicePublicKey) co_return toast(texts_.secureShareCouldNotCreate());
    } else {
      // The trimmed password is used for the encryption and later for the handoff field alike:
      // typing " abc " encrypts with "abc" and shows "abc", so the recipient gets the password
      // that opens the file.
      handoffPassword = password_->edit()->text().trimmed();
      if (handoffPassword.isEmpty()) co_return toast(texts_.secureShareCouldNotCreate());
      job.password = std::make_shared<const SecureBytes>(utf8Secret(handoffPassword));
    }
    // 3. The share file.
    std::optional<std::string> json;
    try {
      json = co_await runOnWorker(std::move(job));
    } catch (const std::exception& error) {
      // The exception is only logged here; json stays empty, so it is reported by the same branch
      // as an encryption that returned nothing.
      log::warn("share", std::string("encrypting the share failed: ") + error.what());
    }
    // Closing the dialog during the encryption drops the result, and no file is handed over.
    if (!self || wiped()) co_return;
    if (!json) {
      wipeText(handoffPassword);
      co_return toast(texts_.secureShareCouldNotCreate());
    }
    // 4. The hand-off.
    const QString instructions =
        forDevice ? texts_.secureShareDeviceInstructions() : texts_.secureSharePasswordInstructions();
    try {
      SecureBytes fileBytes = SecureBytes::fromText(*json);
      StagedShareOptions options{QString::fromLatin1(kShareMimeType.data()), instructions};
      co_await shareStagedBytes(this, std::move(fileBytes), shareName, subject, std::move(options));
    } catch (const std::exception& error) {
      log::warn("share", std::string("handing the share file over failed: ") + error.what());
      wipeText(handoffPassword);
      if (self) toast(texts_.secureShareCouldNotPrepare());
      co_return;
    }
    if (!self || wiped()) co_return;
    // A device share has no password to pass on, so the dialog is done. A password share stays
    // open, because the recipient still needs the password.
    if (forDevice) co_return closeDialog();
    handoffField_->edit()->setText(handoffPassword);
    wipeText(handoffPassword);
    handoffObscured_ = true;
    // Changed after the field is filled, and never set back to setup, so this dialog makes no
    // second file once the password is shown.
    phase_ = Phase::handoff;
    refresh();
    handoffField_->edit()->setCursorPosition(static_cast<int>(handoffField_->edit()->text().size()));
  }

  // Takes the password from the handoff field and not from the setup field, which may have been
  // edited while the file was being encrypted. It is marked as a secret for the clipboard helper,
  // which also gets the auto-clear service.
  void copyHandoffPassword() {
    const QString text = handoffField_->edit()->text();
    if (text.isEmpty()) return;
    copyToClipboard(AppServices::of(this).clipboardAutoClear(), text, ClipboardContent::secret);
    showSuccessSnackBar(this, texts_.copied());
  }

  // A failure is only logged, and the password stays on screen to be copied or shared again. No
  // member is used after the wait, so there is no QPointer test here.
  QCoro::Task<> shareHandoffPassword() {
    const QString text = handoffField_->edit()->text();
    if (text.isEmpty()) co_return;
    try {
      co_await shareText(this, text);
    } catch (const std::exception& error) {
      log::warn("share", std::string("sharing the password failed: ") + error.what());
    }
  }

  enum class Phase { setup, handoff };

  SecureShareContent content_;
  // A reference, not a copy: the localizations must outlive the dialog.
  const AppLocalizations& texts_;
  Frame frame_;
  std::vector<TrustedDevice> devices_;
  // Starts as true so that the first refresh shows the progress ring in place of the setup part.
  bool loadingDevices_ = true;
  int selectedDevice_ = 0;
  int modeIndex_ = 0;
  int sourceIndex_ = 0;
  // Empty until a file is picked; runShare then asks for a file instead of reading one.
  QString pickedPath_;
  bool passwordObscured_ = true;
  bool handoffObscured_ = true;
  bool busy_ = false;
  Phase phase_ = Phase::setup;

  ProgressRing* loading_ = nullptr;
  QWidget* setup_ = nullptr;
  QWidget* handoff_ = nullptr;
  SegmentSelector* sourceSelector_ = nullptr;
  QWidget* textBox_ = nullptr;
  QPlainTextEdit* plain_ = nullptr;
  QWidget* fileBox_ = nullptr;
  QLabel* pickedName_ = nullptr;
  QLabel* noDevices_ = nullptr;
  SegmentSelector* modeSelector_ = nullptr;
  QLabel* deviceTip_ = nullptr;
  QVBoxLayout* deviceSlot_ = nullptr;
  // Stays null when no usable device was found, so it is tested before use.
  PlainDropdown* deviceMenu_ = nullptr;
  QLabel* passwordTip_ = nullptr;
  OstrelTextField* password_ = nullptr;
  PasswordFieldPrefix* prefix_ = nullptr;
  OstrelTextField* handoffField_ = nullptr;
  PasswordFieldVisibilityToggle* handoffToggle_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* share_ = nullptr;
  QWidget* setupActions_ = nullptr;
  QWidget* handoffActions_ = nullptr;
};

}  // namespace

// Returns at once when the context has no overlay host, before any widget is created; otherwise it
// completes when the modal layer is closed.
QCoro::Task<> showSecureShareDialog(QWidget* context, SecureShareContent content) {
  if (OverlayHost::of(context) == nullptr) co_return;
  Frame frame;
  // The text is left empty because refresh() sets the title by kind and phase.
  frame.title = OstrelDialogStyle::titleLabel(QString(), context);
  frame.title->setTextFormat(Qt::PlainText);
  frame.title->setObjectName(QStringLiteral("secureShareTitle"));
  QVBoxLayout* contentLayout = nullptr;
  frame.content = column(&contentLayout, 12);
  QVBoxLayout* actionsLayout = nullptr;
  frame.actions = column(&actionsLayout, 0);
  OstrelAlertDialog::Params params;
  params.title = frame.title;
  params.content = frame.content;
  params.actions = {frame.actions};
  params.scrollable = true;
  params.maxWidth = kShareDialogWidth + 40;
  // Has to be read before the content is moved into the dialog on the next line. Escape closes the
  // dialog for attachments, texts and files, but not for an item; a click outside closes none of
  // them.
  const bool escapeCloses = content.kind != Kind::item;
  auto* dialog = new SecureShareDialog(context, std::move(content), std::move(params), frame);
  ModalLayer::Options options = dialog->modalOptions(/*barrierDismissible=*/false);
  options.escapeDismisses = escapeCloses;
  co_await ModalLayer::show(context, dialog, options);
}

}  // namespace ostrel
