/*
 * Opens the folder that contains a given path through the app's URL opener, and shows an error
 * toast when that fails.
 */
#include "app/vaults/reveal_in_file_manager.h"

#include <QString>
#include <QUrl>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/log.h"

namespace ostrel {

bool revealInFileManager(QWidget* context, const std::filesystem::path& folder) {
  const std::filesystem::path parent = folder.lexically_normal().parent_path();
  // A bare name such as "vault" has no parent; that returns false without a toast.
  if (parent.empty()) return false;
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(parent.string()));
  if (AppServices::of(context).openUrl(url)) return true;
  log::info("vault", "the file manager did not take the vault folder");
  showErrorSnackBar(context, appTextsOrEnglish(context).noFileManager());
  return false;
}

}  // namespace ostrel
