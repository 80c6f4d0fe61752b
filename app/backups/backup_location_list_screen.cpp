/*
 * Shows the configured backup locations in one card and, depending on the mode, lets the user pick
 * one for a backup, manage them, or open one to restore from. State lives in the screen's fields,
 * and nearly every change ends in rebuild(), which throws the panel away and builds a new one;
 * load() refreshes the list and repairs the selection before it. The longer actions are coroutines
 * that show dialogs and call BackupService. They hold a QPointer to the screen and test it after
 * an await, because the screen may be closed meanwhile. Changing a password and printing a card
 * share the busy flag, so neither starts while the other runs.
 */
#include "app/backups/backup_location_list_screen.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/app/app_services.h"
#include "app/backups/backup_add_location.h"
#include "app/backups/backup_location_created_dialog.h"
#include "app/backups/backup_location_detail_screen.h"
#include "app/backups/backup_location_password_dialog.h"
#include "app/backups/backup_service.h"
#include "app/backups/backup_widgets.h"
#include "app/backups/recovery_card_confirm_dialog.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/password_input_dialog.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/pending_result.h"
#include "app/ui/widgets/ostrel_check_box.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_radio_button.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/progress_ring.h"
#include "app/ui/widgets/texts_when_polished.h"
#include "app/utils/secret_text.h"
#include "app/utils/worker_task.h"

namespace ostrel {
namespace {

constexpr int kMaxPanelWidth = 600;
// A floor, not a fixed width: tileAction widens the tile when the label has a longer word.
constexpr int kTileActionWidth = 76;

// An icon button with its label as tooltip, above the label itself.
QWidget* tileAction(const QString& glyph, const QString& label, QRgb color, const char* name,
                    std::function<void()> onPressed) {
  auto* box = new QWidget();
  box->setObjectName(QString::fromLatin1(name));
  QVBoxLayout* column = backupColumn(box, 2);
  auto* button = new QToolButton();
  // The inner button takes the tile's name plus "Button", so the tile and its button can be looked
  // up apart.
  button->setObjectName(QString::fromLatin1(name) + QStringLiteral("Button"));
  button->setToolTip(label);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setIcon(materialGlyphIcon(glyph, QColor::fromRgba(color), 22));
  button->setIconSize(QSize(22, 22));
  // The box is the receiver, so the stored callback and whatever it captured go away with the
  // tile.
  QObject::connect(button, &QToolButton::clicked, box, std::move(onPressed));
  column->addWidget(button, 0, Qt::AlignHCenter);
  auto* text = new QLabel(label);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignHCenter);
  style::applyText(text, style::font(11), QColor::fromRgba(color));
  // Room for three wrapped lines and 2 px to spare; a longer label is cut below that instead of
  // stretching the row.
  text->setMaximumHeight(text->fontMetrics().lineSpacing() * 3 + 2);
  column->addWidget(text);
  // Wide enough for the longest word of the label ("l'emplacement"): a word
  // does not wrap, it would be cut at both edges.
  int longestWord = 0;
  // Walks the places where the label may break. For "Change password" the boundaries are 7 and 15,
  // so "Change" and "password" are measured, the trailing space trimmed off. The loop ends when
  // toNextBoundary() returns -1, and an empty label leaves longestWord at 0.
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, label);
  for (qsizetype from = 0; breaks.toNextBoundary() != -1; from = breaks.position())
    longestWord = std::max(longestWord,
                           text->fontMetrics().horizontalAdvance(label.mid(from, breaks.position() - from).trimmed()));
  // The 2 px keep rounding from clipping the word. A longest word of 50 px gives the floor of 76;
  // one of 90 px gives 92.
  box->setFixedWidth(std::max(kTileActionWidth, longestWord + 2));
  return box;
}

}  // namespace

