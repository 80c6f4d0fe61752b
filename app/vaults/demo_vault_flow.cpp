/*
 * Lets the user pick a kind of demo vault, builds it from a bundled document and opens it. The
 * chooser is a modal dialog whose cards close it with the kind as a number. Creation then reads
 * the document for the current language on the UI thread, hands copies of what it needs to a
 * worker, stores the demo mark with a second job, and waits for the list to be rescanned before
 * opening the vault. A separate reader collects the ids that carry the mark, so that a badge can
 * be shown for them.
 */
#include "app/vaults/demo_vault_flow.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/navigation/pending_result.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_option_card.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/utils/worker_task.h"
#include "app/vaults/vault_unlock.h"
#include "core/log.h"
#include "core/settings/settings_service.h"
#include "ostrel/build_config.h"

namespace ostrel {
namespace {

constexpr int kChooserMaxWidth = 440;

QWidget* passwordNote(const QWidget* context) {
  auto* box = new QWidget();
  box->setObjectName("demoPasswordNote");
  box->setAttribute(Qt::WA_StyledBackground, true);
  // HexArgb keeps the alpha of the 8 percent tint; a plain colour name would drop it and paint the
  // accent solid. The id selector confines the background to the box, so the labels inside do not
  // take it too.
  box->setStyleSheet(QStringLiteral("#demoPasswordNote { background: %1; border-radius: 10px; }")
                         .arg(style::withOpacity(style::kAccent, 0.08).name(QColor::HexArgb)));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(10);
  auto* icon = new QLabel();
  icon->setPixmap(materialGlyphPixmap("key", QColor::fromRgba(style::kAccent), 18, box->devicePixelRatioF()));
  row->addWidget(icon);
  QLabel* text = OstrelDialogStyle::bodyLabel(
      appTextsOrEnglish(context).demoPasswordNote(QString::fromUtf8(build::kDemoVaultPassword)), context);
  text->setTextFormat(Qt::PlainText);
  row->addWidget(text, 1);
  return box;
}

}  // namespace

QCoro::Task<std::optional<DemoVaultKind>> showChooseDemoVaultDialog(QWidget* context) {
  // Without an overlay host there is nowhere to show a modal, so this ends as if dismissed, before
  // any widget is made.
  if (OverlayHost::of(context) == nullptr) co_return std::nullopt;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  auto* header = new QWidget();
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(0, 0, 0, 0);
  headerRow->addWidget(OstrelDialogStyle::titleLabel(texts.chooseDemoVault(), context), 1);
  auto* close = new QToolButton();
  close->setObjectName("chooseDemoVaultClose");
  close->setIcon(materialGlyphIcon("close", QColor::fromRgba(style::kHintInk), 20));
  close->setToolTip(texts.close());
  close->setAutoRaise(true);
  headerRow->addWidget(close, 0, Qt::AlignTop);

  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(OstrelDialogStyle::bodyLabel(texts.demoVaultIntro(), context));
  OstrelAlertDialog* dialog = nullptr;
  auto* personal = new OstrelOptionCard(
      {"person", texts.demoPersonalTitle(), texts.demoPersonalDescription(), {}, texts.demoPersonalAccent()});
  personal->setObjectName("demoKindPersonal");
  auto* team =
      new OstrelOptionCard({"group", texts.demoTeamTitle(), texts.demoTeamDescription(), {}, texts.demoTeamAccent()});
  team->setObjectName("demoKindTeam");
  column->addWidget(personal);
  column->addWidget(team);
  column->addWidget(passwordNote(context));

  OstrelAlertDialog::Params params;
  params.title = header;
  params.content = content;
  params.scrollable = true;
  params.maxWidth = kChooserMaxWidth;
  dialog = new OstrelAlertDialog(params);
  dialog->setObjectName("chooseDemoVaultDialog");
  // The dialog is the context of each connection, so none can fire after it is deleted. Closing
  // without a value is what the caller sees as a dismissal.
  QObject::connect(close, &QToolButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(std::nullopt); });
  QObject::connect(personal, &QAbstractButton::clicked, dialog,
                   [dialog] { ModalLayer::of(dialog)->close(static_cast<int>(DemoVaultKind::personal)); });
  QObject::connect(team, &QAbstractButton::clicked, dialog,
                   [dialog] { ModalLayer::of(dialog)->close(static_cast<int>(DemoVaultKind::team)); });
  const std::optional<QVariant> chosen = co_await ModalLayer::show(context, dialog, dialog->modalOptions());
  // The kind crosses the modal layer as an int in a QVariant: tapping the team card stores the
  // number of DemoVaultKind::team, and the last line turns it back. No answer, or one that is not
  // a number, counts as dismissed.
  if (!chosen || !chosen->canConvert<int>()) co_return std::nullopt;
  co_return static_cast<DemoVaultKind>(chosen->toInt());
}

