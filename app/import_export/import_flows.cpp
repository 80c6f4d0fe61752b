/*
 * Runs the two import flows, one into an open vault and one into a vault made for the import. Both
 * pick a file, detect its source on a worker, read it against a baseline copied from the target
 * vault, write the kept items in steps and then show a report. Almost every step suspends, so the
 * screen or an open vault can disappear in between: the flows watch the context through a QPointer
 * and look an open vault up again by its id hash. Errors thrown on the way end in one catch that
 * closes the progress dialog, logs and shows a toast. The picker's cached copy is dropped last.
 */
#include "app/import_export/import_flows.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <chrono>
#include <filesystem>
#include <optional>

#include "app/app/app_services.h"
#include "app/controllers/controller_keys.h"
#include "app/controllers/main_screen_state.h"
#include "app/import_export/import_dialogs.h"
#include "app/import_export/import_steps.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/shown_counts.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/error_toast.h"
#include "app/ui/navigation/pending_result.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/crypto/encryption.h"
#include "core/errors.h"
#include "core/import_export/import_dedupe.h"
#include "core/log.h"
#include "core/settings/settings_service.h"
#include "core/vault/vault.h"
#include "core/vault/vault_list.h"
#include "core/vault/vault_refusal.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Offered as a single filter, joined as "*.json *.csv *.zip" and so on.
const QStringList kImportExtensions = {"json", "csv", "zip", "1pux", "yaml", "yml", "md"};

// Turns the picker's callback into something to await: the callback completes its copy of the
// pending result, which resumes this coroutine. A cancelled pick and an empty path both come back
// as nullopt.
QCoro::Task<std::optional<QString>> pickImportFile(QWidget* context) {
  PendingResult picked;
  platform::FilePickerRequest request;
  request.kind = platform::FilePickerRequest::Kind::openFile;
  QStringList patterns;
  for (const QString& extension : kImportExtensions) patterns << QStringLiteral("*.") + extension;
  request.nameFilters = {appTextsOrEnglish(context).importFilesFilter(patterns.join(u' '))};
  AppServices::of(context).filePicker().pick(context, request, [picked](std::optional<QString> path) mutable {
    picked.complete(path ? std::optional<QVariant>(*path) : std::nullopt);
  });
  std::optional<QString> path = resultAs<QString>(co_await picked);
  if (path && path->isEmpty()) path.reset();
  co_return path;
}

// The error_code overload does not throw; a size that cannot be read becomes 0, the same as an
// empty file. The value is only shown in the unknown-format dialog.
std::uint64_t fileSizeOf(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

void showImportFailed(QWidget* context, const std::exception& error) {
  showErrorSnackBar(context,
                    appTextsOrEnglish(context).importFailed(errorToastText(error, appTextsOrEnglish(context))));
}

// A file that says it is JSON or an archive and does not read as one is
// reported damaged (the parser's words go to the log); anything else unplaced
// gets the unknown-format dialog.
QCoro::Task<> showUnplacedFile(QWidget* context, fs::path path, DetectResult detected) {
  if (detected.damage) {
    log::warn("import", "import file is damaged: " + *detected.damage);
    const AppLocalizations& texts = appTextsOrEnglish(context);
    showErrorSnackBar(context, texts.importFailed(texts.coreErrorFormat()));
    co_return;
  }
  co_await showImportUnknownDialog(context, fileSizeOf(path), QString::fromStdString(detected.preview));
}

// Combines the results of the three stages: the source from detection, the counts of rows from
// reading, the outcome from writing. The failed count is the number of error lines, so 3 lines
// give failed = 3.
ImportReport reportOf(const DetectResult& detected, const ImportRead& read, const WriteResult& written) {
  ImportReport report;
  report.source = detected.source;
  report.scanned = static_cast<int>(read.scanned);
  report.unusableTotp = static_cast<int>(read.unusableTotp);
  report.leftOutRows = static_cast<int>(read.leftOutRows);
  report.imported = written.written;
  report.duplicates = static_cast<int>(read.duplicates);
  report.failed = static_cast<int>(written.errors.size());
  for (const std::string& line : written.errors) report.errors << QString::fromStdString(line);
  return report;
}

// The file name without its directory and last extension: "dir/work.old.abc" gives "work.old".
QString vaultDisplayName(const Vault& vault) { return QString::fromStdString(vault.path().stem().string()); }

// Does nothing while there is no main screen state.
void refreshMainScreen(AppServices& services, bool force) {
  if (MainScreenState* main = services.controllerKeys().mainScreenKey()->currentState()) main->refreshPage(force);
}

// The tree builds its lists one per turn of the event loop; a report that
// counts what was placed waits for them, so it never opens over the old rows.
QCoro::Task<> untilTheTreeListsAreIn(AppServices* services) {
  using namespace std::chrono_literals;
  // After five seconds the wait ends anyway, so lists that never finish cannot hold back the
  // report. The steady clock keeps the limit unaffected by changes to the system time.
  const auto giveUp = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < giveUp) {
    // Looked up again on each pass, because the main screen can go away during the sleep; without
    // one there is nothing to wait for.
    MainScreenState* main = services->controllerKeys().mainScreenKey()->currentState();
    if (main == nullptr || !main->listsBuilding()) co_return;
    // The sleep hands the thread back to the event loop, which is what lets the lists make
    // progress.
    co_await QCoro::sleepFor(1ms);
  }
}

}  // namespace