BackupLocationListScreen::BackupLocationListScreen(BackupLocationListParams params, QWidget* parent)
    : QWidget(parent), texts_(&appTextsOrEnglish(parent)), params_(std::move(params)) {
  setObjectName("backupLocationListScreen");
  // Created once with the screen as parent, not in rebuild(), so that typed text outlives the
  // panels it is shown in.
  comment_ = new QPlainTextEdit(this);
  useThinScrollBars(comment_);
  comment_->setObjectName("backupComment");
  comment_->setPlaceholderText(texts().backupCommentOptional());
  // Three lines of text; of the extra 18 px, the padding and border set below take 14 (6 + 1 at
  // the top and again at the bottom).
  comment_->setFixedHeight(comment_->fontMetrics().lineSpacing() * 3 + 18);
  const style::Palette palette = style::Palette::of(this);
  comment_->setStyleSheet(
      QStringLiteral("QPlainTextEdit { background: %1; border: 1px solid %2; border-radius: 6px; padding: 6px; }")
          .arg(style::qss(palette.surface), style::qss(palette.hairline)));
  style::setFieldInks(comment_, palette.title);
  comment_->hide();

  auto* body = new QScrollArea();
  useThinScrollBars(body);
  body->setObjectName("backupLocationListBody");
  body->setFrameShape(QFrame::NoFrame);
  body->setWidgetResizable(true);
  body->viewport()->setAutoFillBackground(false);
  auto* holder = new QWidget();
  holder->setAutoFillBackground(false);
  auto* outer = new QHBoxLayout(holder);
  // In the settings the card stands 12 below the tab header, as the other
  // tabs' cards do.
  outer->setContentsMargins(16, params_.embedded ? 12 : 8, 16, 16);
  auto* centred = new QWidget();
  // Embedded, the settings' body sets the width, as for its other tabs.
  if (!params_.embedded) centred->setMaximumWidth(kMaxPanelWidth);
  panelLayout_ = backupColumn(centred);
  // Alone in its row, the card takes the whole width up to its maximum and
  // is centred beyond it; stretches beside it would take a share of a row
  // narrower than the maximum as well.
  outer->addWidget(centred);
  body->setWidget(holder);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Embedded, the surrounding screen supplies the frame, so no title is made here; later uses of
  // title_ have to check for null.
  if (params_.embedded) {
    layout->addWidget(body);
  } else {
    SecondaryScreenScaffold::Params frame;
    title_ = new AppLogoScreenTitle(titleText());
    title_->setObjectName("backupLocationListTitle");
    frame.title = title_;
    frame.body = body;
    if (params_.showMenuButton) {
      frame.onMenu = [this] { AppServices::of(this).shellController().openDrawer(); };
    } else {
      frame.onBack = [this] {
        if (Navigator* navigator = Navigator::of(this)) navigator->pop();
      };
    }
    layout->addWidget(new SecondaryScreenScaffold(frame));
  }
  // Gives the screen a panel at once, from the state before the first load; the load queued below
  // replaces it.
  rebuild();
  // Kept by its section across a change of language, and possibly built
  // before it joins its window: the texts follow the window's language.
  applyTextsWhenPolished(this, [this](const AppLocalizations& texts) {
    // Compared by address: the same texts object means the same language, and the rebuild is
    // spared.
    if (&texts == texts_) return;
    texts_ = &texts;
    comment_->setPlaceholderText(texts_->backupCommentOptional());
    if (title_ != nullptr) title_->setTitle(titleText());
    rebuild();
  });
  // Covers changes made elsewhere too. The methods below also call load() themselves, so one
  // action may reload twice; that is harmless, since load() merely reads the list again and
  // redraws.
  connect(&BackupService::of(this), &BackupService::locationsChanged, this, [this] { load(); });
  // After the first frame, as the list may be long to read from the preferences.
  QTimer::singleShot(0, this, [this] { load(); });
}

BackupLocationListScreen::~BackupLocationListScreen() = default;

// The vault is named in the title when a location is being picked for its backup and the name is
// known; otherwise the general title stands.
QString BackupLocationListScreen::titleText() const {
  const bool backupPick = params_.mode == BackupLocationListMode::backup && !params_.vaultName.isEmpty();
  return backupPick ? texts().backupVaultTitle(params_.vaultName) : texts().backupLocationsTitle();
}

void BackupLocationListScreen::load() {
  if (locations_.empty() && !loading_) {
    loading_ = true;
    rebuild();
  }
  locations_ = BackupService::of(this).locations();
  loading_ = false;
  // Keeps the choice valid: an id still in the list stays chosen, otherwise the first location is
  // taken. With "b" chosen and a new list of "a" and "c", the choice becomes "a"; with an empty
  // list it becomes none, which greys the backup button and brings up the hint in rebuild().
  if (params_.mode == BackupLocationListMode::backup) {
    const bool listed = selectedId_ && std::any_of(locations_.begin(), locations_.end(),
                                                   [&](const BackupLocation& l) { return l.id == *selectedId_; });
    if (!listed) selectedId_ = locations_.empty() ? std::nullopt : std::optional(locations_.front().id);
  }
  rebuild();
}

