#include "app/vaults/reveal_in_file_manager.h"

#include <QString>
#include <QUrl>

#include "app/app/app_services.h"
#include "core/log.h"

namespace ostrel {

void revealInFileManager(const QWidget* context, const std::filesystem::path& folder) {
  const std::filesystem::path parent = folder.lexically_normal().parent_path();
  if (parent.empty()) return;
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(parent.string()));
  if (!AppServices::of(context).openUrl(url)) log::info("vault", "the file manager did not take the vault folder");
}

}  // namespace ostrel
