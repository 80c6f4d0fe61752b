/*
 * Chooses the one page that fills the window after the start and swaps it as answers arrive. The
 * constructor starts initSetup(), which shows the waiting page, asks the app lock about a password
 * and then has a factory make the wizard or the shell. Retry runs initSetup() again, and the
 * wizard's end leads to onSetupComplete(). Each change goes through showPage(), which keeps the
 * page and the reported state in step.
 */
#include "app/startup/app_home_gate.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/startup/splash_screen.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/texts_when_polished.h"
#include "core/log.h"

namespace ostrel {

AppHomeGate::AppHomeGate(AppServices& services, SetupWizardFactory makeSetupWizard, ShellFactory makeShell,
                         QWidget* parent, std::shared_ptr<PeriodicTimers> timers)
    : QWidget(parent),
      services_(&services),
      makeSetupWizard_(std::move(makeSetupWizard)),
      makeShell_(std::move(makeShell)),
      timers_(timers ? std::move(timers) : PeriodicTimers::eventLoop()) {
  setObjectName("appHomeGate");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The layout must exist by now: the coroutine runs at once up to its first wait and already adds
  // the waiting page.
  initSetup();
}

void AppHomeGate::showWaiting() {
  // The splash's page goes on, so a quick answer shows no change.
  auto* waiting = new SplashScreen;
  waiting->setObjectName("homeGateWaiting");
  showPage(waiting, Shows::waiting);
  QPointer<SplashScreen> page(waiting);
  // initSetup() drops this timer when the answer is there. The guarded pointer covers a page that
  // has been replaced before the text is due.
  sayWaiting_ = timers_->once(kSayWaitingAfter, [page] {
    if (page) page->setMessage([](const AppLocalizations& texts) { return texts.homeGateWaitingForSecureStorage(); });
  });
}

QCoro::Task<> AppHomeGate::initSetup() {
  QPointer<AppHomeGate> self(this);
  QPointer<AppServices> services = services_;
  if (!services) co_return;
  showWaiting();
  AppLockService& lock = services->appLock();
  try {
    const bool hasPassword = co_await lock.hasPassword();
    // The gate or the services may be destroyed during a wait, so both are looked at again before
    // lock or a member is used.
    if (!self || !services) co_return;
    if (hasPassword && !coldStartLockApplied_) {
      coldStartLockApplied_ = true;
      co_await lock.lockOnColdStart();
      if (!self || !services) co_return;
      co_await lock.applyLockConfig();
      if (!self || !services) co_return;
    }
    needsSetup_ = !hasPassword;
    sayWaiting_.reset();
  } catch (const std::exception& e) {
    // Only a definite "absent" means no password: no wizard, no shell.
    log::warn("startup", std::string("the key store cannot say whether an application password exists: ") + e.what());
    if (!self) co_return;
    sayWaiting_.reset();
    showPage(storageUnavailablePage(), Shows::storageUnavailable);
    co_return;
  }
  // The catch block returns, so needsSetup_ has a value here. The wizard gets a guarded pointer,
  // and a completion that comes after the gate is gone does nothing.
  if (*needsSetup_)
    showPage(makeSetupWizard_([self] {
               if (self) self->onSetupComplete();
             }),
             Shows::setup);
  else
    showPage(makeShell_(), Shows::shell);
  sayOnceWhenSecretsStayInMemory();
}

void AppHomeGate::onSetupComplete() {
  if (services_) services_->appLock().completeFirstRunSetup();
  needsSetup_ = false;
  showPage(makeShell_(), Shows::shell);
}

void AppHomeGate::showPage(QWidget* page, Shows shows) {
  // The old page may be the sender of the signal being handled, such as the Retry button's click,
  // so it is hidden now and deleted only from the event loop.
  if (page_) {
    page_->hide();
    page_->deleteLater();
  }
  page_ = page;
  shows_ = shows;
  // The texts are indexed by the enum value and must keep the order of Shows: setup is 2 and gives
  // "the setup wizard".
  static constexpr const char* kShown[] = {"the wait for secure storage", "the secure-storage retry",
                                           "the setup wizard", "the shell"};
  log::info("startup", std::string("the home gate shows ") + kShown[static_cast<int>(shows)]);
  if (page) {
    layout()->addWidget(page);
    page->show();
  }
  // Emitted last, so a listener already finds the new page() and shows().
  emit showsChanged();
}

// The page is made without a parent; showPage() gives it one by adding it to the layout.
QWidget* AppHomeGate::storageUnavailablePage() {
  auto* page = new QWidget;
  page->setObjectName("secureStorageUnavailable");
  setBackground(page, ostrelScaffoldBackground(this));
  auto* icon = new QLabel;
  icon->setPixmap(materialGlyphPixmap("lock_outline", QColor::fromRgba(style::kAccent), 48, devicePixelRatioF()));
  auto* title = new QLabel;
  title->setObjectName("secureStorageUnavailableTitle");
  title->setAlignment(Qt::AlignCenter);
  title->setWordWrap(true);
  style::applyText(title, style::font(20, 600), QColor::fromRgba(style::kTitleInk));
  auto* retry = styledButton(QString(), ostrelPrimaryButtonStyle(), "secureStorageRetry");
  retry->setMinimumWidth(160);
  connect(retry, &QPushButton::clicked, this, [this, retry] {
    // A second click must not start a second initSetup() beside the first.
    retry->setEnabled(false);
    initSetup();
  });

  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(16);
  layout->addStretch(1);
  layout->addWidget(icon, 0, Qt::AlignHCenter);
  layout->addWidget(title);
  layout->addSpacing(8);
  layout->addWidget(retry, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  applyTextsWhenPolished(page, [title, retry](const AppLocalizations& texts) {
    title->setText(texts.homeGateSecureStorageUnavailable());
    retry->setText(texts.homeGateRetry());
  });
  return page;
}

void AppHomeGate::sayOnceWhenSecretsStayInMemory() {
  if (!services_) return;
  if (!services_->isKeyStoreChosen()) {
    // The choice may still be open here. The signal then runs this method again from the top, and
    // the connection ends after that one call.
    connect(services_, &AppServices::keyStoreChosen, this, &AppHomeGate::sayOnceWhenSecretsStayInMemory,
            Qt::SingleShotConnection);
    return;
  }
  if (!services_->keyStoreInMemory() || inMemoryNoticeShown_) return;
  // Set before the dialog opens, so a repeated call returns above.
  inMemoryNoticeShown_ = true;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  showAlertDlg(this, texts.inMemoryKeyStoreNotice(), texts.inMemoryKeyStoreTitle());
}

}  // namespace ostrel

#include "moc_app_home_gate.cpp"
