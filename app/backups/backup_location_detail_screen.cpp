/*
 * Lists the vault backups found in one location and lets the user restore or delete them. A load
 * fetches the listing, stores it in the page's state and has the page's content drawn anew from
 * that state, so drawing does no fetching of its own. A generation counter makes results of an
 * outdated load fall away, and a busy flag keeps a restore or deletion from overlapping with
 * another or with a reload. Actions are coroutines that ask their questions first, then set the
 * flag, await the service and clear it again. They resume through a QPointer because the page can
 * be closed meanwhile.
 */
#include "app/backups/backup_location_detail_screen.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>
#include <optional>
#include <utility>

#include "app/app/app_services.h"
#include "app/backups/backup_service.h"
#include "app/backups/backup_widgets.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/shown_dates.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/progress_ring.h"
#include "app/utils/secret_text.h"
#include "app/utils/worker_task.h"
#include "core/backups/backup_errors.h"
#include "core/log.h"
#include "core/vault/vault_keys.h"
#include "core/vault/vault_password_tip_store.h"

namespace ostrel {
namespace {

constexpr int kMaxWidth = 600;

// One set of hooks for the whole process, created empty on first use. Code that restores a vault
// not yet in the app has to test a hook before calling it.
BackupVaultImportHooks& importHooks() {
  static BackupVaultImportHooks hooks;
  return hooks;
}

// The ink in the theme of `context`: a light kit ink would not show on a dark page.
QToolButton* iconButton(const QWidget* context, const QString& glyph, QRgb color, const QString& tooltip,
                        const char* name) {
  auto* button = new QToolButton();
  button->setObjectName(QString::fromLatin1(name));
  button->setToolTip(tooltip);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setIcon(materialGlyphIcon(glyph, style::themedInk(context, QColor::fromRgba(color)), 20));
  button->setIconSize(QSize(20, 20));
  return button;
}

// In the form every screen gives a date and time, in the window's language.
QString versionTime(const BackupEntrySnapshot& entry, const AppLocalizations& texts, const Clock& clock) {
  // Cut to whole milliseconds, the unit ShownDates is given; the vault's time zone or format is
  // not decided here.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(entry.createdAt.time_since_epoch()).count();
  return ShownDates(texts, clock).dateShortTime(ms);
}

// A question with No and Yes; true for Yes only. Every value is named before
// the await: g++ 12 destroys the temporaries of a co_await expression that
// holds a conditional on the wrong objects, which freed the restore's
// first question's texts a second time as the next question showed.
// The answer as given: none when the question was dismissed. A deletion's Yes
// is drawn in the danger colour.
enum class BackupQuestionKind { plain, deletion };
QCoro::Task<std::optional<bool>> askNoOrYes(QWidget* context, QString title, QString message,
                                            BackupQuestionKind kind = BackupQuestionKind::plain) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  QString no = texts.no();
  QString yes = texts.yes();
  if (kind == BackupQuestionKind::deletion) {
    QCoro::Task<std::optional<bool>> asking =
        showRemovalConfirmationDlg(context, std::move(no), std::move(message), std::move(title), std::move(yes));
    co_return co_await std::move(asking);
  }
  QCoro::Task<std::optional<bool>> asking =
      showConfirmationDlg(context, std::move(no), std::move(message), std::move(title), std::move(yes));
  co_return co_await std::move(asking);
}

QCoro::Task<bool> askYesNo(QWidget* context, QString title, QString message,
                           BackupQuestionKind kind = BackupQuestionKind::plain) {
  QCoro::Task<std::optional<bool>> asking = askNoOrYes(context, std::move(title), std::move(message), kind);
  const std::optional<bool> answer = co_await std::move(asking);
  // Comparing an empty optional with true gives false, so a dismissed question counts as No. Where
  // No and a dismissal must differ, askNoOrYes is used directly.
  co_return answer == true;
}

}  // namespace

// Replaces the whole set, so a hook left empty in the new value is gone afterwards. A restore that
// is already running may hold a copy of the earlier set.
void setBackupVaultImportHooks(BackupVaultImportHooks hooks) { importHooks() = std::move(hooks); }

