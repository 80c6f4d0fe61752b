// The session screen's peer panel, vault section: one row per vault folder
// with its sync state and action; and the confirmation before a running
// exchange is stopped.

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/controllers/controller_keys.h"
#include "app/controllers/main_screen_state.h"
#include "app/l10n/app_localizations.h"
#include "app/p2p_sync/p2p_chat_bubble.h"
#include "app/p2p_sync/p2p_sync_screen.h"
#include "app/p2p_sync/vault_sync_request_dialog.h"
#include "app/sync/p2p_new_vault_dialog.h"
#include "app/sync/rights_vault_sync.h"
#include "app/sync/vault_sync_list_item.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "core/controllers/controller.h"
#include "core/vault/vault_list.h"

namespace ostrel {
namespace {

// The vault's last exchange in the chat's "last sync" form.
QString lastSyncText(const QDateTime& at, const QString& screenLocale) {
  // Qt gives milliseconds and the formatter's time type takes microseconds, so 1,500 ms goes in as
  // 1,500,000.
  return formatP2PLastSyncTime(LocalDateTime::fromEpochMicros(at.toMSecsSinceEpoch() * 1000), screenLocale);
}

}  // namespace

// Builds the panel's fixed widgets once and returns it hidden and without a parent, so the caller
// has to place it. No vault rows are made here: rebuildVaults() fills the list, and it does
// nothing until the panel is visible.
QWidget* P2PSyncScreen::buildVaultSection() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  peerPanel_ = new QWidget();
  peerPanel_->setObjectName(QStringLiteral("p2pPeerPanel"));
  auto* panel = new QVBoxLayout(peerPanel_);
  panel->setContentsMargins(0, 0, 0, 0);
  panel->setSpacing(14);

  vaultCard_ = new QFrame();
  vaultCard_->setObjectName(QStringLiteral("p2pVaultCard"));
  vaultCard_->setStyleSheet(QStringLiteral("#p2pVaultCard { background: %1; border: 1px solid %2; "
                                           "border-radius: 12px; }")
                                .arg(style::qss(style::Palette::of(vaultCard_).surface),
                                     style::qss(style::Palette::of(vaultCard_).hairline)));
  auto* card = new QVBoxLayout(vaultCard_);
  card->setContentsMargins(16, 14, 16, 14);
  card->setSpacing(8);
  auto* header = new QHBoxLayout();
  auto* icon = new QLabel();
  // Navy would not read on a dark desktop's card.
  icon->setPixmap(materialGlyphPixmap("sync", style::themedInk(vaultCard_, QColor::fromRgba(style::kTitleInk)), 20));
  icon->setStyleSheet(QStringLiteral("border: none;"));
  header->addWidget(icon);
  auto* title = new QLabel(texts.p2pVaultSynchronization());
  title->setObjectName(QStringLiteral("p2pVaultSyncTitle"));
  title->setFont(style::font(15, 600));
  title->setStyleSheet(QStringLiteral("border: none;"));
  header->addWidget(title, 1);
  card->addLayout(header);

  auto* scroll = new QScrollArea();
  useThinScrollBars(scroll);
  scroll->setObjectName(QStringLiteral("p2pVaultScroll"));
  // The row container follows the viewport's width; otherwise it would keep its own size and the
  // rows would not stretch.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
  vaultList_ = new QWidget();
  vaultList_->setObjectName(QStringLiteral("p2pVaultRows"));
  vaultList_->setStyleSheet(QStringLiteral("#p2pVaultRows { background: transparent; }"));
  auto* rows = new QVBoxLayout(vaultList_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(4);
  // setWidget() reparents the list to the scroll area's viewport. rebuildVaults() reaches the
  // scroll area by going two parents up from the list, so an extra wrapper here would break that.
  scroll->setWidget(vaultList_);
  card->addWidget(scroll);
  noVaults_ = new QLabel(texts.p2pNoVaultsAvailable());
  noVaults_->setObjectName(QStringLiteral("p2pNoVaults"));
  noVaults_->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(style::qss(this, style::kGlyph)));
  card->addWidget(noVaults_);
  panel->addWidget(vaultCard_);

  // The peer's other features (user sync, chat) go here, each its own block.
  peerFeatures_ = new QVBoxLayout();
  peerFeatures_->setSpacing(14);
  panel->addLayout(peerFeatures_);
  peerPanel_->hide();
  return peerPanel_;
}