// Replaces the whole panel according to loading_, the mode, the locations, the selection and the
// busy flag. Call it after changing any of these; widgets of the former panel must not be used
// afterwards.
void BackupLocationListScreen::rebuild() {
  // The comment field belongs to the screen and survives the panel.
  comment_->hide();
  // Must come before the old panel is released: the field may be its child and would be deleted
  // with it, along with the typed comment.
  comment_->setParent(this);
  if (panel_) {
    panel_->hide();
    // Detached right away, so findChild() on the screen no longer meets the old panel's widgets,
    // which have the same object names as the new ones.
    panel_->setParent(nullptr);
    // Deferred because a rebuild can start inside a click on a button of this very panel; deleting
    // it on the spot would destroy the sender while its signal is still being delivered.
    panel_->deleteLater();
  }
  auto* panel = new QWidget();
  panel->setObjectName("backupLocationPanel");
  panel_ = panel;
  QVBoxLayout* column = backupColumn(panel, 12);
  if (loading_) {
    column->addSpacing(24);
    column->addWidget(new ProgressRing(28, QColor::fromRgba(style::kAccent), 3), 0, Qt::AlignHCenter);
    column->addSpacing(24);
  } else {
    const bool pick = params_.mode == BackupLocationListMode::backup;
    // When a location is being picked and there is none, the frame is left out altogether and the
    // hint under the backup button explains. In the other modes the frame stays and holds the
    // empty notice.
    if (!locations_.empty() || !pick) {
      auto* rows = new QFrame();
      rows->setObjectName("backupLocationRows");
      rows->setStyleSheet(QStringLiteral("QFrame#backupLocationRows { border: 1px solid %1; border-radius: 12px; }")
                              .arg(style::qss(style::kHairline)));
      QVBoxLayout* rowColumn = backupColumn(rows);
      if (locations_.empty()) {
        auto* empty = new QWidget();
        empty->setObjectName("backupLocationsEmpty");
        auto* emptyLayout = new QVBoxLayout(empty);
        emptyLayout->setContentsMargins(16, 20, 16, 20);
        auto* icon = new QLabel();
        icon->setPixmap(
            materialGlyphPixmap("cloud_off", style::themedInk(this, QColor::fromRgba(style::kHintInk)), 32));
        emptyLayout->addWidget(icon, 0, Qt::AlignHCenter);
        auto* text = new QLabel(texts().backupAddLocation());
        style::applyText(text, style::font(14), QColor::fromRgba(style::kHintInk));
        emptyLayout->addWidget(text, 0, Qt::AlignHCenter);
        rowColumn->addWidget(empty);
      }
      // Each radio button sits in a row widget of its own, and Qt's automatic exclusivity works
      // among siblings only, so a group is needed to keep one checked. It belongs to the frame and
      // goes with it.
      auto* group = new QButtonGroup(rows);
      for (std::size_t i = 0; i < locations_.size(); ++i) {
        if (i > 0) {
          auto* divider = new QFrame();
          divider->setFixedHeight(1);
          divider->setStyleSheet(QStringLiteral("background: %1;").arg(style::qss(style::kHairline)));
          rowColumn->addWidget(divider);
        }
        QWidget* row = buildRow(locations_[i]);
        // Rows have a radio button only when a location is being picked; elsewhere the group stays
        // empty.
        if (auto* radio = row->findChild<QRadioButton*>()) group->addButton(radio);
        rowColumn->addWidget(row);
      }
      column->addWidget(rows);
    }
    auto* add =
        styledButton(QStringLiteral("+ ") + texts().backupAddLocation(), outlinedBtnStyle(), "backupAddLocationButton");
    connect(add, &QPushButton::clicked, this, [this] { showAddChooser(); });
    column->addWidget(add, 0, Qt::AlignHCenter);
    if (pick) {
      // Adding it to the column moves the field from the screen into the panel; it was hidden at
      // the top of this method, hence the explicit show().
      column->addWidget(comment_);
      comment_->show();
      auto* backup = styledButton(texts().backupButton(), ostrelPrimaryButtonStyle(), "backupConfirmButton");
      backup->setEnabled(selectedId_.has_value());
      connect(backup, &QPushButton::clicked, this, [this] { confirmBackup(); });
      column->addWidget(backup, 0, Qt::AlignHCenter);
      if (!selectedId_) {
        // A greyed button alone says nothing of what to do.
        auto* hint = new QLabel(texts().backupNeedsLocationHint());
        hint->setObjectName("backupNeedsLocationHint");
        hint->setWordWrap(true);
        hint->setAlignment(Qt::AlignHCenter);
        style::applyText(hint, style::font(13), QColor::fromRgba(style::kHintInk));
        column->addWidget(hint);
      }
    }
  }
  // The new card is appended first and the old items are then removed from the front. On the first
  // build the column holds just the card and a stretch, so nothing is removed; on the next it
  // holds four items and the two old ones go.
  panelLayout_->addWidget(backupSectionCard(panel));
  panelLayout_->addStretch(1);
  // Only the card and one stretch stay in the column.
  while (panelLayout_->count() > 2) {
    QLayoutItem* item = panelLayout_->takeAt(0);
    if (QWidget* old = item->widget()) {
      old->hide();
      // The layout item does not own its widget, so the card is detached and released here and the
      // item is deleted separately.
      old->setParent(nullptr);
      old->deleteLater();
    }
    delete item;
  }
}