BackupLocationDetailScreen::BackupLocationDetailScreen(BackupLocation location, BackupLocationDetailParams params,
                                                       QWidget* parent)
    : QWidget(parent), location_(std::move(location)), params_(std::move(params)) {
  setObjectName("backupLocationDetailScreen");
  auto* scroll = new QScrollArea();
  useThinScrollBars(scroll);
  scroll->setObjectName("backupDetailBody");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  auto* holder = new QWidget();
  auto* outer = new QHBoxLayout(holder);
  outer->setContentsMargins(16, 8, 16, 16);
  auto* centred = new QWidget();
  centred->setMaximumWidth(kMaxWidth);
  column_ = backupColumn(centred, 12);
  outer->addStretch(1);
  // The large stretch gives the column nearly the full width until its maximum stops it, and the
  // rest goes evenly to both sides. With 968 pixels between the margins, the column takes 600 and
  // the sides get roughly 184 each.
  outer->addWidget(centred, 100);
  outer->addStretch(1);
  scroll->setWidget(holder);

  SecondaryScreenScaffold::Params frame;
  auto* title = new AppLogoScreenTitle(texts_.backupViewBackups());
  title->setObjectName("backupDetailTitle");
  frame.title = title;
  frame.body = scroll;
  // A missing parent trail becomes an empty one, so the page's own title is then the first entry.
  frame.navTrail = params_.parentTrail.value_or(ScreenNavTrail()).append(texts_.backupViewBackups());
  frame.onBack = [this] { close(); };
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new SecondaryScreenScaffold(frame));
  // Gives the page a content widget at once; the load that fills it waits for the event loop.
  rebuild();
  // A backup written (or a version deleted) while the page is open shows here.
  connect(&BackupService::of(this), &BackupService::listingChanged, this, [this](const QString& locationId) {
    // The service announces changes for whichever location they happen in, so others are filtered
    // out by id.
    if (locationId.toStdString() != location_.id) return;
    // Reloading now would replace the page's content under the running action. The flag remembers
    // that a reload is due, and several announcements during one action still lead to a single
    // reload from setBusy.
    if (busy_) {
      reloadWhenIdle_ = true;
      return;
    }
    load();
  });
  // The listing starts once the page is on screen.
  QTimer::singleShot(0, this, [this] { load(); });
}

BackupLocationDetailScreen::~BackupLocationDetailScreen() {
  // Cancels a listing still running.
  ++generation_;
}

void BackupLocationDetailScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

// Its texts follow the window (texts_ asks it at each call): the title, then
// the cards drawn again.
void BackupLocationDetailScreen::retranslate() {
  if (auto* title = findChild<AppLogoScreenTitle*>("backupDetailTitle")) title->setTitle(texts_.backupViewBackups());
  rebuild();
}

void BackupLocationDetailScreen::close() {
  // Makes a load that is still waiting drop its result, so it does not redraw a page that is on
  // its way out.
  ++generation_;
  Navigator* navigator = Navigator::of(this);
  if (!navigator) return;
  QPointer<Navigator> guard = navigator;
  navigator->pop();
  // In restore mode the location list below goes too.
  if (params_.popParentOnClose)
    QTimer::singleShot(0, guard, [guard] {
      // Runs in a later turn of the event loop, when the first pop has returned. The navigator may
      // have been destroyed by then or have nothing left to pop, so both are tested.
      if (guard && guard->canPop()) guard->pop();
    });
}

