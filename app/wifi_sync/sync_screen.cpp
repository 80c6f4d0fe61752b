/*
 * Runs a Wi-Fi sync as a widget with two stages over one WifiSyncLink. Stage 1 reports a network
 * interface, on which the screen attaches to the link and serves, and then a found peer, which
 * starts the exchanges and brings up stage 2. Status changes from the link go into maps the screen
 * keeps, and stage 2 is replaced by a new one made from them. Either side's stop goes through
 * endSync, which closes the session once; a pushed screen then leaves, while an embedded one drops
 * its peer and returns to stage 1.
 */
#include "app/wifi_sync/sync_screen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/controllers/app_shell_controller.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/scale_switch.h"
#include "app/wifi_sync/sync_stage1.h"
#include "app/wifi_sync/sync_stage2.h"
#include "core/log.h"
#include "core/sync/lan_join_qr_payload.h"

namespace ostrel {
namespace {

constexpr int kContentMaxWidth = 600;

}  // namespace

SyncScreen::SyncScreen(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options)) {
  setObjectName(QStringLiteral("wifiSyncScreen"));
}

// The flag is cleared first: a QPointer to this screen is still set while this body runs, so only
// alive_ keeps callbacks fired by the teardown below from touching it.
SyncScreen::~SyncScreen() {
  *alive_ = false;
  log::info("wifi", "Close connection");
  if (link_) {
    // Skipped when no peer was found, or when endSession has already settled that the peer knows.
    if (peerHost_ && !stopSent_) link_->stopSync();
    link_->disposeExchanges();
    if (attached_) link_->detach();
  }
  // The stages, also those on their way out, go while the screen is whole.
  stage1_ = nullptr;
  stage2_ = nullptr;
  // As children they would otherwise be deleted by the QWidget destructor, after link_ and the
  // maps are gone. The search also finds stages that setContent has hidden but whose deleteLater
  // has not run.
  qDeleteAll(findChildren<WifiSyncStage1*>());
  qDeleteAll(findChildren<WifiSyncStage2*>());
}

WifiSyncStage1* SyncScreen::stage1() const { return stage1_; }
WifiSyncStage2* SyncScreen::stage2() const { return stage2_; }

// Built when first shown: only then is the screen under its window's language
// and its services.
void SyncScreen::buildUi() {
  // With neither an option nor services there is no link: the frame and title are still built, but
  // no stage is.
  const AppLocalizations& texts = appTextsOrEnglish(this);
  if (options_.link) {
    link_ = options_.link();
  } else if (AppServices* services = AppServices::find(this)) {
    link_ = services->newWifiSyncLink();
  }

  auto* body = new QWidget();
  auto* centring = new QHBoxLayout(body);
  centring->setContentsMargins(20, 16, 20, 24);
  auto* column = new QWidget();
  column->setMaximumWidth(kContentMaxWidth);
  content_ = new QVBoxLayout(column);
  content_->setContentsMargins(0, 0, 0, 0);
  content_->setSpacing(0);
  content_->addStretch(1);
  centring->addStretch(1);
  // The stretch of 1000 against 1 gives the column nearly all the width until its maximum stops
  // it. In a body 1000 wide, the margins leave 960, the column takes 600 and each side gets 180.
  centring->addWidget(column, 1000, Qt::AlignTop);
  centring->addStretch(1);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  title_ = new AppLogoScreenTitle(texts.wifiSyncTitle());
  outer->addWidget(
      SecondaryScreenScaffold::forSectionOrPage(this, title_, body, options_.embedded, [this] { cancelSync(); }));
  if (link_) startStage1();
}

void SyncScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

// Stage 1 follows the language itself; stage 2 is built again from the
// statuses and sync times the screen keeps, so nothing shown is lost.
void SyncScreen::retranslate() {
  title_->setTitle(appTextsOrEnglish(this).wifiSyncTitle());
  if (stage2_ != nullptr) rebuildStage2();
}