// Takes the vault's id hash and not a pointer, because the vault can close during any of the waits
// below. Past the file choice, every outcome reaches the cleanup at the end, including a refusal
// to confirm and a caught error.
QCoro::Task<> pickFileAndImport(QWidget* context, std::int64_t vaultIdHash) {
  if (context == nullptr) co_return;
  QPointer<QWidget> self(context);
  const std::optional<QString> picked = co_await pickImportFile(context);
  if (!picked || !self) co_return;
  const fs::path path = picked->toStdString();
  AppServices& services = AppServices::of(context);
  const AppLocalizations& texts = appTextsOrEnglish(context);
  // Declared outside the try so that the catch can close a dialog that is still up.
  std::optional<ImportProgress> progress;
  try {
    progress = co_await ImportProgress::show(context);
    const DetectResult detected = co_await detectImportOnWorker(path);
    // The progress dialog has to go before the unknown-format dialog or the damage toast appears.
    // For a recognised file it stays up until reading is done.
    if (!self || detected.source == ImportSource::unknown) {
      progress->close();
      progress.reset();
    }
    if (!self) {
      // Nothing more to show; the picker's copy still goes below.
    } else if (detected.source == ImportSource::unknown) {
      co_await showUnplacedFile(context, path, detected);
    } else {
      Vault* vault = services.controller().openVaultList().byIdHash(vaultIdHash);
      if (vault == nullptr) throw VaultRefusedError(VaultRefusedError::Reason::notOpen, "the vault is not open");
      // The worker compares against a copy: the document stays the UI thread's.
      OpenVaultList* open = &services.controller().openVaultList();
      // Resolves the vault anew on each call and yields null once it is closed, so the copying
      // steps hold no pointer across turns of the event loop.
      ImportTarget listed = [open, vaultIdHash] { return open->byIdHash(vaultIdHash); };
      QCoro::Task<DedupeBaseline> copying = dedupeBaselineInSteps(std::move(listed));
      DedupeBaseline baseline = co_await std::move(copying);
      auto reading = readImportOnWorker(path, detected, std::move(baseline));
      const ImportRead read = co_await std::move(reading);
      progress->close();
      progress.reset();
      // Stays empty when nothing was asked or the screen is gone, and the comparison with true
      // below lets only an explicit yes start the write.
      std::optional<bool> confirmed;
      if (self) {
        // The pointer found before the waits may be stale by now, so the vault is looked up again
        // before its name is used.
        vault = services.controller().openVaultList().byIdHash(vaultIdHash);
        if (vault == nullptr) throw VaultRefusedError(VaultRefusedError::Reason::notOpen, "the vault is not open");
        // An empty result has two causes: with 0 duplicates the file held nothing to import, while
        // with 12 duplicates all that was found is already known.
        if (read.kept->empty()) {
          // Nothing to ask about: said so, and nothing written.
          const QString told =
              read.duplicates == 0 ? texts.importNothingInFile() : texts.importNothingNew(vaultDisplayName(*vault));
          auto telling = showAlertDlg(context, told, texts.importNothingTitle());
          co_await std::move(telling);
        } else {
          const QString body = texts.importIntoVaultBody(
              importItemCountText(context, static_cast<int>(read.kept->size())),
              QString::fromUtf8(importSourceLabel(detected.source).data()), vaultDisplayName(*vault));
          auto asking = showConfirmationDlg(context, texts.no(), body, texts.importIntoVaultTitle(), texts.yes());
          confirmed = co_await std::move(asking);
        }
      }
      if (self && confirmed == true) {
        progress = co_await ImportProgress::show(context);
        // The vault may close while the dialog is up or between the steps of the write.
        ImportTarget target = [open, vaultIdHash] { return open->byIdHash(vaultIdHash); };
        // A copy, so a settings change between two steps of the write does not affect the items
        // still to come.
        const Settings settings = *services.settings().settings();
        const WriteResult written = co_await writeImportInSteps(std::move(target), read.kept, settings);
        progress->close();
        progress.reset();
        if (self) {
          // The tree behind the report lists what it counts.
          if (written.written > 0) {
            // The key is renewed before the refresh, and the wait comes after both. With nothing
            // written the tree has not changed and all three are skipped.
            services.controllerKeys().renewItemsListKey();
            refreshMainScreen(services, false);
            co_await untilTheTreeListsAreIn(&services);
          }
          // Checked again because the wait above suspends. The toast below follows only after the
          // user has closed the report.
          if (self) co_await showImportReportDialog(context, reportOf(detected, read, written));
          if (self && written.written > 0) {
            showSuccessSnackBar(context, shownCount(texts, written.written, counts::importedItems));
          }
        }
      }
    }
  } catch (const std::exception& error) {
    // An error can come while the dialog is up; left open, it would block the window, as the user
    // cannot dismiss it.
    if (progress) progress->close();
    log::warn("import", std::string("import failed: ") + error.what());
    if (self) showImportFailed(context, error);
  }
  deleteAppCacheCopyIfOwned(path);
}