// Fetches the listing and redraws the page twice: once for the scanning state and once for the
// result or the error. Calls may overlap, and the latest wins. If a load numbered 3 is waiting
// when number 4 starts, the first one resumes, finds 3 differs from the current 4 and returns
// without touching the page's state.
QCoro::Task<> BackupLocationDetailScreen::load(bool forceRefresh) {
  QPointer<BackupLocationDetailScreen> self = this;
  const int generation = ++generation_;
  loading_ = true;
  error_.clear();
  rebuild();
  BackupService& backups = BackupService::of(this);
  // Has to come before the listing is requested, so that after a deletion the service is not
  // answering from what it listed earlier.
  if (forceRefresh) backups.invalidateLocationListing(location_.id);
  // Read from a worker: the test goes through a shared flag, never the widget.
  auto current = std::make_shared<std::atomic<int>>(generation);
  // Destruction changes the flag, which turns the test below true on the worker. The lambda shares
  // ownership of the flag, so it stays valid after the widget is gone.
  connect(this, &QObject::destroyed, [current] { current->store(-1); });
  auto cancelled = [current, generation] { return current->load() != generation; };
  try {
    std::vector<BackupVaultSnapshot> listing = co_await backups.listLocation(location_, cancelled);
    // The pointer is tested first, since generation_ is a member and may be read just while the
    // page exists.
    if (!self || generation != generation_) co_return;
    // With a filter set, vaults other than the requested one are removed before they reach the
    // page. If that vault has no backups here, the list ends up empty and no error is shown.
    if (params_.filterVaultId)
      std::erase_if(listing, [&](const BackupVaultSnapshot& v) { return v.vaultId != *params_.filterVaultId; });
    vaults_ = std::move(listing);
    loading_ = false;
    rebuild();
    // A count only: the tests that drive the real window wait for it.
    log::info("ui", "a backup location lists " + std::to_string(vaults_.size()) + " vault(s)");
  } catch (const BackupListingCancelled&) {
  } catch (const std::exception& e) {
    if (!self || generation != generation_) co_return;
    // Old entries are dropped along with the failure, so the page offers no restore or deletion
    // from a listing it could not confirm.
    vaults_.clear();
    loading_ = false;
    // Refused keys are not an empty location.
    const auto* failure = dynamic_cast<const BackupError*>(&e);
    // The cast gives null for an exception that is not a BackupError, and such a failure falls to
    // the general text about an unreachable location.
    error_ = failure && failure->code() == BackupError::Code::credentialsRefused ? texts_.backupCredentialsRefused()
                                                                                 : texts_.backupLocationUnreachable();
    rebuild();
    showBackupFailure(this, e);
  }
}