// Call this before updating stage1_ and stage2_: it finds the stage to retire through them, and
// the callers' "switchingStage" is also read from the old values.
void SyncScreen::setContent(QWidget* content, bool switchingStage) {
  // The switch plays over the whole body: the column is only as tall as its stage.
  QWidget* area = content_->parentWidget()->parentWidget();
  QPixmap before;
  QRect beforeRect;
  for (QWidget* old : {static_cast<QWidget*>(stage1_), static_cast<QWidget*>(stage2_)}) {
    if (old == nullptr || old == content) continue;
    // The picture and its place must be taken before the old stage is hidden and leaves the
    // layout.
    if (switchingStage && old->isVisible()) {
      before = old->grab();
      beforeRect = QRect(old->mapTo(area, QPoint(0, 0)), old->size());
    }
    old->hide();
    content_->removeWidget(old);
    // Its own callback may be running: it goes once that has returned.
    old->deleteLater();
  }
  // Index 0 keeps the stage above the stretch that buildUi put at the end.
  content_->insertWidget(0, content);
  if (switchingStage && isVisible())
    ScaleSwitchOverlay::play(area, before, beforeRect, content, options_.stageSwitch);
  else if (ScaleSwitchOverlay* playing = ScaleSwitchOverlay::of(area))
    playing->finish();  // its picture of the replaced stage would linger over the new one
}

void SyncScreen::startStage1() {
  // Forgotten so that attach() does nothing until the new stage has reported an interface of its
  // own.
  interface_.reset();
  const QPointer<SyncScreen> self(this);
  auto* stage = new WifiSyncStage1(
      link_,
      [self](QString host, std::map<std::string, std::string> vaults) {
        if (self) self->otherDeviceFound(std::move(host), std::move(vaults));
      },
      [self](const std::optional<LanInterfaceInfo>& interface) {
        if (self) self->onPrepared(interface);
      },
      options_.initialPeerHost.value_or(QString()), this);
  setContent(stage, stage2_ != nullptr);
  stage2_ = nullptr;
  stage1_ = stage;
  // An embedded screen can start over while another section is shown; showEvent resumes the stage
  // later.
  if (!isVisible()) stage->pause();
}

void SyncScreen::onPrepared(const std::optional<LanInterfaceInfo>& interface) {
  interface_ = interface;
  // While hidden, the interface is just kept, and showEvent attaches with it.
  if (interface_ && isVisible()) attach();
}

void SyncScreen::attach() {
  // Callers need not check the state: a second call, or one before stage 1 has reported an
  // interface, changes nothing.
  if (attached_ || !interface_ || !link_) return;
  const QPointer<SyncScreen> self(this);
  WifiSyncScreenHandlers handlers;
  handlers.onFirstConnection = [self](const QString& remoteAddress) {
    // Once stage 2 is up stage1_ is null, so later connections are not taken for a new pairing.
    if (self && self->stage1_) self->stage1_->handleIncomingPeerConnection(remoteAddress);
  };
  handlers.onStopSync = [self](bool trustWithdrawn) {
    // After the empty answer went out.
    QMetaObject::invokeMethod(
        self.data(),
        [self, trustWithdrawn] {
          if (!self) return;
          // Not a stop to try again after: the owner is told, pushed screen or section.
          if (trustWithdrawn && self->peerHost_)
            self->endSync(false, appTextsOrEnglish(self).wifiSyncTrustWithdrawnByPeer());
          else
            self->cancelSync(false);
        },
        Qt::QueuedConnection);
  };
  handlers.context = [self]() -> QWidget* { return self.data(); };
  handlers.onTrustRemoved = [self] {
    // The link has told the peer already.
    if (self && self->peerHost_) self->endSync(false, appTextsOrEnglish(self).wifiSyncTrustRemoved());
  };
  link_->attach(*interface_, std::move(handlers));
  attached_ = true;
}

void SyncScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!built_) {
    built_ = true;
    buildUi();
    return;
  }
  // With a peer, hideEvent paused nothing, so there is nothing to take up again.
  if (!stage1_ || peerHost_) return;
  attach();
  stage1_->resume();
}