// Detection comes before createVault is called, so an unrecognised or damaged file leaves no new
// vault behind. A null vault from createVault ends the flow without a message. Nothing is asked
// before the write, since the target is new.
QCoro::Task<> importFromAnotherApp(QWidget* context, CreateVaultForImport createVault) {
  if (context == nullptr || !createVault) co_return;
  QPointer<QWidget> self(context);
  const std::optional<QString> picked = co_await pickImportFile(context);
  if (!picked || !self) co_return;
  const fs::path path = picked->toStdString();
  AppServices& services = AppServices::of(context);
  const AppLocalizations& texts = appTextsOrEnglish(context);
  std::optional<ImportProgress> progress;
  // Owns the vault from its creation until the open list takes it over. Whatever is still held
  // here at the end is closed.
  std::unique_ptr<Vault> created;
  try {
    const DetectResult detected = co_await detectImportOnWorker(path);
    if (!self) {
      // Nothing more to show; the picker's copy still goes below.
    } else if (detected.source == ImportSource::unknown) {
      co_await showUnplacedFile(context, path, detected);
    } else {
      std::unique_ptr<Vault> made = co_await createVault(context);
      if (self && made) {
        created = std::move(made);
        progress = co_await ImportProgress::show(context);
        // The raw pointer stays valid through the steps because created is not moved until the
        // write is done.
        Vault* fresh = created.get();
        ImportTarget own = [fresh] { return fresh; };
        QCoro::Task<DedupeBaseline> copying = dedupeBaselineInSteps(std::move(own));
        DedupeBaseline baseline = co_await std::move(copying);
        auto reading = readImportOnWorker(path, detected, std::move(baseline));
        const ImportRead read = co_await std::move(reading);
        // The new vault is this flow's alone until it opens below.
        Vault* target = created.get();
        ImportTarget into = [target] { return target; };
        const Settings settings = *services.settings().settings();
        const WriteResult written = co_await writeImportInSteps(std::move(into), read.kept, settings);
        progress->close();
        progress.reset();
        // Read before the move below, which leaves created null.
        const std::int64_t idHash = created->idHash();
        // From here the list owns the vault, so a later error, such as one from the report, no
        // longer closes it at the end.
        services.controller().openVaultList().openVault(std::move(created));
        // These calls go through the services and not the context, so the new vault is shown even
        // if the starting screen is gone.
        services.shellController().showItemsFocusing(idHash);
        refreshMainScreen(services, true);
        co_await untilTheTreeListsAreIn(&services);
        if (self) {
          co_await showImportReportDialog(context, reportOf(detected, read, written));
          if (self && written.written > 0) {
            showSuccessSnackBar(context, shownCount(texts, written.written, counts::importedItems));
          }
        }
      } else if (made) {
        // The screen went away while the vault was being made: it is closed without importing
        // anything.
        made->close();
      }
    }
  } catch (const std::exception& error) {
    if (progress) progress->close();
    log::warn("import", std::string("import into a new vault failed: ") + error.what());
    if (self) showImportFailed(context, error);
  }
  // A vault made for a failed import stays on disk and in the list, locked.
  if (created) created->close();
  deleteAppCacheCopyIfOwned(path);
}

}  // namespace ostrel