QWidget* BackupLocationListScreen::buildRow(const BackupLocation& location) {
  auto* row = new QWidget();
  row->setObjectName("backupLocationRow");
  row->setProperty("locationId", QString::fromStdString(location.id));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(12, 10, 12, 10);
  layout->setSpacing(12);
  if (params_.mode == BackupLocationListMode::backup) {
    auto* radio = new OstrelRadioButton();
    radio->setObjectName("backupLocationRadio");
    // Set before the signal is connected, so building a row does not run the handler. With nothing
    // selected the comparison is false and the button stays unchecked.
    radio->setChecked(selectedId_ == location.id);
    connect(radio, &QRadioButton::toggled, this, [this, id = location.id](bool on) {
      // Choosing another row also fires this for the button that was switched off; ignoring that
      // keeps the old id from overwriting the new one.
      if (!on) return;
      selectedId_ = id;
      // The button is enabled in place; a rebuild here would replace the radio button that was
      // just pressed.
      if (auto* backup = findChild<QPushButton*>("backupConfirmButton")) backup->setEnabled(true);
    });
    layout->addWidget(radio, 0, Qt::AlignVCenter);
  }
  auto* tap = new QPushButton();
  tap->setObjectName("backupLocationOpen");
  tap->setCursor(Qt::PointingHandCursor);
  tap->setFlat(true);
  tap->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; background: transparent; }"));
  auto* tapLayout = new QHBoxLayout(tap);
  tapLayout->setContentsMargins(0, 0, 0, 0);
  tapLayout->setSpacing(12);
  tapLayout->addWidget(backupLocationIconTile(location));
  auto* textBox = new QWidget();
  // Lets clicks on the text pass through to the button beneath, so the whole area opens the
  // location.
  textBox->setAttribute(Qt::WA_TransparentForMouseEvents);
  QVBoxLayout* textColumn = backupColumn(textBox, 2);
  auto* kind = new QLabel(backupLocationKind(*texts_, location));
  style::applyText(kind, style::font(14, 600), QColor::fromRgba(style::kTitleInk));
  textColumn->addWidget(kind);
  auto* label = new QLabel(QString::fromStdString(location.displayLabel()));
  label->setObjectName("backupLocationLabel");
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  style::applyText(label, style::font(12), QColor::fromRgba(style::kHintInk));
  textColumn->addWidget(label);
  tapLayout->addWidget(textBox, 1);
  tap->setMinimumHeight(44);
  // A button's own policy fixes its height to its text's; this one holds a
  // path that may wrap, so it takes the height its layout needs.
  tap->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Captured by value: load() replaces locations_, and a reference into the old list would dangle.
  connect(tap, &QPushButton::clicked, this, [this, location] { onLocationTap(location); });
  layout->addWidget(tap, 1);
  if (params_.mode == BackupLocationListMode::manage) {
    // While an action runs these tiles are left out; the rebuild in setBusy() brings them back
    // when it ends.
    if (!busy_) {
      layout->addWidget(tileAction("password", texts().backupChangePassword(), style::kAccent, "backupChangePassword",
                                   [this, location] { changeLocationPassword(location); }));
      layout->addWidget(tileAction("print", texts().backupPrintRecoveryCard(), style::kAccent, "backupPrintCard",
                                   [this, location] { printRecoveryCard(location); }));
    }
    layout->addWidget(tileAction("delete", texts().backupRemoveLocation(), style::kErrorRed, "backupRemoveLocation",
                                 [this, location] { remove(location); }));
  }
  return row;
}