QCoro::Task<> createAndOpenDemoVault(QWidget* context, DemoVaultKind kind) {
  if (context == nullptr) co_return;
  QPointer<QWidget> self(context);
  AppServices* services = &AppServices::of(context);
  const AppLocalizations& texts = appTextsOrEnglish(context);
  QFile asset(QStringLiteral(":/") + QString::fromStdString(demoVaultAsset(kind, texts.localeName().toStdString())));
  if (!asset.open(QIODevice::ReadOnly)) {
    log::warn("demo", "the demo document is missing");
    showErrorSnackBar(context, texts.couldNotCreateDemoVault());
    co_return;
  }
  const std::string text = asset.readAll().toStdString();
  const std::string name =
      (kind == DemoVaultKind::team ? texts.demoTeamVaultName() : texts.demoPersonalVaultName()).toStdString();
  const std::filesystem::path parent = services->controller().vaultList().directory();
  const SecureKeyStore keyStore = services->keyStore();
  // Dereferenced to take a copy: the worker reads this snapshot while the UI thread may go on
  // changing the shared record.
  const Settings settings = *services->settings().settings();
  const VaultContext vaultContext = services->vaultContext();
  auto create = [text, name, parent, keyStore, settings, vaultContext] {
    return createDemoVaultOnDisk(text, name, parent, build::kDemoVaultPassword, keyStore, settings, vaultContext);
  };
  std::unique_ptr<Vault> vault;
  try {
    QCoro::Task<std::unique_ptr<Vault>> creating = runOnWorker(std::move(create));
    vault = co_await std::move(creating);
  } catch (const std::exception& error) {
    log::warn("demo", std::string("creating a demo vault failed: ") + error.what());
    // Rescans even after a failure, so the list shows what is really on disk. It runs through
    // services, not the widget, which may be gone.
    services->controller().vaultList().update();
    if (self) showErrorSnackBar(self, texts.couldNotCreateDemoVault());
    co_return;
  }
  // No device-unlock enrolment: its device-owner prompt would ask for the
  // account's password while the page tells the demo's, and a key in front
  // of a password everyone knows protects nothing.
  const std::string id = vault->id();
  // A missing mark does not undo the vault, so the job turns a failure into false and the message
  // waits until the vault is open.
  auto mark = [keyStore, id] {
    try {
      DemoVaultStore(keyStore).mark(id);
      return true;
    } catch (const std::exception& error) {
      log::warn("demo", std::string("the demo mark could not be stored: ") + error.what());
      return false;
    }
  };
  QCoro::Task<bool> marking = runOnWorker(std::move(mark));
  const bool marked = co_await std::move(marking);
  // The callback completes its own copy of listed, which wakes the wait below. The vault is opened
  // only after the rescan has reported back.
  PendingResult listed;
  services->controller().vaultList().update([listed]() mutable { listed.complete(true); });
  co_await listed;
  // With its page gone the new vault is closed instead of opened, and stays on disk.
  if (!self) {
    vault->close();
    co_return;
  }
  // Read before the move below, which leaves vault null.
  const std::int64_t idHash = vault->idHash();
  services->controller().openVaultList().openVault(std::move(vault));
  services->shellController().showItemsFocusing(idHash);
  // The vault is usable; only its demo badge is missing, and the user should
  // know why it looks like any other vault.
  if (!marked) showErrorSnackBar(self, texts.demoVaultNotMarked());
}

QCoro::Task<std::set<std::string>> readDemoVaultIds(AppServices* services, std::vector<std::string> vaultIds) {
  const SecureKeyStore keyStore = services->keyStore();
  auto read = [keyStore, vaultIds] {
    std::set<std::string> demos;
    const DemoVaultStore store(keyStore);
    for (const std::string& id : vaultIds) {
      // One try per id, so an unreadable mark drops only its own vault: with a, b and c marked and
      // b unreadable, the result is a and c.
      try {
        if (store.isDemo(id)) demos.insert(id);
      } catch (const std::exception&) {
        // An unreadable mark shows no badge.
      }
    }
    return demos;
  };
  QCoro::Task<std::set<std::string>> reading = runOnWorker(std::move(read));
  co_return co_await std::move(reading);
}

}  // namespace ostrel