// Needs the session first, since the exchange is built on its raw pointer. Without services or a
// session no exchange is made, and the rows then show names without a state or actions.
void P2PSyncScreen::startVaultExchange() {
  AppServices* services = AppServices::find(this);
  if (!services || !session_) return;
  // The hooks and the list listener may be called after the screen has gone, so they hold this
  // guarded pointer instead of a bare one.
  const QPointer<P2PSyncScreen> self(this);
  P2pVaultExchange::Hooks hooks;
  hooks.screen = this;
  hooks.rightsContext = [self, services](std::string peerId, QString peerName, std::filesystem::path vaultPath) {
    return prepareRightsSyncContext(*services, self.data(), std::move(peerId), std::move(peerName),
                                    std::move(vaultPath));
  };
  hooks.approveRequest = [self](VaultSyncRequestQuestion question) -> QCoro::Task<bool> {
    // With the screen gone the request is refused. This hook is not a coroutine itself, so the
    // ready "false" task comes from a small inner one, which captures nothing that could dangle.
    if (!self) return []() -> QCoro::Task<bool> { co_return false; }();
    return showVaultSyncRequestDialog(self, std::move(question), self->vaultExchange_.get());
  };
  hooks.askNewVault = [self, services](QString suggestedName) {
    Navigator* root = services->rootNavigatorKey()->currentState();
    QWidget* context = root ? static_cast<QWidget*>(root) : services->rootWidget();
    // A QCoro task runs at once up to its first suspension, so the dialog can be looked up below
    // before anyone awaits the answer. The task is passed on unawaited to the caller.
    QCoro::Task<std::optional<NewVaultResult>> asking = showP2PNewVaultDialog(context, std::move(suggestedName));
    // Shown by now: the newest one open in the window is this one.
    if (self && context) {
      // Each open match overwrites the one before, so the last one found is kept. Layers already
      // closing are skipped, as they may still be in the widget tree.
      for (QWidget* dialog : context->window()->findChildren<QWidget*>(QStringLiteral("importVaultDialog"))) {
        const ModalLayer* layer = ModalLayer::of(dialog);
        if (layer && !layer->isClosing()) self->newVaultDialog_ = dialog;
      }
    }
    return asking;
  };
  hooks.refreshMainScreen = [services] {
    if (MainScreenState* main = services->controllerKeys().mainScreenKey()->currentState()) main->refreshPage(true);
  };
  vaultExchange_ = std::make_unique<P2pVaultExchange>(session_.get(), services, std::move(hooks));
  connect(vaultExchange_.get(), &P2pVaultExchange::changed, this, [this] { rebuildVaults(); });
  connect(vaultExchange_.get(), &P2pVaultExchange::toast, this,
          [this](const QString& text, P2pToastKind kind) { showToast(text, kind); });
  connect(vaultExchange_.get(), &P2pVaultExchange::linkQuestionsVoid, this, [this] { closeLinkQuestions(); });
  vaultListenerId_ = services->controller().vaultList().addListener([self] {
    if (self) self->rebuildVaults();
  });
  // destroyed is emitted when the screen's own members are already gone, so the id is captured by
  // value and not read from vaultListenerId_. With services as the context object, the connection
  // also ends if they go first.
  connect(this, &QObject::destroyed, services,
          [services, id = *vaultListenerId_] { services->controller().vaultList().removeListener(id); });
}

// The questions asked for the exchanges of a link that has ended: an answer
// would go to nobody.
void P2PSyncScreen::closeLinkQuestions() {
  // Closing with nullopt ends the question without an answer. The guarded pointer is already null
  // if the dialog was deleted earlier.
  if (ModalLayer* layer = newVaultDialog_ ? ModalLayer::of(newVaultDialog_) : nullptr) layer->close(std::nullopt);
  newVaultDialog_ = nullptr;
  // No member holds these dialogs, so they are found by object name anywhere in the window; the
  // names must match those the dialogs set.
  static const char* const kSendingQuestions[] = {"unassignedDeviceWarningDialog", "fullSyncSecurityDialog"};
  for (const char* name : kSendingQuestions)
    for (QWidget* dialog : window()->findChildren<QWidget*>(QLatin1String(name)))
      if (ModalLayer* layer = ModalLayer::of(dialog); layer && !layer->isClosing()) layer->close(std::nullopt);
}