// The reference points into the clicked button's own callback. It stays valid through rebuild()
// because the old panel is deleted later, and openLocation() takes its own copy.
void BackupLocationListScreen::onLocationTap(const BackupLocation& location) {
  if (params_.mode == BackupLocationListMode::backup) {
    selectedId_ = location.id;
    rebuild();
    return;
  }
  openLocation(location);
}

// Takes the location by value, as the coroutine outlives the click that started it. The detail
// screen is set up from this one: deleting is allowed when managing, the list is limited to
// params_.vaultId if one is set, and when restoring, closing it is asked to close this screen too.
QCoro::Task<> BackupLocationListScreen::openLocation(BackupLocation location) {
  QPointer<BackupLocationListScreen> self = this;
  BackupLocationDetailParams detail;
  detail.allowDelete = params_.mode == BackupLocationListMode::manage;
  detail.filterVaultId = params_.vaultId;
  detail.popParentOnClose = params_.mode == BackupLocationListMode::restore;
  detail.parentTrail =
      ScreenNavTrail::hub(params_.embedded ? texts().backupApplicationSettings() : texts().backupLocationsTitle());
  co_await pushBackupLocationDetailScreen(this, std::move(location), std::move(detail));
  // Backups may have been deleted or the list changed in the meantime. When restoring, this screen
  // may be gone by now, hence the check.
  if (self) self->load();
}

// Closes the screen with the chosen location and comment as its result. The id is looked up again
// in the current list, and nothing happens if it is not there.
void BackupLocationListScreen::confirmBackup() {
  if (!selectedId_) return;
  const auto it =
      std::find_if(locations_.begin(), locations_.end(), [&](const BackupLocation& l) { return l.id == *selectedId_; });
  if (it == locations_.end()) return;
  const QString comment = comment_->toPlainText().trimmed();
  // A comment of blanks only is trimmed to nothing and passed on as no comment, not as an empty
  // one.
  BackupLocationPickResult result{*it, comment.isEmpty() ? std::nullopt : std::optional(comment.toStdString())};
  if (Navigator* navigator = Navigator::of(this)) navigator->pop(QVariant::fromValue(result));
}

QCoro::Task<> BackupLocationListScreen::showAddChooser() {
  QPointer<BackupLocationListScreen> self = this;
  const std::optional<BackupAddKind> kind = co_await showAddBackupLocationDialog(this);
  if (!self) co_return;
  if (!kind) {
    load();
    co_return;
  }
  // Noted before the await: a reload during the adding may select a location by itself, and a
  // later check would mistake that for the user's choice.
  const bool hadSelection = selectedId_.has_value();
  // Awaited as named tasks: GCC 12 mishandles co_await inside a conditional expression.
  QCoro::Task<std::optional<BackupLocation>> adding =
      *kind == BackupAddKind::local ? addLocalBackupLocation(this) : addS3BackupLocation(this);
  const std::optional<BackupLocation> added = co_await std::move(adding);
  if (!self || !added) co_return;
  // The new location becomes the choice only if there was none before: with "a" selected, adding
  // "b" leaves "a". The load() after it keeps the id if it is listed and otherwise falls back to
  // the first.
  if (params_.mode == BackupLocationListMode::backup && !hadSelection) selectedId_ = added->id;
  load();
}