void SyncScreen::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Hidden in the shell without a peer: another section is shown, so this
  // device stops announcing and serving until the user comes back.
  if (!options_.embedded || peerHost_ || !stage1_ || !link_) return;
  stage1_->pause();
  if (attached_) link_->detach();
  // Lets the next showEvent attach again; interface_ is kept for it.
  attached_ = false;
}

void SyncScreen::otherDeviceFound(QString host, std::map<std::string, std::string> vaults) {
  // The first peer wins: a second report, or one that arrives while the session is ending, is
  // dropped.
  if (peerHost_ || cancelled_) return;
  peerHost_ = std::move(host);
  remoteVaults_ = vaults;
  const QPointer<SyncScreen> self(this);
  const std::shared_ptr<bool> alive = alive_;
  WifiExchangeCallbacks callbacks;
  callbacks.onStatusChanged = [self, alive](const std::string& vaultId, VaultSyncStatus status) {
    if (*alive && self) self->onCoordinatorStatusChanged(vaultId, status);
  };
  callbacks.onSyncFinished = [self, alive](const std::string& vaultId, bool success) {
    if (*alive && self) self->onCoordinatorSyncFinished(vaultId, success);
  };
  callbacks.onVaultListsChanged = [self, alive] {
    if (*alive && self) self->refreshVaultLists();
  };
  callbacks.onPeerDeclined = [self, alive](const std::string& vaultId) {
    if (*alive && self) self->declinedByPeer_.insert(vaultId);
  };
  // The exchanges must exist before the rebuild, which returns early without them.
  link_->startExchanges(std::move(vaults), std::move(callbacks));
  rebuildStage2();
}

void SyncScreen::rebuildStage2() {
  if (!peerHost_ || !link_ || !link_->hasExchanges()) return;
  WifiSyncStage2Params params;
  params.peerHost = *peerHost_;
  params.localVaults = link_->localVaults();
  params.peerVaults = remoteVaults_;
  params.statuses = statuses_;
  params.lastSync = lastSync_;
  params.declinedByPeer = declinedByPeer_;
  WifiSyncLink* link = link_.get();
  // The bare pointer holds because the destructor deletes the stages before link_ is released.
  params.canSyncVault = [link](const std::string& vaultId) { return link->canSyncVault(vaultId); };
  const QPointer<SyncScreen> self(this);
  params.onStart = [self](const std::string& vaultId) {
    if (self) self->startVaultSync(vaultId);
  };
  params.onCancel = [self](const std::string& vaultId) {
    if (self) self->cancelVaultSync(vaultId);
  };
  params.onDisconnect = [self] {
    if (self) self->cancelSync();
  };
  auto* stage = new WifiSyncStage2(std::move(params), this);
  // True only for the first build after pairing. Later ones find stage1_ null and swap stage 2
  // without the scaling.
  setContent(stage, stage1_ != nullptr);
  stage1_ = nullptr;
  stage2_ = stage;
}

void SyncScreen::onCoordinatorStatusChanged(const std::string& vaultId, VaultSyncStatus status) {
  statuses_[vaultId] = status;
  // A new attempt wipes the outcome of the last one, so a vault that synced earlier and now fails
  // shows no sync time.
  if (status == VaultSyncStatus::synchronizing) {
    lastSync_.erase(vaultId);
    declinedByPeer_.erase(vaultId);
  }
  rebuildStage2();
}

void SyncScreen::onCoordinatorSyncFinished(const std::string& vaultId, bool success) {
  statuses_[vaultId] = success ? VaultSyncStatus::completed : VaultSyncStatus::canceled;
  if (success) lastSync_[vaultId] = QDateTime::currentDateTime();
  rebuildStage2();
}