// Throws all rows away and builds them again from the vault list and the exchange's state. Changes
// that arrive while the panel is hidden appear only with a later call made while it is visible.
void P2PSyncScreen::rebuildVaults() {
  if (!vaultList_ || !peerPanel_->isVisible()) return;
  AppServices* services = AppServices::find(this);
  auto* rows = static_cast<QVBoxLayout*>(vaultList_->layout());
  // This also takes out the stretch left by the previous run, which has no widget. Old rows are
  // hidden at once but deleted later, because a click inside a row can lead to this rebuild and
  // its button must outlive its own signal.
  while (QLayoutItem* item = rows->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      old->hide();
      old->deleteLater();
    }
    delete item;
  }
  const std::vector<VaultDescription> vaults =
      services ? services->controller().vaultList().descriptions() : std::vector<VaultDescription>{};
  noVaults_->setVisible(vaults.empty());
  vaultList_->parentWidget()->parentWidget()->setVisible(!vaults.empty());
  P2pVaultExchange* exchange = vaultExchange_.get();
  const QString screenLocale = appTextsOrEnglish(this).localeName();
  const QPointer<P2PSyncScreen> self(this);
  for (const VaultDescription& vault : vaults) {
    // Each row acts on its own vault id, also when two share a name.
    VaultSyncListItemParams params;
    params.context = this;
    params.vaultName = QString::fromStdString(vault.name());
    if (exchange) {
      params.status = exchange->status(vault.vaultId);
      if (const auto at = exchange->lastSyncTime(vault.vaultId)) params.lastSyncText = lastSyncText(*at, screenLocale);
      // The id is copied because the vault descriptions are local to this call, while the click
      // comes later. The screen and the exchange are checked again at that time.
      params.onSync = [self, id = vault.vaultId] {
        if (self && self->vaultExchange_) self->vaultExchange_->sendVaultSyncRequest(id);
      };
      params.onCancel = [self, id = vault.vaultId] {
        if (self && self->vaultExchange_) self->vaultExchange_->cancelVaultSyncRequest(id);
      };
    }
    QWidget* row = buildVaultSyncListItem(std::move(params));
    row->setProperty("vaultId", QString::fromStdString(vault.vaultId));
    rows->addWidget(row);
    // Shown now, not on the layout's later pass: a completion toast raised
    // right after this rebuild must not show before the row's new state.
    row->show();
  }
  // A list of 30 % of the window's height, scrolling beyond.
  int needed = 0;
  // Measured before the stretch is added, so only rows count. Spacing is added once per row: three
  // rows of 48 px give 3 * (48 + 4) = 156.
  for (int i = 0; i < rows->count(); ++i)
    if (QWidget* row = rows->itemAt(i)->widget()) needed += row->sizeHint().height() + rows->spacing();
  // Takes up spare height at the bottom, keeping the rows together at the top.
  rows->addStretch(1);
  // The limit never drops below 120 px: a window 300 high gives 90, raised to 120, and one 800
  // high gives 240. There, three 48 px rows get 156 + 4 = 160, while six need 316 and scroll
  // within 240.
  const int limit = std::max(120, window()->height() * 3 / 10);
  vaultList_->parentWidget()->parentWidget()->setFixedHeight(std::min(limit, needed + 4));
}

// True means the caller may go on, which is immediate when no exchange is running.
QCoro::Task<bool> P2PSyncScreen::confirmStopInProgressSync() {
  if (!vaultExchange_ || !vaultExchange_->stillRunning()) co_return true;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const QPointer<P2PSyncScreen> self(this);
  const std::optional<bool> answer = co_await showConfirmationDlg(this, texts.cancel(), texts.p2pStopSyncMessage(),
                                                                  texts.p2pStopSyncTitle(), texts.p2pStopSync());
  // A dismissed question has no value and so does not equal true; it counts as a refusal, as does
  // a screen destroyed during the wait.
  co_return answer == true && self;
}

QCoro::Task<> P2PSyncScreen::disconnectActiveConnection() {
  const QPointer<P2PSyncScreen> self(this);
  // The screen may be gone after the wait, so self is tested before any member is touched.
  if (!co_await confirmStopInProgressSync() || !self) co_return;
  // The session is looked up only now, since it may have ended while the question was open.
  if (session_) session_->disconnectPeer();
}

}  // namespace ostrel
