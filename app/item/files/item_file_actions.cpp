#include "app/item/files/item_file_actions.h"

#include <QPointer>
#include <QWidget>

#include "app/app/app_services.h"
#include "app/item/files/fileview_screen.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "core/vault/attachment_leaf_name.h"

namespace ostrel {

QCoro::Task<bool> confirmDeleteItemFile(QWidget* context, ItemWrapper item, std::string name) {
  QPointer<QWidget> guard = context;
  const std::optional<VaultFileWrapper> file = item.getFile(name);
  if (!file) co_return false;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  const QString title = QString::fromStdString(file->title());
  const std::optional<bool> confirmed = co_await showRemovalConfirmationDlg(
      context, texts.no(), texts.itemFilesDeleteMessage(), texts.itemFilesDeleteTitle(title), texts.yes());
  // The item lives with the page the context belongs to.
  if (!guard || confirmed != true) co_return false;
  // By stored name: titles may repeat within an item.
  if (!item.deleteFile(name)) co_return false;
  // A name that is no stored leaf name names no file of the vault: the entry
  // goes, but nothing is queued for deletion (the save would refuse it).
  if (!isGeneratedAttachmentLeafName(name)) item.unqueueFileDeletion(name);
  co_return true;
}

QCoro::Task<> openItemFileViewer(QWidget* context, const ItemWrapper& item, const std::string& name,
                                 const ScreenNavTrail& pageTrail) {
  // Everything but the viewer's own wait happens before returning, so no
  // argument is held across it.
  Vault* vault = item.vault(AppServices::of(context).controller().openVaults());
  if (vault == nullptr) return []() -> QCoro::Task<> { co_return; }();
  const std::vector<VaultFileWrapper> files = item.filesWrappers();
  int index = -1;
  for (std::size_t i = 0; i < files.size(); ++i) {
    try {
      if (files[i].name() == name) {
        index = static_cast<int>(i);
        break;
      }
    } catch (const Error&) {
    }
  }
  if (index < 0) return []() -> QCoro::Task<> { co_return; }();
  const VaultFileWrapper& file = files[static_cast<std::size_t>(index)];
  std::string type;
  try {
    type = file.type();
  } catch (const Error&) {
  }
  const ScreenNavTrail trail = pageTrail.append(QString::fromStdString(file.title() + "." + type));
  auto* screen = new FileviewScreen(*vault, QString::fromStdString(item.title()), files, index, trail);
  return showFileviewScreen(context, screen);
}

}  // namespace ostrel
