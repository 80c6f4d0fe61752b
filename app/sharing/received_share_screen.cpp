/*
 * Opens a share file, decrypts it and offers the result for saving, copying or adding to a vault.
 * The first show event starts loadFile(), which parses the file on a worker and then either tries
 * the device identity or shows the password form. Both routes meet in applyDecryptSuccess(), which
 * fills the file panel or the text panel. Pages are built up front and switched by showPage().
 * After each worker call the coroutine tests a QPointer, since the screen can close meanwhile.
 */
#include "app/sharing/received_share_screen.h"

#include <sys/stat.h>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/app/new_item_screen.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/save_bytes_as.h"
#include "app/ui/error_toast.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/passphrase_derive_field_button.h"
#include "app/ui/widgets/password_field_icon_style.h"
#include "app/ui/widgets/password_qr_scan_field_button.h"
#include "app/ui/widgets/plain_tool_tip.h"
#include "app/ui/widgets/progress_ring.h"
#include "app/ui/widgets/texts_when_polished.h"
#include "app/ui/widgets/virtual_keyboard_field_button.h"
#include "app/utils/clipboard.h"
#include "app/utils/secret_text.h"
#include "app/utils/worker_task.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/sharing/received_text_item.h"
#include "core/sharing/share_file_names.h"
#include "core/sync/device_identity.h"
#include "core/utils/files.h"
#include "core/utils/text.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {
namespace {

constexpr int kContentWidth = 520;

// `unreadable` covers a missing, irregular, oversized or non-UTF-8 file and a failed read;
// `notAShare` means the text was read but did not parse. Each has its own message in loadFile().
enum class LoadFailure { none, unreadable, notAShare };

struct Loaded {
  // Set exactly when failure is `none`; loadFile() relies on this when it uses the payload after
  // ruling out both failures.
  std::optional<OstrelSharePayload> payload;
  LoadFailure failure = LoadFailure::none;
};

// Reads and parses the file, bounded in size, off the UI thread.
struct LoadShare {
  std::filesystem::path path;
  Loaded operator()() const {
    struct stat st {};
    // stat() follows links, so a link to a regular file is accepted. Directories, pipes and
    // devices are refused before the read, which could block on a pipe.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {std::nullopt, LoadFailure::unreadable};
    // Tested before reading, so an oversized file is not loaded into memory just to be refused.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxShareFileBytes) return {std::nullopt, LoadFailure::unreadable};
    Bytes bytes;
    try {
      bytes = utils::readFile(path);
    } catch (const std::exception&) {
      return {std::nullopt, LoadFailure::unreadable};
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The size is tested again on the bytes actually read, because the file can grow between
    // stat() and the read.
    if (bytes.size() > kMaxShareFileBytes || !utils::isValidUtf8(text)) return {std::nullopt, LoadFailure::unreadable};
    std::optional<OstrelSharePayload> payload = OstrelSharePayload::parseJsonString(text);
    if (!payload) return {std::nullopt, LoadFailure::notAShare};
    return {std::move(payload), LoadFailure::none};
  }
};

// This device's identity (never made here) and the decryption with it.
struct DecryptForDevice {
  // Only the trust manager is borrowed, so it has to outlive the worker call. The payload is a
  // copy, which lets the screen close while decryption runs.
  TrustManager* trust;
  OstrelSharePayload payload;
  OstrelShareDecryptOutcome operator()() const {
    OstrelShareDecryptOutcome refused;
    // The answer for a device without an identity or without private keys, so that neither case
    // reaches the decryption.
    refused.result = OstrelShareDecryptResult::wrongDevice;
    std::shared_ptr<const DeviceIdentity> identity;
    // A failure here is logged and leaves `identity` null, which the test below turns into the
    // refusal.
    try {
      trust->initialize();
      identity = trust->cachedIdentity();
    } catch (const std::exception& error) {
      log::warn("share", std::string("no device identity to open a share: ") + error.what());
    }
    if (!identity || !identity->hasPrivateKeys()) return refused;
    return decryptOstrelShareWithIdentity(payload, *identity);
  }
};

struct DecryptWithPassword {
  OstrelSharePayload payload;
  // Shared so that copies of this functor refer to one buffer instead of each holding the secret
  // again.
  std::shared_ptr<const SecureBytes> password;
  OstrelShareDecryptOutcome operator()() const {
    return decryptOstrelShareWithPassword(
        payload, std::string_view(reinterpret_cast<const char*>(password->data()), password->size()));
  }
};

QLabel* wrapped(const QString& text, const QFont& font, const QColor& color, const char* name) {
  auto* label = new QLabel(text);
  // A QLabel guesses the format by default and would render markup. File names and texts from a
  // share have to appear as the characters they are.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setObjectName(QLatin1String(name));
  style::applyText(label, font, color);
  return label;
}

// A page whose column is at most kContentWidth wide, centred, scrolling.
QWidget* scrollingPage(QWidget* column) {
  column->setMaximumWidth(kContentWidth);
  auto* holder = new QWidget();
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(24, 24, 24, 24);
  row->addStretch();
  // Only the column has a stretch factor, so it grows first and the side stretches split what is
  // left. A page 800 wide has 752 inside its margins: 520 for the column and 116 on each side.
  row->addWidget(column, 1);
  row->addStretch();
  auto* scroll = new QScrollArea();
  useThinScrollBars(scroll);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setWidget(holder);
  scroll->viewport()->setAutoFillBackground(false);
  holder->setAutoFillBackground(false);
  return scroll;
}

QPushButton* filledButton(const QString& glyph, const char* name) {
  QPushButton* button = styledButton(QString(), ostrelPrimaryButtonStyle(), name);
  if (!glyph.isEmpty()) button->setIcon(QIcon(materialGlyphPixmap(glyph, Qt::white, 18, 2.0)));
  button->setMinimumHeight(44);
  return button;
}

}  // namespace

ReceivedShareScreen::ReceivedShareScreen(QString filePath, QWidget* parent)
    : QWidget(parent), filePath_(std::move(filePath)) {
  setObjectName(QStringLiteral("receivedShareScreen"));
  // showPage() casts a Shown value to a page index, so the order in which the pages are added has
  // to match that enum. Moving one would show the wrong page.
  pages_ = new QStackedWidget();
  auto* loading = new QWidget();
  auto* loadingColumn = new QVBoxLayout(loading);
  loadingColumn->addWidget(new ProgressRing(32, QColor::fromRgba(style::kAccent), 3), 0, Qt::AlignCenter);
  pages_->addWidget(loading);
  message_ = wrapped(QString(), style::font(16, 500), QColor::fromRgba(style::kTitleInk), "receivedShareMessage");
  message_->setAlignment(Qt::AlignCenter);
  auto* messagePage = new QWidget();
  auto* messageColumn = new QVBoxLayout(messagePage);
  messageColumn->setContentsMargins(32, 32, 32, 32);
  messageColumn->addWidget(message_, 0, Qt::AlignCenter);
  pages_->addWidget(messagePage);
  pages_->addWidget(buildPasswordForm());
  pages_->addWidget(buildFilePanel());
  pages_->addWidget(buildTextPanel());

  auto* title = new AppLogoScreenTitle(QString());
  auto* scaffold = new SecondaryScreenScaffold(
      {.title = title, .body = pages_, .backgroundColor = ostrelScaffoldBackground(this), .onBack = [this] {
         closeScreen();
       }});
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scaffold);
  // Placed after the builders because the callback uses password_, decrypt_ and copy_, which they
  // create.
  applyTextsWhenPolished(this, [this, title](const AppLocalizations& texts) {
    title->setTitle(texts.receivedShareTitle());
    password_->setLabelAndHint(texts.password(), texts.password());
    decrypt_->setText(texts.receivedShareDecrypt());
    copy_->setText(texts.receivedShareCopyText());
  });
}

