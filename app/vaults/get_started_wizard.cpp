#include "app/vaults/get_started_wizard.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/import_export/import_flows.h"
#include "app/import_export/vault_folder_import_flow.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/pending_result.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_option_card.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/vaults/create_new_vault.h"
#include "app/vaults/demo_vault_flow.h"
#include "ostrel/build_config.h"

namespace ostrel {
namespace {

constexpr int kBodyMaxWidth = 600;

enum class Flow { importFile, importFolders };

// Set once the wizard has been offered by itself in this process.
bool presentedOnce = false;

OstrelOptionCard* card(const char* name, const QString& icon, const QString& title, const QString& description,
                       std::function<void()> onTap, std::optional<QString> badge = std::nullopt) {
  auto* made = new OstrelOptionCard({icon, title, description, {}, std::move(badge)});
  made->setObjectName(QString::fromLatin1(name));
  QObject::connect(made, &QAbstractButton::clicked, made, std::move(onTap));
  return made;
}

QCoro::Task<> rescan(AppServices* services) {
  PendingResult done;
  services->controller().vaultList().update([done]() mutable { done.complete(true); });
  co_await done;
}

}  // namespace

GetStartedWizard::GetStartedWizard(QWidget* parent) : QWidget(parent) {
  setObjectName("getStartedWizard");
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  rebuild();
}

void GetStartedWizard::go(Step step) {
  step_ = step;
  rebuild();
}

void GetStartedWizard::back() {
  if (step_ == Step::choice) {
    close();
  } else {
    go(Step::choice);
  }
}

void GetStartedWizard::close() {
  if (Navigator* navigator = Navigator::of(this); navigator && navigator->isTopPage(this)) navigator->pop();
}

void GetStartedWizard::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    back();
    return;
  }
  QWidget::keyPressEvent(event);
}

void GetStartedWizard::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Built before it knew its window's language: build again in it.
  if (event->type() == QEvent::ParentChange) rebuild();
}

void GetStartedWizard::rebuild() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  if (scaffold_) {
    scaffold_->hide();
    scaffold_->deleteLater();
  }
  QString title = texts.getStartedTitle();
  if (step_ == Step::file) title = texts.getStartedFileTitle();
  if (step_ == Step::demo) title = texts.createDemoVault();
  SecondaryScreenScaffold::Params params;
  params.title = new AppLogoScreenTitle(title);
  params.body = body();
  params.backgroundColor = ostrelScaffoldBackground(this);
  if (step_ != Step::choice) {
    params.onBack = [this] { back(); };
  } else {
    auto* notNow = new QPushButton(texts.getStartedNotNow());
    notNow->setObjectName("getStartedNotNow");
    notNow->setFlat(true);
    notNow->setCursor(Qt::PointingHandCursor);
    notNow->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; min-height: 42px; font-weight: 600; }")
                              .arg(style::qss(style::kAccent)));
    connect(notNow, &QPushButton::clicked, this, [this] { close(); });
    params.footerButtons = {notNow};
  }
  auto* scaffold = new SecondaryScreenScaffold(std::move(params));
  layout()->addWidget(scaffold);
  scaffold_ = scaffold;
}

