#pragma once

// One attachment row of the item page's Files card. A row keeps the item and
// the entry's stored name, never a reference to the entry: the "files" list
// may move in memory when an attachment is added, so the entry is found
// again by its name on every use.

#include <QWidget>
#include <functional>
#include <string>

#include "app/item/item_open_mode.h"
#include "core/errors.h"
#include "core/vault/wrappers/item_wrapper.h"

class QLabel;
class QToolButton;

namespace ostrel {

class ItemSearchableText;
class OstrelTextField;

using ItemFileNameCallback = std::function<void(const std::string& name)>;

// The small upper-case type label in front of an attachment's title; in
// view mode it takes part in the in-item search.
class FileTypeBadge : public QWidget {
  Q_OBJECT
 public:
  FileTypeBadge(const QString& type, bool searchable, QWidget* parent = nullptr);
  QString text() const;

 private:
  QLabel* label_ = nullptr;
  ItemSearchableText* searchable_ = nullptr;
};

// View mode: badge, title and chevron; a click anywhere opens the attachment.
class FileViewMode : public QWidget {
  Q_OBJECT
 public:
  FileViewMode(ItemWrapper item, std::string name, ItemFileNameCallback onView, QWidget* parent = nullptr);

  QString titleText() const;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  ItemWrapper item_;
  std::string name_;
  ItemFileNameCallback onView_;
  ItemSearchableText* title_;
  bool hovered_ = false;
};

// Edit and history modes: badge and the title field with clear and delete
// buttons. Every change of the field that differs from the entry's shown
// title is stored as typed (empty included) and reported.
class FileModifyMode : public QWidget {
  Q_OBJECT
 public:
  FileModifyMode(ItemWrapper item, std::string name, ItemFileNameCallback onDelete, std::function<void()> onChanged,
                 QWidget* parent = nullptr);

  OstrelTextField* titleField() const { return field_; }
  QToolButton* clearButton() const { return clear_; }
  QToolButton* deleteButton() const { return delete_; }

 private:
  void onTextEdited();

  ItemWrapper item_;
  std::string name_;
  ItemFileNameCallback onDelete_;
  std::function<void()> onChanged_;
  OstrelTextField* field_;
  QToolButton* clear_;
  QToolButton* delete_;
};

// The row: FileViewMode in view mode, FileModifyMode otherwise.
class FileWidget : public QWidget {
  Q_OBJECT
 public:
  FileWidget(ItemWrapper item, std::string name, ItemOpenMode mode, ItemFileNameCallback onDelete,
             std::function<void()> onChanged, ItemFileNameCallback onView, QWidget* parent = nullptr);

  const std::string& name() const { return name_; }
  // "file_" followed by the stored name.
  QString key() const;
  FileViewMode* viewMode() const { return view_; }
  FileModifyMode* modifyMode() const { return modify_; }

 private:
  std::string name_;
  FileViewMode* view_ = nullptr;
  FileModifyMode* modify_ = nullptr;
};

}  // namespace ostrel