// Draws the page anew from loading_, error_, vaults_ and openCards_. Change those first, then call
// this; widgets from an earlier drawing must not be kept across it.
void BackupLocationDetailScreen::rebuild() {
  if (content_) {
    // Hidden and detached at once, so the old content leaves the layout and is not found by a
    // later child search. Its deletion is deferred because a signal from one of its own buttons
    // may still be on the call stack.
    content_->hide();
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  auto* content = new QWidget();
  content_ = content;
  QVBoxLayout* column = backupColumn(content, 12);
  // The page is in one of three states: scanning, failed, or listed. The location's own card
  // appears in the last two, so the user can see which place an error is about.
  if (loading_) {
    column->addSpacing(48);
    column->addWidget(new ProgressRing(28, QColor::fromRgba(style::kAccent), 3), 0, Qt::AlignHCenter);
    auto* scanning = new QLabel(texts_.backupScanning());
    scanning->setObjectName("backupScanning");
    style::applyText(scanning, style::font(14), QColor::fromRgba(style::kBodyInk));
    column->addWidget(scanning, 0, Qt::AlignHCenter);
  } else {
    auto* header = new QWidget();
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(10);
    auto* chip = new QLabel();
    chip->setPixmap(materialGlyphPixmap("backup", QColor::fromRgba(style::kAccent), 22));
    chip->setFixedSize(36, 36);
    chip->setAlignment(Qt::AlignCenter);
    chip->setStyleSheet(QStringLiteral("background: %1; border-radius: 6px;").arg(style::qss(style::kAccentTint)));
    headerRow->addWidget(chip);
    auto* heading = new QLabel(texts_.backupViewBackups());
    style::applyText(heading, style::font(18, 600), QColor::fromRgba(style::kTitleInk));
    headerRow->addWidget(heading, 1);
    column->addWidget(header);

    auto* card = new QWidget();
    auto* cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(0, 0, 0, 0);
    cardRow->setSpacing(12);
    cardRow->addWidget(backupLocationIconTile(location_));
    auto* cardText = new QWidget();
    QVBoxLayout* cardColumn = backupColumn(cardText, 2);
    auto* kind = new QLabel(backupLocationKind(texts_, location_));
    style::applyText(kind, style::font(12, 600), style::accentInkOn(this, style::Palette::of(this).surface, 4.5));
    cardColumn->addWidget(kind);
    auto* label = new QLabel(QString::fromStdString(location_.displayLabel()));
    label->setObjectName("backupDetailLocationLabel");
    // The label comes from outside the translations, so it is shown literally and not parsed as
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    style::applyText(label, style::font(14), QColor::fromRgba(style::kTitleInk));
    cardColumn->addWidget(label);
    cardRow->addWidget(cardText, 1);
    column->addWidget(backupSectionCard(card));

    if (!error_.isEmpty()) {
      auto* error = new QLabel(error_);
      error->setObjectName("backupDetailError");
      error->setTextFormat(Qt::PlainText);
      error->setAlignment(Qt::AlignHCenter);
      error->setWordWrap(true);
      style::applyText(error, style::font(14), QColor::fromRgba(style::kErrorRed));
      column->addWidget(error);
    } else {
      // An empty listing adds nothing here, leaving just the heading and the location's card.
      for (const BackupVaultSnapshot& vault : vaults_) column->addWidget(buildVaultCard(vault));
    }
  }
  // Takes up the spare height, keeping the cards at the top of the page.
  column->addStretch(1);
  column_->addWidget(content);
}

// Builds one vault's card: a clickable header above the rows of its versions. The rows are created
// even for a closed card, so opening it is a matter of visibility and needs no new drawing.
QWidget* BackupLocationDetailScreen::buildVaultCard(const BackupVaultSnapshot& vault) {
  auto* box = new QWidget();
  box->setObjectName("backupVaultCard");
  // Cards share one object name, so the id is attached as a property to tell them apart.
  box->setProperty("vaultId", QString::fromStdString(vault.vaultId));
  QVBoxLayout* column = backupColumn(box, 8);
  auto* header = new QWidget();
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  auto* avatar = new QLabel();
  avatar->setFixedSize(32, 32);
  avatar->setAlignment(Qt::AlignCenter);
  avatar->setPixmap(materialGlyphPixmap("inventory_2", QColor::fromRgba(style::kAccent), 18));
  avatar->setStyleSheet(QStringLiteral("background: %1; border-radius: 16px;").arg(style::qss(style::kAccentTint)));
  row->addWidget(avatar);
  auto* name = new QLabel();
  name->setObjectName("backupVaultName");
  name->setTextFormat(Qt::PlainText);
  style::applyText(name, style::font(15, 600), QColor::fromRgba(style::kTitleInk));
  // The cut depends on the label's font, so the style is applied before measuring. A name wider
  // than 380 pixels ends in an ellipsis.
  name->setText(name->fontMetrics().elidedText(QString::fromStdString(vault.displayName), Qt::ElideRight, 380));
  row->addWidget(name, 1);
  auto* versions = new QWidget();
  versions->setObjectName("backupVaultVersions");
  QVBoxLayout* versionColumn = backupColumn(versions, 0);
  auto* divider = new QFrame();
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background: %1;").arg(style::qss(style::kHairline)));
  versionColumn->addWidget(divider);
  for (const BackupEntrySnapshot& entry : vault.entries) versionColumn->addWidget(buildVersionRow(vault, entry));
  // A card the user opened stays open when the list is read again.
  const bool open = openCards_.contains(vault.vaultId);
  versions->setVisible(open);
  if (params_.allowDelete) {
    QToolButton* remove = iconButton(this, "delete_forever", style::kErrorRed, texts_.backupDeleteVaultBackups(),
                                     "backupDeleteVaultBackups");
    // Takes the current state of the flag, because a card may be drawn while an action is running;
    // setBusy later updates buttons that already exist.
    remove->setEnabled(!busy_);
    // The snapshot is captured by value. A reload replaces vaults_, and a reference into the old
    // list would dangle.
    connect(remove, &QToolButton::clicked, this, [this, vault] { deleteVaultBackups(vault); });
    row->addWidget(remove);
  }
  // The header opens and closes the versions.
  auto* toggle = iconButton(this, "expand_more", style::kBodyInk, QString(), "backupVaultToggle");
  // Where deletion is offered, the arrow is hidden and the header's click remains the way to open
  // the card.
  if (params_.allowDelete) toggle->setVisible(false);
  if (open)
    toggle->setIcon(materialGlyphIcon("expand_less", style::themedInk(this, QColor::fromRgba(style::kBodyInk)), 20));
  row->addWidget(toggle);
  auto* headerButton = new QPushButton();
  headerButton->setObjectName("backupVaultHeader");
  headerButton->setFlat(true);
  headerButton->setCursor(Qt::PointingHandCursor);
  headerButton->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
  auto* headerLayout = new QVBoxLayout(headerButton);
  headerLayout->setContentsMargins(0, 0, 0, 0);
  headerLayout->addWidget(header);
  // A QPushButton takes its size hint from its own text and icon, not from a layout placed inside
  // it. The fixed minimum leaves room for the 32-pixel avatar.
  headerButton->setMinimumHeight(40);
  const auto flip = [this, id = vault.vaultId, versions, toggle,
                     ink = style::themedInk(this, QColor::fromRgba(style::kBodyInk))] {
    // Asks whether the rows were hidden explicitly. isVisible would also be false when an ancestor
    // is not shown, and the first click would then open a card that is already open.
    const bool opening = versions->isHidden();
    versions->setVisible(opening);
    toggle->setIcon(materialGlyphIcon(opening ? "expand_less" : "expand_more", ink, 20));
    if (opening)
      openCards_.insert(id);
    else
      openCards_.erase(id);
  };
  // The card is the context object, so these connections end with it when the page is drawn again.
  connect(headerButton, &QPushButton::clicked, box, flip);
  // The arrow sits inside the header button but handles its own mouse press, so one click on it
  // flips the card once and not twice.
  connect(toggle, &QToolButton::clicked, box, flip);
  column->addWidget(headerButton);
  column->addWidget(versions);
  return backupSectionCard(box);
}

// Builds the row for one stored version, with its time, device, optional comment and actions. The
// row's buttons carry their own copies of both snapshots, so they keep working on the version they
// were drawn for.
QWidget* BackupLocationDetailScreen::buildVersionRow(const BackupVaultSnapshot& vault,
                                                     const BackupEntrySnapshot& entry) {
  auto* row = new QWidget();
  row->setObjectName("backupVersionRow");
  row->setProperty("entryKey", QString::fromStdString(entry.entryKey));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 8, 0, 8);
  layout->setSpacing(10);
  auto* clock = new QLabel();
  clock->setPixmap(materialGlyphPixmap("schedule", style::themedInk(this, QColor::fromRgba(style::kHintInk)), 18));
  layout->addWidget(clock, 0, Qt::AlignTop);
  auto* texts = new QWidget();
  QVBoxLayout* column = backupColumn(texts, 2);
  auto* time = new QLabel(versionTime(entry, texts_, AppServices::of(this).clock()));
  time->setObjectName("backupVersionTime");
  style::applyText(time, style::font(14, 600), QColor::fromRgba(style::kTitleInk));
  column->addWidget(time);
  auto* device = new QLabel(QString::fromStdString(entry.deviceName));
  device->setObjectName("backupVersionDevice");
  device->setTextFormat(Qt::PlainText);
  style::applyText(device, style::font(12), QColor::fromRgba(style::kHintInk));
  column->addWidget(device);
  // A comment can be absent or present but empty; in both cases the label is left out so that no
  // blank line appears.
  if (entry.comment && !entry.comment->empty()) {
    auto* comment = new QLabel(QString::fromStdString(*entry.comment));
    comment->setObjectName("backupVersionComment");
    comment->setTextFormat(Qt::PlainText);
    comment->setWordWrap(true);
    style::applyText(comment, style::font(12), QColor::fromRgba(style::kHintInk));
    column->addWidget(comment);
  }
  layout->addWidget(texts, 1);
  if (params_.allowDelete) {
    QToolButton* remove =
        iconButton(this, "delete", style::kErrorRed, texts_.backupDeleteBackup(), "backupDeleteVersion");
    remove->setEnabled(!busy_);
    connect(remove, &QToolButton::clicked, this, [this, vault, entry] { deleteVersion(vault, entry); });
    layout->addWidget(remove);
    layout->addSpacing(6);
  }
  auto* restore = styledButton(texts_.backupRestoreThisVersion(), ostrelPrimaryButtonStyle(), "backupRestoreVersion");
  // Drawn with the current busy state, for the same reason as the delete buttons.
  restore->setEnabled(!busy_);
  connect(restore, &QPushButton::clicked, this, [this, vault, entry] { restoreVersion(vault, entry); });
  layout->addWidget(restore);
  return row;
}