QWidget* GetStartedWizard::body() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  auto* scroll = new QScrollArea();
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* page = new QWidget();
  page->setObjectName("getStartedPage");
  auto* centring = new QHBoxLayout(page);
  centring->setContentsMargins(16, 16, 16, 16);
  auto* column = new QWidget();
  column->setMaximumWidth(kBodyMaxWidth);
  auto* list = new QVBoxLayout(column);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(12);
  centring->addStretch(1);
  centring->addWidget(column, 1000, Qt::AlignTop);
  centring->addStretch(1);
  scroll->setWidget(page);
  scroll->setStyleSheet("QScrollArea, #getStartedPage { background: transparent; }");

  QString intro = texts.getStartedIntro();
  if (step_ == Step::file) intro = texts.getStartedFileIntro();
  if (step_ == Step::demo) intro = texts.demoVaultIntro();
  QLabel* introLabel = OstrelDialogStyle::bodyLabel(intro, this);
  introLabel->setObjectName("getStartedIntro");
  list->addWidget(introLabel);
  switch (step_) {
    case Step::choice:
      // Sync from another device and restore from a backup come with those features.
      list->addWidget(card("getStartedFile", "upload_file", texts.getStartedFileTitle(), texts.getStartedFileCard(),
                           [this] { go(Step::file); }));
      list->addWidget(card("getStartedDemo", "science", texts.createDemoVault(), texts.getStartedDemoCard(),
                           [this] { go(Step::demo); }));
      break;
    case Step::file:
      list->addWidget(card("getStartedImportFile", "upload_file", texts.chooseExportFile(),
                           texts.chooseExportFileDescription(),
                           [this] { afterExternal(static_cast<int>(Flow::importFile)); }));
      list->addWidget(card("getStartedImportFolders", "drive_folder_upload", texts.importOstrelVaults(),
                           texts.importOstrelVaultsDescription(),
                           [this] { afterExternal(static_cast<int>(Flow::importFolders)); }));
      break;
    case Step::demo: {
      list->addWidget(card(
          "getStartedDemoPersonal", "person", texts.demoPersonalTitle(), texts.demoPersonalDescription(),
          [this] { createDemo(DemoVaultKind::personal); }, texts.demoPersonalAccent()));
      list->addWidget(card(
          "getStartedDemoTeam", "group", texts.demoTeamTitle(), texts.demoTeamDescription(),
          [this] { createDemo(DemoVaultKind::team); }, texts.demoTeamAccent()));
      QLabel* password =
          OstrelDialogStyle::bodyLabel(texts.demoPasswordNote(QString::fromUtf8(build::kDemoVaultPassword)), this);
      password->setObjectName("getStartedDemoPassword");
      list->addWidget(password);
      break;
    }
  }
  list->addStretch(1);
  return scroll;
}

QCoro::Task<bool> GetStartedWizard::afterExternal(int flow) {
  QPointer<GetStartedWizard> self(this);
  AppServices* services = &AppServices::of(this);
  const std::size_t before = services->controller().vaultList().descriptions().size();
  if (static_cast<Flow>(flow) == Flow::importFile) {
    co_await importFromAnotherApp(this, createVaultForImport);
  } else {
    co_await importOstrelVaults(this);
  }
  if (!self) co_return true;
  co_await rescan(services);
  if (!self) co_return true;
  if (services->controller().vaultList().descriptions().size() > before) {
    self->close();
    co_return true;
  }
  co_return false;
}

QCoro::Task<> GetStartedWizard::createDemo(DemoVaultKind kind) {
  QPointer<GetStartedWizard> self(this);
  AppServices* services = &AppServices::of(this);
  const std::size_t before = services->controller().vaultList().descriptions().size();
  co_await createAndOpenDemoVault(this, kind);
  if (!self) co_return;
  if (services->controller().vaultList().descriptions().size() > before ||
      services->controller().openVaultList().isNotEmpty()) {
    self->close();
  }
}

QCoro::Task<> openGetStartedWizard(QWidget* context) {
  Navigator* navigator = Navigator::of(context);
  if (navigator == nullptr) co_return;
  auto* wizard = new GetStartedWizard();
  QCoro::Task<std::optional<QVariant>> shown = navigator->push(wizard);
  wizard->setFocus();
  co_await std::move(shown);
}

QCoro::Task<> maybeOpenGetStartedWizard(QWidget* context) {
  if (presentedOnce || context == nullptr) co_return;
  if (!AppServices::of(context).controller().vaultList().descriptions().empty()) co_return;
  presentedOnce = true;
  co_await openGetStartedWizard(context);
}

}  // namespace ostrel
