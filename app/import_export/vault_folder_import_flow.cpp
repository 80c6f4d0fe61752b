/*
 * Copies vault folders found in a folder the user picks into the app's vaults directory.
 * importOstrelVaults drives it: it picks, inspects, lets the user choose when two or more can be
 * imported, copies, refreshes the vault list and reports. chooseOstrelVaults shows the checklist,
 * whose state is kept nowhere but in the check boxes; the signal handlers reach them through a
 * shared Checklist. The context widget may be gone after a wait, so the driver tests its QPointer
 * before going on.
 */
#include "app/import_export/vault_folder_import_flow.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/shown_counts.h"
#include "app/ui/error_toast.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/navigation/pending_result.h"
#include "app/ui/widgets/ostrel_check_box.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/plain_tool_tip.h"
#include "core/log.h"
#include "core/vault/app_data_paths.h"
#include "core/vault/vault_list.h"

namespace ostrel {
namespace {

constexpr int kChecklistWidth = 420;

// The ticks of the checklist and the boxes that show them.
struct Checklist {
  // Borrowed pointers: the widgets belong to the dialog, and the Checklist deletes none of them.
  // They may be used only while the dialog lives, which is why the handlers are connected with the
  // dialog as their context.
  QCheckBox* all = nullptr;
  std::vector<QCheckBox*> boxes;
  QPushButton* ok = nullptr;

  // True for an empty list as well, since no box is found unticked.
  bool allSelected() const {
    for (QCheckBox* box : boxes)
      if (!box->isChecked()) return false;
    return true;
  }
  int selectedCount() const {
    int count = 0;
    for (QCheckBox* box : boxes) count += box->isChecked() ? 1 : 0;
    return count;
  }
  // Derives the select-all box and the OK button from the entries, so it must run after every
  // change to them. Of 3 entries, 0 ticked gives unchecked with OK off, 2 gives partially checked,
  // 3 gives checked. Zero is tested first, so an empty list shows unchecked. Signals are blocked
  // so that setting the state from code does not look like a change by the user.
  void refresh() const {
    const int selected = selectedCount();
    all->blockSignals(true);
    all->setCheckState(selected == 0                                ? Qt::Unchecked
                       : selected == static_cast<int>(boxes.size()) ? Qt::Checked
                                                                    : Qt::PartiallyChecked);
    all->blockSignals(false);
    ok->setEnabled(selected > 0);
  }
};

QCoro::Task<std::optional<QString>> pickFolder(QWidget* context) {
  PendingResult picked;
  platform::FilePickerRequest request;
  request.kind = platform::FilePickerRequest::Kind::directory;
  AppServices::of(context).filePicker().pick(context, request, [picked](std::optional<QString> path) mutable {
    picked.complete(path ? std::optional<QVariant>(*path) : std::nullopt);
  });
  std::optional<QString> path = resultAs<QString>(co_await picked);
  // An empty path counts as cancelled, so callers have just one case to test.
  if (path && path->isEmpty()) path.reset();
  co_return path;
}

// Turns the list's completion callback into something to await, so the caller can report after the
// list has been updated.
QCoro::Task<> refreshVaultList(AppServices* services) {
  PendingResult done;
  services->controller().vaultList().update([done]() mutable { done.complete(true); });
  co_await done;
}

}  // namespace

// The dialog hands back one tick per box instead of paths, and the position ties a tick to its
// candidate, so boxes and candidates must stay in the same order.
QCoro::Task<std::optional<QStringList>> chooseOstrelVaults(QWidget* context,
                                                           std::vector<VaultFolderCandidate> candidates) {
  if (OverlayHost::of(context) == nullptr) co_return std::nullopt;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  auto* content = new QWidget();
  content->setFixedWidth(kChecklistWidth);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(OstrelDialogStyle::bodyLabel(texts.everyVaultSelected(), context));
  column->addSpacing(8);
  auto list = std::make_shared<Checklist>();
  list->all = new OstrelCheckBox(texts.selectAll());
  list->all->setObjectName("chooseVaultsSelectAll");
  // Needed for the partial state that refresh shows when only some entries are ticked.
  list->all->setTristate(true);
  QFont bold = list->all->font();
  bold.setWeight(QFont::DemiBold);
  list->all->setFont(bold);
  list->all->setMinimumHeight(28);
  column->addWidget(list->all);
  auto* line = new QWidget();
  line->setFixedHeight(1);
  line->setAttribute(Qt::WA_StyledBackground, true);
  line->setStyleSheet(QStringLiteral("background: %1;").arg(style::qss(style::kHairline)));
  column->addSpacing(4);
  column->addWidget(line);
  column->addSpacing(4);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    auto* box = new OstrelCheckBox(plainButtonText(QString::fromStdString(candidates[i].name)));
    box->setObjectName(QStringLiteral("chooseVaultsEntry%1").arg(i));
    // Ticked before the toggled handlers are connected: refresh uses list->ok, which is made only
    // further down.
    box->setChecked(true);
    box->setMinimumHeight(28);
    column->addWidget(box);
    list->boxes.push_back(box);
  }
  auto* cancel = styledButton(texts.cancel(), ostrelSoftFilledButtonStyle(), "chooseVaultsCancel");
  list->ok = styledButton(texts.ok(), ostrelPrimaryButtonStyle(), "chooseVaultsOk");
  OstrelAlertDialog::Params params;
  params.titleText = texts.chooseVaultsToImport();
  params.content = content;
  params.actions = {OstrelDialogStyle::actionRow(list->ok, cancel)};
  params.scrollable = true;
  params.maxWidth = kChecklistWidth + 48;
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName("chooseOstrelVaultsDialog");
  for (QCheckBox* box : list->boxes) {
    // Capturing the shared pointer keeps the Checklist alive as long as the connection, past the
    // end of this function's own use of it.
    QObject::connect(box, &QCheckBox::toggled, dialog, [list] { list->refresh(); });
  }
  QObject::connect(list->all, &QCheckBox::clicked, dialog, [list] {
    // The box's own new state is ignored, since a click steps a tristate box through its states.
    // The entries decide: with 2 of 3 ticked a click ticks all, with 3 of 3 it clears all.
    const bool select = !list->allSelected();
    for (QCheckBox* box : list->boxes) {
      // Blocked so that refresh runs once after the loop and not once for each box.
      box->blockSignals(true);
      box->setChecked(select);
      box->blockSignals(false);
    }
    list->refresh();
  });
  QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(std::nullopt); });
  QObject::connect(list->ok, &QPushButton::clicked, dialog, [dialog, list] {
    QStringList chosen;
    // With A, B and C listed and B unticked this gives "1", "0", "1", which is read back below as
    // the paths of A and C.
    for (QCheckBox* box : list->boxes) chosen << (box->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    ModalLayer::of(dialog)->close(chosen);
  });
  // No handler has run yet, so this sets the first state of the select-all box and the OK button.
  list->refresh();
  const std::optional<QVariant> result = co_await ModalLayer::show(context, dialog, dialog->modalOptions());
  // No value means closed without OK, which callers must be able to tell from a list of paths.
  if (!result) co_return std::nullopt;
  const QStringList ticks = result->toStringList();
  QStringList paths;
  for (qsizetype i = 0; i < ticks.size() && i < static_cast<qsizetype>(candidates.size()); ++i) {
    if (ticks[i] == QLatin1String("1"))
      paths << QString::fromStdString(candidates[static_cast<std::size_t>(i)].path.string());
  }
  co_return paths;
}

