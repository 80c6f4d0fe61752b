#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/item/files/file_widget.h"
#include "app/item/item_open_mode.h"
#include "core/vault/wrappers/item_wrapper.h"

class QPushButton;

namespace ostrel {

// The item page's "Files" card: one FileWidget per attachment and, in edit
// mode, "+ Attach file". It changes only the item map the page works on; the
// page saves it. The item must outlive the section (the page owns both).
class ItemFilesSection : public QWidget {
  Q_OBJECT
 public:
  ItemFilesSection(ItemWrapper item, ItemOpenMode mode, std::function<void()> onChanged, ItemFileNameCallback onDelete,
                   ItemFileNameCallback onViewFile, QWidget* parent = nullptr);

  // Whether the page shows the card: the item has attachments, or edit mode.
  static bool isShown(const ItemWrapper& item, ItemOpenMode mode);

  // Rows in list order.
  const std::vector<FileWidget*>& rows() const { return rows_; }
  FileWidget* row(const std::string& name) const;
  QPushButton* attachButton() const { return attach_; }

  // The "Attach file" action: pick one file and attach it when it is within
  // the settings' maxFileSize.
  QCoro::Task<> attachFile();
  // The same with a path already picked (the picker's answer).
  QCoro::Task<> attachPickedFile(QString path);

 private:
  ItemWrapper item_;
  ItemOpenMode mode_;
  std::function<void()> onChanged_;
  ItemFileNameCallback onDelete_;
  ItemFileNameCallback onView_;
  std::vector<FileWidget*> rows_;
  QPushButton* attach_ = nullptr;
};

}  // namespace ostrel