ReceivedShareScreen::~ReceivedShareScreen() {
  // A listener number of 0 means the screen was never shown and has nothing to remove. The
  // services are looked up with find(), whose result may be null here.
  if (AppServices* services = AppServices::find(this); services && vaultListener_ != 0) {
    services->controller().openVaultList().removeListener(vaultListener_);
  }
  // The decrypted text is held by the member and shown by the label, so both are cleared. The
  // label still exists, as ~QWidget deletes the children later.
  wipeText(text_);
  if (textLabel_) textLabel_->clear();
}

QString ReceivedShareScreen::message() const { return message_->text(); }

void ReceivedShareScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The page can be shown more than once, but a second run would add another listener and load the
  // file again.
  if (started_) return;
  started_ = true;
  // Vaults can open or close while the text panel is up, and its buttons have to follow the list.
  vaultListener_ =
      AppServices::of(this).controller().openVaultList().addListener([self = QPointer<ReceivedShareScreen>(this)] {
        if (self) self->rebuildAddButtons();
      });
  loadFile();
}

void ReceivedShareScreen::showPage(Shown shown) {
  shown_ = shown;
  pages_->setCurrentIndex(static_cast<int>(shown));
  if (shown == Shown::password) password_->edit()->setFocus();
  // Refreshed on entry, so the buttons match the vaults open now and not those at the last change.
  if (shown == Shown::text) rebuildAddButtons();
}