// Starts or ends the page's single running action. The flag is stored before anything else because
// a postponed reload, and the drawing it causes, read it.
void BackupLocationDetailScreen::setBusy(bool busy) {
  busy_ = busy;
  // The exchange reads and clears the request in one step, so it is served once. The early return
  // is enough because load redraws the page, and buttons drawn afterwards take their state from
  // busy_.
  if (!busy && std::exchange(reloadWhenIdle_, false)) {
    load();
    return;
  }
  if (!content_) return;
  // The buttons are found by object name. These names have to match the ones given in
  // buildVaultCard and buildVersionRow, or a renamed button would stay clickable during an action.
  for (const char* name : {"backupRestoreVersion", "backupDeleteVersion", "backupDeleteVaultBackups"})
    for (QAbstractButton* button : content_->findChildren<QAbstractButton*>(name)) button->setEnabled(!busy);
}

// Restores one version, either over a vault the app already lists or as a new vault. The snapshots
// are parameters by value because the coroutine outlives the button that started it and the list
// may be replaced while it waits.
QCoro::Task<> BackupLocationDetailScreen::restoreVersion(BackupVaultSnapshot vault, BackupEntrySnapshot entry) {
  // One action at a time: a second restore on top of a running one would mix their files.
  if (busy_) co_return;
  QPointer<BackupLocationDetailScreen> self = this;
  AppServices& services = AppServices::of(this);
  // Decides the whole course: a listed vault is overwritten after an optional backup, an unknown
  // one needs a name and password for its new copy.
  const bool local = services.controller().vaultList().byId(vault.vaultId).has_value();
  QString title = local ? texts_.backupRestoreQuestion() : texts_.backupCreateVaultQuestion();
  QString message = local ? texts_.backupRestoreMessage() : QString();
  QCoro::Task<bool> asking = askYesNo(this, std::move(title), std::move(message));
  const bool confirmed = co_await std::move(asking);
  if (!self || !confirmed) co_return;
  bool backUpFirst = false;
  if (local) {
    // Both answers restore; a dismissal (Escape, a click beside it) is no
    // answer, and a restore replaces data: it stops there.
    QCoro::Task<std::optional<bool>> askingFirst = askNoOrYes(this, texts_.backupBackUpFirstQuestion(), QString());
    const std::optional<bool> firstAnswer = co_await std::move(askingFirst);
    if (!self || !firstAnswer) co_return;
    backUpFirst = *firstAnswer;
  }
  BackupService& backups = BackupService::of(this);
  std::optional<BackupNewVaultChoice> chosen;
  if (!local) {
    const BackupVaultImportHooks hooks = importHooks();
    // With no dialog installed for a new vault there is nothing to ask with, so the restore ends
    // here before the page turns busy.
    if (!hooks.askNewVault) co_return;
    QCoro::Task<std::optional<BackupNewVaultChoice>> choosing =
        hooks.askNewVault(this, texts_.backupCreateVaultQuestion(), QString::fromStdString(vault.displayName));
    chosen = co_await std::move(choosing);
    if (!self || !chosen) co_return;
  }
  // Set after the last question, so leaving at an earlier one needs no clean-up of the busy state.
  setBusy(true);
  try {
    if (local) {
      QCoro::Task<> restoring = backups.restoreEntry(backUpFirst, location_, entry.entryKey, vault.vaultId);
      co_await std::move(restoring);
      if (self) showSuccessSnackBar(self, texts_.backupVaultRestored());
    } else {
      const std::string name = chosen->name.toStdString();
      // One wiped copy for the key derivation below; the service wipes its own.
      const auto secret = std::make_shared<const SecureBytes>(utf8Secret(chosen->password));
      // Has to follow the copy into secret, which the key derivation further down still reads.
      wipeText(chosen->password);
      std::string password(secretText(*secret));
      // The service receives its own string by move, so the local one can be wiped before the wait
      // begins.
      QCoro::Task<std::filesystem::path> importing = backups.importEntryAsNewVault(
          location_, std::move(password), chosen->rememberPassword, entry.entryKey, vault.vaultId, name);
      // A short text moved from still holds its characters in place.
      secureWipe(password.data(), password.capacity());
      const std::filesystem::path folder = co_await std::move(importing);
      // Saved after the import has succeeded, so a failed import throws past this and leaves no
      // tip behind. The lambda holds its own values and does not touch the page from the worker.
      auto tip = [keyStore = services.keyStore(), id = vault.vaultId, text = chosen->passwordTip.toStdString()] {
        VaultPasswordTipStore(keyStore).saveTip(id, text);
      };
      co_await runOnWorker(std::move(tip));
      const BackupVaultImportHooks hooks = importHooks();
      // Device unlock is set up when the page is still there, the user asked for it and a hook is
      // installed. Otherwise the import simply counts as finished.
      if (self && chosen->deviceUnlock && hooks.enrollDeviceUnlock) {
        // Deriving the master key is left to a worker. The shared pointer keeps the password bytes
        // alive for as long as the lambda needs them.
        auto key = [folder, secret] {
          return std::make_shared<SecureBytes>(getMasterKey(folder, secretText(*secret)));
        };
        std::shared_ptr<SecureBytes> masterKey = co_await runOnWorker(std::move(key));
        // The derivation was another wait, so the page is tested again before it serves as the
        // parent of the enrolment.
        if (self) {
          QCoro::Task<bool> enrolling = hooks.enrollDeviceUnlock(
              self, texts_.backupAuthenticateToOpen(QString::fromStdString(name)), masterKey, vault.vaultId, folder);
          (void)co_await std::move(enrolling);
        }
      }
      // Reached whatever the enrolment answered: its result is dropped, and the vault is imported
      // either way.
      if (self) showSuccessSnackBar(self, texts_.backupVaultImported());
    }
  } catch (const std::exception& e) {
    if (self) showBackupFailure(self, e);
  }
  // Runs after success and after a reported failure alike. It also starts the reload that a
  // listing change during the restore may have asked for.
  if (self) setBusy(false);
  log::info("ui", "a backup restore ended");
}