QCoro::Task<> importOstrelVaults(QWidget* context) {
  if (context == nullptr) co_return;
  QPointer<QWidget> self(context);
  const std::optional<QString> picked = co_await pickFolder(context);
  if (!picked || !self) co_return;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  const std::vector<VaultFolderCandidate> candidates = VaultFolderImport::inspect(picked->toStdString());
  // Only a folder without any candidate stops here. Candidates that all turn out not importable go
  // on with no sources and are counted as failed in the report.
  if (candidates.empty()) {
    showErrorSnackBar(context, texts.noOstrelVaultsFound());
    co_return;
  }
  std::vector<VaultFolderCandidate> importable;
  for (const VaultFolderCandidate& candidate : candidates)
    if (candidate.importable) importable.push_back(candidate);
  // Counted before the user chooses, so unticked vaults are not reported as failures: 5 candidates
  // of which 3 are importable give 2, whatever is ticked.
  const int notImportable = static_cast<int>(candidates.size() - importable.size());
  std::vector<std::filesystem::path> sources;
  // A single importable vault needs no choice and is taken without the checklist.
  if (importable.size() >= 2) {
    const std::optional<QStringList> chosen = co_await chooseOstrelVaults(context, importable);
    if (!chosen || !self) co_return;
    for (const QString& path : *chosen) sources.emplace_back(path.toStdString());
  } else {
    for (const VaultFolderCandidate& candidate : importable) sources.push_back(candidate.path);
  }
  AppServices* services = &AppServices::of(context);
  VaultFolderImportResult result;
  try {
    result = VaultFolderImport::importSources(AppDataPaths::vaultsDirectory(), sources);
  } catch (const std::exception& error) {
    // The vaults directory itself cannot be made or listed: nothing was copied.
    log::warn("import", std::string("vault folders not imported: ") + error.what());
    if (self) showErrorSnackBar(context, texts.importFailed(errorToastText(error, texts)));
    co_return;
  }
  if (!self) co_return;
  // Awaited before the report, so the vault list already shows the new vaults when the user reads
  // it.
  co_await refreshVaultList(services);
  if (!self) co_return;
  const int failed = result.failed() + notImportable;
  // The toast is for a full success only. With 3 imported, 1 failed copy and 2 not importable,
  // `failed` is 3 and the dialog gives the counts; nothing imported at all leads there too.
  if (result.imported() > 0 && result.skipped() == 0 && failed == 0) {
    showSuccessSnackBar(context, shownCount(texts, result.imported(), counts::importedVaults));
    co_return;
  }
  auto* ok = styledButton(texts.ok(), ostrelPrimaryButtonStyle(), "importFinishedOk");
  OstrelAlertDialog::Params params;
  params.titleText = texts.importFinishedTitle();
  params.content =
      OstrelDialogStyle::bodyLabel(texts.importFinishedBody(QString::number(result.imported()),
                                                            QString::number(result.skipped()), QString::number(failed)),
                                   context);
  params.actions = {ok};
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName("importFinishedDialog");
  QObject::connect(ok, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(true); });
  co_await ModalLayer::show(context, dialog, dialog->modalOptions());
}

}  // namespace ostrel