void ReceivedShareScreen::showMessage(const QString& message) {
  message_->setText(message);
  showPage(Shown::message);
}

// The loading page stays up until this or one of its follow-ups picks another page.
QCoro::Task<> ReceivedShareScreen::loadFile() {
  QPointer<ReceivedShareScreen> self = this;
  // The functor carries its own copy of the path, so the worker does not touch the widget.
  LoadShare load{filePath_.toStdString()};
  const Loaded loaded = co_await runOnWorker(std::move(load));
  if (!self) co_return;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  if (loaded.failure == LoadFailure::unreadable) co_return showMessage(texts.receivedShareCouldNotRead());
  if (loaded.failure == LoadFailure::notAShare) co_return showMessage(texts.receivedShareNotAShare());
  payload_ = loaded.payload;
  // Every mode other than the password one is tried with the device identity.
  if (payload_->mode == kShareModePassword) co_return showPage(Shown::password);
  co_await decryptForDevice();
}

QCoro::Task<> ReceivedShareScreen::decryptForDevice() {
  QPointer<ReceivedShareScreen> self = this;
  DecryptForDevice decrypt{&AppServices::of(this).trustManager(), *payload_};
  OstrelShareDecryptOutcome outcome = co_await runOnWorker(std::move(decrypt));
  if (!self) co_return;
  // All failures give the same message, whether the identity is missing or the share does not open
  // with it.
  if (outcome.result != OstrelShareDecryptResult::success) {
    co_return showMessage(appTextsOrEnglish(this).receivedShareOtherDevice());
  }
  applyDecryptSuccess(std::move(outcome));
}

QCoro::Task<> ReceivedShareScreen::tryPasswordDecrypt() {
  // The button is disabled during a run, but Return and the on-screen keyboard also lead here, so
  // decrypting_ has to stop a second start.
  if (!payload_ || decrypting_ || password_->edit()->text().isEmpty()) co_return;
  QPointer<ReceivedShareScreen> self = this;
  decrypting_ = true;
  decrypt_->setEnabled(false);
  // Taken as a copy before the await, so editing the field during the run does not change the
  // password being tried.
  auto password = std::make_shared<const SecureBytes>(utf8Secret(password_->edit()->text()));
  DecryptWithPassword decrypt{*payload_, std::move(password)};
  OstrelShareDecryptOutcome outcome = co_await runOnWorker(std::move(decrypt));
  if (!self) co_return;
  decrypting_ = false;
  decrypt_->setEnabled(true);
  // The field keeps its text after a wrong password so that it can be corrected; it is wiped only
  // on success.
  if (outcome.result != OstrelShareDecryptResult::success) {
    showErrorSnackBar(this, appTextsOrEnglish(this).receivedShareWrongPassword());
    co_return;
  }
  wipeField(password_->edit());
  applyDecryptSuccess(std::move(outcome));
}

