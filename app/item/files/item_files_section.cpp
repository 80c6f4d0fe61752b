/*
 * Lists an item's attachments as rows on a card and, in edit mode, lets the user attach another
 * file. The rows are made once, in the constructor, and share the callbacks it was given.
 * Attaching runs from attachFile, which waits for the file picker, to attachPickedFile, which
 * checks the size and adds the file to the item. Neither makes a row: the change is reported
 * through onChanged_.
 */
#include "app/item/files/item_files_section.h"

#include <QLabel>
#include <QPushButton>
#include <filesystem>

#include "app/app/app_services.h"
#include "app/item/form/item_extras_section_card.h"
#include "app/item/item_answer_hold.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/navigation/pending_result.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/texts_when_polished.h"
#include "core/crypto/encryption.h"
#include "core/log.h"
#include "core/utils/json_access.h"

namespace ostrel {

namespace {

// The size limit in bytes. The "maxFileSize" setting counts only when it is present, readable and
// above zero; a value of 0 or -1 gives Controller::kMaxFileSize.
std::uintmax_t maxFileSize() {
  std::optional<std::int64_t> limit;
  try {
    limit = optInt64(Controller::settings(), "maxFileSize");
  } catch (const Error&) {
  }
  return static_cast<std::uintmax_t>(limit && *limit > 0 ? *limit : Controller::kMaxFileSize);
}

}  // namespace

ItemFilesSection::ItemFilesSection(ItemWrapper item, ItemOpenMode mode, std::function<void()> onChanged,
                                   ItemFileNameCallback onDelete, ItemFileNameCallback onViewFile, QWidget* parent)
    : QWidget(parent),
      item_(std::move(item)),
      mode_(mode),
      onChanged_(std::move(onChanged)),
      onDelete_(std::move(onDelete)),
      onView_(std::move(onViewFile)) {
  setObjectName(QStringLiteral("itemFilesSection"));
  ItemExtrasSectionCard* card = addItemExtrasSectionCard(this, isShown(item_, mode_));
  // Without a card there are no rows and no attach button, so rows_ stays empty.
  if (card == nullptr) return;
  applyTextsWhenPolished(this, [card](const AppLocalizations& texts) { card->setTitle(texts.itemFilesTitle()); });
  for (VaultFileWrapper& file : item_.filesWrappers()) {
    std::string name;
    try {
      name = file.name();
    } catch (const Error&) {
      continue;  // an entry without a stored name has nothing to show or open
    }
    auto* row = new FileWidget(item_, name, mode_, onDelete_, onChanged_, onView_);
    rows_.push_back(row);
    card->addChild(new ItemExtrasSectionRow(row));
  }
  if (mode_ == ItemOpenMode::edit) {
    attach_ = card->addActionButton(QStringLiteral("attachFileButton"));
    applyTextsWhenPolished(attach_, [this](const AppLocalizations& texts) {
      attach_->setText(QStringLiteral("+ ") + texts.itemFilesAttachFile());
    });
    connect(attach_, &QPushButton::clicked, this, [this] { attachFile(); });
  }
}

// Edit mode shows the section even without attachments, since the attach button is on its card.
bool ItemFilesSection::isShown(const ItemWrapper& item, ItemOpenMode mode) {
  return mode == ItemOpenMode::edit || !item.files().empty();
}

// Returns the first row with that stored name, or null when there is none.
FileWidget* ItemFilesSection::row(const std::string& name) const {
  for (FileWidget* row : rows_)
    if (row->name() == name) return row;
  return nullptr;
}

QCoro::Task<> ItemFilesSection::attachFile() {
  QPointer<ItemFilesSection> self = this;
  const ItemAnswerHold hold(this);
  PendingResult picked;
  platform::FilePickerRequest request;
  request.kind = platform::FilePickerRequest::Kind::openFile;
  request.title = appTextsOrEnglish(this).itemFilesAttachFile();
  // The picker answers through a callback. It completes a copy of picked, on which the coroutine
  // waits below, and a cancelled pick completes it with no value.
  AppServices::of(this).filePicker().pick(this, request, [picked](std::optional<QString> path) mutable {
    picked.complete(path ? std::optional<QVariant>(*path) : std::nullopt);
  });
  const std::optional<QString> path = resultAs<QString>(co_await picked);
  // The section may have been destroyed while the picker was open, so self is checked before a
  // member is used.
  if (!self || !path || path->isEmpty()) co_return;
  co_await attachPickedFile(*path);
}

// The path is taken by value so that the coroutine keeps its own copy across its waits.
QCoro::Task<> ItemFilesSection::attachPickedFile(QString picked) {
  QPointer<ItemFilesSection> self = this;
  const std::filesystem::path path = picked.toStdString();
  const std::uintmax_t limit = maxFileSize();
  const OpenVaults& vaults = AppServices::of(this).controller().openVaults();
  const AppLocalizations& texts = appTextsOrEnglish(this);
  std::optional<std::string> added;
  bool tooLarge = false;
  bool failed = false;
  try {
    // Checked before the file is added, so that a file over the limit gets its own message. A file
    // of exactly the limit is accepted: with 1048576 that size passes and 1048577 does not.
    // file_size throws for a missing file, which ends in the failed case.
    tooLarge = std::filesystem::file_size(path) > limit;
    if (!tooLarge) {
      added = item_.addFile(path, vaults, limit);
      failed = !added;
    }
  } catch (const std::exception& error) {
    log::warn("attach", std::string("The picked file could not be attached: ") + error.what());
    failed = true;
  }
  // The picker may have copied the file into our cache; that copy goes
  // whatever happened. A file chosen elsewhere is never touched.
  deleteAppCacheCopyIfOwned(path);
  if (tooLarge) {
    // The message gives the limit in units of 1024 bytes, rounded down: 1048576 is shown as 1024.
    co_await showAlertDlg(this, texts.itemFilesTooLargeMessage(QString::number(limit / 1024)),
                          texts.itemFilesTooLargeTitle());
    co_return;
  }
  if (failed) showErrorSnackBar(this, texts.itemFilesCouldNotAttach());
  if (self && onChanged_) onChanged_();
}

}  // namespace ostrel

#include "moc_item_files_section.cpp"