QCoro::Task<> SyncScreen::refreshVaultLists() {
  if (!peerHost_ || !link_) co_return;
  // Held in the coroutine's frame, so it can still be read after the wait if the screen is gone by
  // then. No member may be touched before that check.
  const std::shared_ptr<bool> alive = alive_;
  std::map<std::string, std::string> vaults;
  try {
    vaults = co_await link_->listVaults();
  } catch (const std::exception& e) {
    // The lists already shown stay as they are.
    log::warn("wifi", std::string("Failed to refresh vault lists: ") + e.what());
    co_return;
  }
  if (!*alive || !peerHost_) co_return;
  remoteVaults_ = vaults;
  link_->setRemoteVaults(std::move(vaults));
  // Shows the peer's new list at once; the local rescan rebuilds again when it reports back.
  rebuildStage2();
  const QPointer<SyncScreen> self(this);
  link_->rescanLocalVaults([self, alive] {
    if (*alive && self) self->rebuildStage2();
  });
}

void SyncScreen::startVaultSync(const std::string& vaultId) {
  if (link_ && link_->hasExchanges()) link_->startSync(vaultId, this);
}

void SyncScreen::cancelVaultSync(const std::string& vaultId) {
  if (link_ && link_->hasExchanges()) link_->cancelVaultSync(vaultId);
}

void SyncScreen::endSession(bool notify) {
  if (!link_) return;
  if (notify && peerHost_ && !stopSent_) {
    // Goes out before the exchanges are disposed of and the serving stops.
    link_->stopSync();
  }
  // The peer asked, or was told: either way it is not told again.
  if (peerHost_) stopSent_ = true;
  link_->disposeExchanges();
  if (attached_) link_->detach();
  attached_ = false;
}

void SyncScreen::cancelSync(bool notify) {
  // A pushed screen goes: only the shell's section says that the peer ended it.
  const bool byPeer = !notify && peerHost_ && options_.embedded;
  // A stop from the peer with no pairing under way restarts the section silently.
  endSync(notify, byPeer ? std::optional(appTextsOrEnglish(this).wifiSyncEndedByPeer()) : std::nullopt);
}

// For a pushed screen cancelled_ stays true, so a second call skips the session and only tries to
// leave. For an embedded one it is true just while endSession runs, which turns away a nested
// call.
void SyncScreen::endSync(bool notify, const std::optional<QString>& why) {
  // A pushed screen the peer stopped while a page covered it stays; its back
  // action must still close it.
  if (cancelled_ && options_.embedded) return;
  if (!cancelled_) {
    cancelled_ = true;
    endSession(notify);
  }
  if (!options_.embedded) {
    if (why) showInfoSnackBar(this, *why);
    // Popping while another page lies on top would remove that page instead.
    if (Navigator* navigator = Navigator::of(this); navigator && navigator->isTopPage(this)) navigator->pop();
    return;
  }
  // The shell's section stays: it starts over, ready for the next pairing.
  peerHost_.reset();
  remoteVaults_.clear();
  statuses_.clear();
  lastSync_.clear();
  cancelled_ = false;
  stopSent_ = false;
  // Otherwise the new stage 1 would pair with the same given host again.
  options_.initialPeerHost.reset();
  // Comes after the resets, since otherDeviceFound drops any peer while peerHost_ or cancelled_ is
  // set. The message waits until the new stage is in place.
  if (link_) startStage1();
  if (why) showInfoSnackBar(this, *why);
}

// ---- launchers ----

QCoro::Task<> openLanSyncFromJoinQrPayload(AppServices* services, QString text) {
  const std::optional<LanSyncJoinQrPayload> payload = parseLanSyncJoinQrPayload(text.toStdString());
  if (!payload || !services) co_return;
  Navigator* navigator = services->rootNavigatorKey()->currentState();
  if (!navigator) co_return;
  SyncScreen::Options options;
  // Stage 1 receives this as its initial host. "embedded" stays false, so ending the sync closes
  // the screen.
  options.initialPeerHost = QString::fromStdString(payload->host);
  co_await navigator->push(new SyncScreen(std::move(options)));
}

}  // namespace ostrel

#include "moc_sync_screen.cpp"