// Asks for confirmation, marks the page busy and starts the deletion; the outcome is handled in
// finishDeletion, which the whole-vault deletion shares.
QCoro::Task<> BackupLocationDetailScreen::deleteVersion(BackupVaultSnapshot vault, BackupEntrySnapshot entry) {
  if (busy_) co_return;
  QPointer<BackupLocationDetailScreen> self = this;
  QCoro::Task<bool> asking =
      askYesNo(this, texts_.backupDeleteQuestion(), texts_.backupDeleteMessage(), BackupQuestionKind::deletion);
  const bool confirmed = co_await std::move(asking);
  if (!self || !confirmed) co_return;
  setBusy(true);
  // Named: GCC 12 destroys a temporary made inside a co_await expression twice.
  QCoro::Task<> deletion = BackupService::of(this).deleteBackupEntry(location_, entry.entryKey, vault.vaultId);
  // The texts follow the window, so this one is fetched while the page is known to exist and
  // passed on as a value.
  QString done = texts_.backupVersionDeleted();
  co_await finishDeletion(std::move(deletion), std::move(done));
}

// Ends a deletion that is already running. The caller must have set the page busy, and both the
// success and the failure branch clear that while the page exists.
QCoro::Task<> BackupLocationDetailScreen::finishDeletion(QCoro::Task<> deletion, QString done) {
  QPointer<BackupLocationDetailScreen> self = this;
  try {
    // Awaited inside the try because a failed QCoro task throws where it is awaited, not where it
    // was started.
    co_await std::move(deletion);
    if (self) {
      showSuccessSnackBar(self, done);
      // Idle first, then the forced load. If a reload was postponed, setBusy starts it, and the
      // forced one then takes a newer generation, so the older result is ignored.
      setBusy(false);
      load(true);
    }
  } catch (const std::exception& e) {
    if (self) {
      // After a failure no forced reload follows; the list stays as drawn unless a change was
      // announced meanwhile.
      setBusy(false);
      showBackupFailure(self, e);
    }
  }
}