void ReceivedShareScreen::applyDecryptSuccess(OstrelShareDecryptOutcome outcome) {
  // The file panel needs both bytes and a non-empty name. An outcome with bytes but the name ""
  // goes on to the text panel, and its bytes are not kept.
  if (outcome.fileBytes && outcome.fileName && !outcome.fileName->empty()) {
    fileBytes_ = std::move(outcome.fileBytes);
    // A name from outside is one plain component before anyone proposes it.
    fileName_ = QString::fromStdString(securedShareSafeOriginalFileName(*outcome.fileName));
    fileNameLabel_->setText(fileName_);
    wipeText(text_);
    showPage(Shown::file);
    return;
  }
  // Clears the file state so that saveDecryptedFile() has nothing to write while a text is shown.
  fileBytes_.reset();
  fileName_.clear();
  if (outcome.text) {
    text_ = QString::fromUtf8(reinterpret_cast<const char*>(outcome.text->data()),
                              static_cast<qsizetype>(outcome.text->size()));
  }
  textLabel_->setText(text_);
  // An empty text still gets its panel, but there is nothing to copy.
  copy_->setEnabled(!text_.isEmpty());
  showPage(Shown::text);
}

// Builds the form whose button, Return key and on-screen keyboard all call tryPasswordDecrypt().
// The stretches above and below centre it vertically.
QWidget* ReceivedShareScreen::buildPasswordForm() {
  auto* column = new QWidget();
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  layout->addStretch();
  password_ = new OstrelTextField({.labelText = QString(), .hintText = QString()});
  password_->setObjectName(QStringLiteral("receivedSharePassword"));
  QLineEdit* edit = password_->edit();
  makeSecretEdit(edit);
  prefix_ = PasswordFieldIconStyle::prefix(this, false, [this] { wipeField(password_->edit()); }, {});
  password_->setPrefix(prefix_);
  QToolButton* paste = PasswordFieldIconStyle::iconButton(
      QStringLiteral("content_paste"),
      [this] {
        const QMimeData* clip = QApplication::clipboard()->mimeData();
        // The clipboard may be empty or hold only an image; the field then keeps what it has
        // instead of being blanked.
        if (clip == nullptr || !clip->hasText() || clip->text().isEmpty()) return;
        password_->edit()->setText(clip->text());
        // Puts the cursor after the pasted text without selecting it, so further typing adds to
        // it.
        password_->edit()->end(false);
      },
      appTextsOrEnglish(this).secureSharePaste());
  paste->setObjectName(QStringLiteral("receivedSharePaste"));
  auto* derive = new PassphraseDeriveFieldButton(edit, true, {});
  auto* qr = new PasswordQrScanFieldButton(edit, true, {});
  auto* keyboard =
      new VirtualKeyboardFieldButton(edit, {.enabled = true, .onSubmit = [this] { tryPasswordDecrypt(); }});
  password_->setSuffix(PasswordFieldIconStyle::suffixRow({paste, derive, qr, keyboard}));
  // textChanged also fires when code sets the text, so the clear icon follows pasted passwords as
  // well as typed ones.
  connect(edit, &QLineEdit::textChanged, this, [this] { prefix_->setShowClear(!password_->edit()->text().isEmpty()); });
  connect(edit, &QLineEdit::returnPressed, this, [this] { tryPasswordDecrypt(); });
  layout->addWidget(password_);
  decrypt_ = filledButton(QString(), "receivedShareDecrypt");
  connect(decrypt_, &QPushButton::clicked, this, [this] { tryPasswordDecrypt(); });
  layout->addWidget(decrypt_);
  layout->addStretch();
  return scrollingPage(column);
}

QWidget* ReceivedShareScreen::buildFilePanel() {
  auto* column = new QWidget();
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  QLabel* hint = wrapped(QString(), style::font(13), QColor::fromRgba(style::kHintInk), "receivedShareFileHint");
  layout->addWidget(hint);
  fileNameLabel_ =
      wrapped(QString(), style::font(18, 600), QColor::fromRgba(style::kTitleInk), "receivedShareFileName");
  layout->addWidget(fileNameLabel_);
  QPushButton* save = filledButton(QStringLiteral("save"), "receivedShareSaveFile");
  connect(save, &QPushButton::clicked, this, [this] { saveDecryptedFile(); });
  layout->addWidget(save);
  layout->addStretch();
  // The hint and the button are not members, so the panel sets their texts itself instead of
  // leaving it to the constructor.
  applyTextsWhenPolished(column, [hint, save](const AppLocalizations& texts) {
    hint->setText(texts.receivedShareFileHint());
    save->setText(texts.receivedShareSaveFile());
  });
  return scrollingPage(column);
}