QCoro::Task<> BackupLocationListScreen::remove(BackupLocation location) {
  QPointer<BackupLocationListScreen> self = this;
  auto* content = new QWidget();
  QVBoxLayout* column = backupColumn(content);
  auto* deleteData = new OstrelCheckBox(texts().backupAlsoDeleteData());
  deleteData->setObjectName("backupAlsoDeleteData");
  column->addWidget(deleteData);
  auto* cancel = styledButton(texts().cancel(), ostrelSoftFilledButtonStyle(), "ostrelDialogCancel");
  auto* yes = styledButton(texts().yes(), ostrelDestructiveButtonStyle(), "ostrelDialogConfirm");
  OstrelAlertDialog::Params params;
  params.titleText = texts().backupRemoveLocationQuestion();
  params.content = content;
  params.actions = {OstrelDialogStyle::actionRow(yes, cancel)};
  auto* dialog = new OstrelAlertDialog(std::move(params));
  dialog->setObjectName("backupRemoveLocationDialog");
  // Shared between the check box and this coroutine, because the dialog and its check box may
  // already be destroyed when the answer is read.
  auto checked = std::make_shared<bool>(false);
  connect(deleteData, &QCheckBox::toggled, dialog, [checked](bool on) { *checked = on; });
  connect(cancel, &QPushButton::clicked, dialog, [dialog] {
    // The layer is looked up at the click, since the dialog joins one only when ModalLayer::show()
    // is called below.
    if (ModalLayer* layer = ModalLayer::of(dialog)) layer->close(false);
  });
  connect(yes, &QPushButton::clicked, dialog, [dialog] {
    if (ModalLayer* layer = ModalLayer::of(dialog)) layer->close(true);
  });
  const std::optional<QVariant> answer = co_await ModalLayer::show(this, dialog, dialog->modalOptions(true));
  // Only an explicit yes goes on. A dismissed dialog gives no value, which differs from true and
  // so counts as a no.
  if (!self || resultAs<bool>(answer) != true) co_return;
  try {
    co_await BackupService::of(this).removeLocation(location, *checked);
  } catch (const std::exception& e) {
    if (self) showBackupFailure(self, e);
    co_return;
  }
  if (self) load();
}

// Returns a password that has been verified against the location, or nothing. The stored one is
// tried first and, if it fits, the user is not asked. Otherwise there is one prompt; cancelling,
// an empty entry or a wrong password all give nothing. Failures to open or read the location are
// thrown to the caller, which shows them.
QCoro::Task<std::optional<QString>> BackupLocationListScreen::promptCurrentLocationPassword(
    BackupLocation location, std::optional<std::string> stored) {
  QPointer<BackupLocationListScreen> self = this;
  BackupService& backups = BackupService::of(this);
  std::shared_ptr<BackupStorageBackend> backend = co_await backups.openBackend(location);
  // Every await stands alone, its task named: g++ 12 mishandles a co_await
  // inside a condition or a conditional expression, and temporaries beside it.
  if (stored && !stored->empty()) {
    QCoro::Task<bool> checking = backups.verifyLocationPassword(backend, *stored);
    if (co_await std::move(checking)) co_return QString::fromStdString(*stored);
  }
  if (!self) co_return std::nullopt;
  QCoro::Task<std::optional<QString>> asking = showPasswordInputDlg(this, texts().backupLocationPassword());
  const std::optional<QString> typed = co_await std::move(asking);
  if (!self || !typed || typed->isEmpty()) co_return std::nullopt;
  QCoro::Task<bool> checkingTyped = backups.verifyLocationPassword(backend, typed->toStdString());
  const bool valid = co_await std::move(checkingTyped);
  if (!valid) {
    if (self) showErrorSnackBar(self, texts().backupWrongPassword());
    co_return std::nullopt;
  }
  // One wiped copy for the worker, however often the job is moved.
  auto save = [secrets = backups.secrets(), id = location.id,
               pw = std::make_shared<const SecureBytes>(utf8Secret(*typed))] {
    secrets.saveLocationPassword(id, secretText(*pw));
  };
  // Reached only with a typed password that passed the check, so a wrong one never replaces the
  // stored one. It is saved even if the screen was closed during the check; callers test the
  // screen themselves.
  co_await runOnWorker(std::move(save));
  co_return typed;
}

void BackupLocationListScreen::setBusy(bool busy) {
  busy_ = busy;
  rebuild();
}

QCoro::Task<> BackupLocationListScreen::printRecoveryCard(BackupLocation location) {
  // The tiles vanish while busy, but a callback already on its way could still arrive; this keeps
  // a second action from starting.
  if (busy_) co_return;
  QPointer<BackupLocationListScreen> self = this;
  setBusy(true);
  try {
    QCoro::Task<bool> confirming = confirmExistingRecoveryCardPrint(this);
    const bool confirmed = co_await std::move(confirming);
    // A refusal falls through the nested checks instead of returning early, so that the reset of
    // the busy flag at the end is reached on every path.
    if (confirmed && self) {
      QCoro::Task<std::optional<std::string>> reading = BackupService::of(this).locationPassword(location);
      std::optional<std::string> stored = co_await std::move(reading);
      std::optional<QString> password;
      if (self) {
        QCoro::Task<std::optional<QString>> prompting = promptCurrentLocationPassword(location, stored);
        password = co_await std::move(prompting);
      }
      if (self && password) {
        QCoro::Task<> showing =
            showBackupLocationCreatedDialog(self, QString::fromStdString(location.displayLabel()), *password);
        co_await std::move(showing);
      }
    }
  } catch (const std::exception& e) {
    if (self) showBackupFailure(self, e);
  }
  if (self) setBusy(false);
}