// Deletes the vault's backups in this location as a whole, by vault id, without going through the
// entries shown. The question names the vault, since the card's rows may be closed when the button
// is pressed.
QCoro::Task<> BackupLocationDetailScreen::deleteVaultBackups(BackupVaultSnapshot vault) {
  if (busy_) co_return;
  QPointer<BackupLocationDetailScreen> self = this;
  QCoro::Task<bool> asking =
      askYesNo(this, texts_.backupDeleteAllQuestion(),
               texts_.backupDeleteAllMessage(QString::fromStdString(vault.displayName)), BackupQuestionKind::deletion);
  const bool confirmed = co_await std::move(asking);
  if (!self || !confirmed) co_return;
  setBusy(true);
  QCoro::Task<> deletion = BackupService::of(this).deleteBackedUpVault(location_, vault.vaultId);
  QString done = texts_.backupVaultBackupsDeleted();
  co_await finishDeletion(std::move(deletion), std::move(done));
}

QCoro::Task<> pushBackupLocationDetailScreen(QWidget* context, BackupLocation location,
                                             BackupLocationDetailParams params) {
  // A null context is accepted. Without a navigator the coroutine ends at once and no screen is
  // created.
  Navigator* navigator = context ? Navigator::of(context) : nullptr;
  if (navigator == nullptr) co_return;
  co_await navigator->push(new BackupLocationDetailScreen(std::move(location), std::move(params), context));
}

}  // namespace ostrel

#include "moc_backup_location_detail_screen.cpp"