QWidget* ReceivedShareScreen::buildTextPanel() {
  auto* column = new QWidget();
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  QLabel* hint = wrapped(QString(), style::font(13), QColor::fromRgba(style::kHintInk), "receivedShareTextHint");
  layout->addWidget(hint);
  textLabel_ = wrapped(QString(), style::font(15), QColor::fromRgba(style::kTitleInk), "receivedShareText");
  // Lets the user select and copy a part of the text, while the button below copies all of it.
  textLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  layout->addWidget(textLabel_);
  copy_ = filledButton(QStringLiteral("content_copy"), "receivedShareCopyText");
  connect(copy_, &QPushButton::clicked, this, [this] { copyPlain(); });
  layout->addWidget(copy_);
  // The vault buttons get a container of their own, so rebuildAddButtons() can empty its layout
  // without touching the rest of the panel.
  auto* buttons = new QWidget();
  addButtons_ = new QVBoxLayout(buttons);
  addButtons_->setContentsMargins(0, 0, 0, 0);
  addButtons_->setSpacing(8);
  layout->addWidget(buttons);
  layout->addStretch();
  applyTextsWhenPolished(column,
                         [hint](const AppLocalizations& texts) { hint->setText(texts.receivedShareTextHint()); });
  return scrollingPage(column);
}