// Confirms the current password, asks for a new one, applies it and then shows the location dialog
// with the new password. As in printRecoveryCard(), a cancelled step skips the rest and still
// clears the busy flag.
QCoro::Task<> BackupLocationListScreen::changeLocationPassword(BackupLocation location) {
  if (busy_) co_return;
  QPointer<BackupLocationListScreen> self = this;
  setBusy(true);
  try {
    BackupService& backups = BackupService::of(this);
    std::optional<std::string> stored = co_await backups.locationPassword(location);
    std::optional<QString> current;
    if (self) {
      QCoro::Task<std::optional<QString>> prompting = promptCurrentLocationPassword(location, stored);
      current = co_await std::move(prompting);
    }
    std::optional<QString> fresh;
    if (self && current) {
      QCoro::Task<std::optional<QString>> choosing = showBackupLocationCreatePasswordDialog(
          this, texts().backupNewPasswordTitle(), texts().backupNewPasswordMessage());
      fresh = co_await std::move(choosing);
    }
    if (self && current && fresh) {
      // Re-sealing is needed only when the password really changes. If the user enters the current
      // one again, the location is left as it is and the password is just stored anew.
      if (*fresh != *current) {
        // A dialog that cannot be dismissed keeps the user here while the location is re-sealed.
        auto* content = new QWidget();
        auto* row = new QHBoxLayout(content);
        row->addWidget(new ProgressRing(22, QColor::fromRgba(style::kAccent), 2.5));
        row->addWidget(OstrelDialogStyle::bodyLabel(texts().backupUpdatingPassword(), this), 1);
        OstrelAlertDialog::Params params;
        params.content = content;
        auto* progress = new OstrelAlertDialog(std::move(params));
        progress->setObjectName("backupUpdatingPasswordDialog");
        ModalLayer::Options options = progress->modalOptions(false);
        options.barrierDismissible = false;
        options.escapeDismisses = false;
        // The task is kept, not awaited: the dialog is already up while the change runs, and
        // waiting here would block forever, as nothing but the code below closes it.
        auto shown = ModalLayer::show(this, progress, options);
        QPointer<OstrelAlertDialog> progressGuard = progress;
        // C++ does not allow co_await inside a catch block, so the failure is kept, the progress
        // dialog closed and awaited, and the exception rethrown to the outer handler. Without this
        // an error would leave the undismissable dialog on screen.
        std::exception_ptr failure;
        try {
          QCoro::Task<> changing =
              backups.changeLocationPassword(location, current->toStdString(), fresh->toStdString());
          co_await std::move(changing);
        } catch (...) {
          failure = std::current_exception();
        }
        // The dialog may have been destroyed together with its window during the change.
        if (progressGuard)
          if (ModalLayer* layer = ModalLayer::of(progressGuard)) layer->close(std::nullopt);
        co_await std::move(shown);
        if (failure) std::rethrow_exception(failure);
      } else {
        auto save = [secrets = backups.secrets(), id = location.id,
                     pw = std::make_shared<const SecureBytes>(utf8Secret(*fresh))] {
          secrets.saveLocationPassword(id, secretText(*pw));
        };
        co_await runOnWorker(std::move(save));
        // Drops the listing held for this location, so that the next look at it reads afresh with
        // the stored password.
        backups.invalidateLocationListing(location.id);
      }
      // Both branches arrive here after success; a failure has already jumped to the handler
      // below, so the message and the card never show a password that was not applied.
      if (self) {
        showSuccessSnackBar(self, texts().backupPasswordUpdated());
        QCoro::Task<> showing =
            showBackupLocationCreatedDialog(self, QString::fromStdString(location.displayLabel()), *fresh);
        co_await std::move(showing);
      }
    }
  } catch (const std::exception& e) {
    if (self) showBackupFailure(self, e);
  }
  if (self) setBusy(false);
}

}  // namespace ostrel

#include "moc_backup_location_list_screen.cpp"