void ReceivedShareScreen::rebuildAddButtons() {
  if (addButtons_ == nullptr) return;
  // takeAt() gives up the layout item, which has to be deleted here, but deleting it does not
  // delete the widget. deleteLater() puts off the widget's end, so a button is not destroyed while
  // its own click is being handled.
  while (QLayoutItem* item = addButtons_->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const std::vector<Vault*> vaults = AppServices::of(this).controller().openVaultList().vaults();
  // With no vault open, a notice takes the place of the buttons; the listener brings them in once
  // a vault opens.
  if (vaults.empty()) {
    addButtons_->addWidget(wrapped(texts.receivedShareNoVaultOpen(), style::font(13), QColor::fromRgba(style::kHintInk),
                                   "receivedShareNoVault"));
    return;
  }
  for (Vault* vault : vaults) {
    QPushButton* add = styledButton(plainButtonText(texts.receivedShareAddTo(QString::fromStdString(vault->name()))),
                                    ostrelSoftFilledButtonStyle(), "receivedShareAddTo");
    add->setMinimumHeight(44);
    // The button remembers the id hash and not the pointer, since the vault may close before the
    // click. addToVault() looks it up again and does nothing if it is gone.
    const std::int64_t idHash = vault->idHash();
    connect(add, &QPushButton::clicked, this, [this, idHash] { addToVault(idHash); });
    addButtons_->addWidget(add);
  }
}

void ReceivedShareScreen::copyPlain() {
  if (text_.isEmpty()) return;
  // Marked as secret and handed over with the auto-clear helper, because the text was encrypted
  // until now.
  copyToClipboard(AppServices::of(this).clipboardAutoClear(), text_, ClipboardContent::secret);
  showSuccessSnackBar(this, appTextsOrEnglish(this).copied());
}

// Builds an item from the text, closes this screen and opens the new-item editor on the root
// navigator. Nothing is stored until the editor calls `save`.
QCoro::Task<> ReceivedShareScreen::addToVault(std::int64_t vaultIdHash) {
  if (text_.isEmpty()) co_return;
  AppServices& services = AppServices::of(this);
  Vault* vault = services.controller().openVaultList().byIdHash(vaultIdHash);
  if (vault == nullptr) co_return;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  // The pointer may be null, in which case the item is built with default settings. Holding it in
  // a local keeps the settings alive during the call below.
  const std::shared_ptr<Settings> settings = services.settings().settings();
  const Settings fallback;
  ItemWrapper item = ItemWrapper::owning(buildReceivedTextItemMap(
      texts.receivedShareFallbackTitle().toStdString(), text_.toStdString(), *vault, settings ? *settings : fallback));
  const ParentItem parent{vault->name(), vault->idHash(), 0};
  const QString title = texts.newItemRouteTitle();
  Navigator* root = services.rootNavigatorKey()->currentState();
  // The screen may be destroyed from here on, so item, parent, title, services and navigator were
  // all put into locals first and no member is used below.
  closeScreen();
  if (root == nullptr) co_return;
  NewItemSave save = [servicesPtr = &services](ItemWrapper edited, ParentItem chosen) {
    // The inner lambda captures nothing and gets its values as parameters, which are copied into
    // the coroutine frame. Captures would live in the lambda object, which is gone once the call
    // has returned at its first suspension.
    return [](AppServices* app, ItemWrapper copy, ParentItem target) -> QCoro::Task<bool> {
      // The screen stays open with its edits; the user is told why.
      QWidget* context = app->rootWidget();
      // Looked up again at saving time, because the user may have chosen another vault in the
      // editor or closed this one.
      Vault* into = app->controller().openVaultList().byIdHash(target.vaultIdHash);
      if (into == nullptr) {
        if (context) showErrorSnackBar(context, appTextsOrEnglish(context).targetVaultNotOpen());
        co_return false;
      }
      std::optional<std::int64_t> parentId;
      // An item id of 0 means the vault itself: 0 leaves parentId empty, while 42 puts the new
      // item under item 42.
      if (target.itemId && *target.itemId != 0) parentId = target.itemId;
      // The item was built for the vault whose button was clicked, so its vault id has to be
      // replaced when another was chosen.
      copy.object()[doc::kVaultIdKey] = into->idHash();
      std::int64_t id = 0;
      try {
        // The id is needed only to tell the main screen which item is new; if it is not an
        // integer, 0 is passed on.
        id = jsonToInt64(into->addItem(std::move(copy.object()), parentId).at("id")).value_or(0);
      } catch (const Error& error) {
        log::warn("share", std::string("adding the received item failed: ") + error.what());
        showErrorToast(context, error);
        co_return false;
      }
      // Without a main screen there is no list to refresh; the item has been added all the same.
      if (MainScreenState* main = app->controllerKeys().mainScreenKey()->currentState()) {
        main->notifyItemsListChanged(id, into->idHash());
      }
      co_return true;
    }(servicesPtr, std::move(edited), std::move(chosen));
  };
  co_await openNewItemScreen(root, std::move(item), parent, title, std::move(save));
}

QCoro::Task<> ReceivedShareScreen::saveDecryptedFile() {
  if (!fileBytes_ || fileName_.isEmpty()) co_return;
  QPointer<ReceivedShareScreen> self = this;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  QStringList filters;
  const qsizetype dot = fileName_.lastIndexOf(u'.');
  // Only a dot with text on both sides gives a filter: "report.pdf" has its dot at 6 of 10
  // characters and yields "*.pdf (*.pdf)". ".profile" (dot at 0) and "notes." (dot last) yield
  // none.
  if (dot > 0 && dot < fileName_.size() - 1) {
    const QString extension = fileName_.mid(dot + 1);
    filters << QStringLiteral("*.%1 (*.%1)").arg(extension);
  }
  // A clone is given away so that fileBytes_ stays filled and the user can save again, for example
  // after cancelling the dialog.
  SecureBytes copy = fileBytes_->clone();
  const std::optional<QString> saved =
      co_await saveBytesAs(this, std::move(copy), texts.receivedShareSaveDialogTitle(), fileName_, filters);
  // No path means nothing was saved, so no success message is shown.
  if (!self || !saved) co_return;
  showSuccessSnackBar(this, texts.receivedShareFileSaved());
}

void ReceivedShareScreen::closeScreen() {
  // Pops only while this page is on top; otherwise the pop would close whatever lies over it.
  if (Navigator* navigator = Navigator::of(this); navigator && navigator->isTopPage(navigator->pageOf(this))) {
    navigator->pop();
  }
}

// Completes once the pushed page has been popped, or at once when there is no navigator.
QCoro::Task<> showReceivedShareScreen(Navigator* navigator, QString filePath) {
  if (navigator == nullptr) co_return;
  co_await navigator->push(new ReceivedShareScreen(std::move(filePath)));
}

}  // namespace ostrel

#include "moc_received_share_screen.cpp"
