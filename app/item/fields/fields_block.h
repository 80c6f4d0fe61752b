#pragma once
// The card of one fields block on the item page: its label and actions,
// the QR sections of some block types and one row per field. The card edits
// the block map in place; moving, removing and extracting the block itself
// belong to the page, through the callbacks.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>

#include "app/item/item_open_mode.h"
#include "core/vault/wrappers/fields_block_wrapper.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMimeData;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

class Controller;
class CryptoBlockQrSection;
class AppLocalizations;
class Field;
class FieldDropTarget;

// What a copy of a whole block puts on the clipboard.
struct BlockClipboardContent {
  QString plainText;
  QString html;
};
// Protected fields show the plaintext revealed in this session, else
// `protectedPlaceholder`.
BlockClipboardContent buildBlockClipboardContent(const FieldsBlockWrapper& block, const Controller& controller,
                                                 std::int64_t vaultIdHash, std::int64_t itemId,
                                                 const QString& protectedPlaceholder);

class FieldsBlock : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    ItemOpenMode mode = ItemOpenMode::view;
    bool isFirstBlock = false;
    bool isLastBlock = false;
    std::int64_t vaultIdHash = 0;                // the item's "_vault_id"
    std::int64_t itemId = 0;                     // the item's "id", 0 when absent
    std::function<void()> onSetDirty;            // may be empty
    std::function<void(int delta)> onMoveBlock;  // -1 up, +1 down
    std::function<void()> onRemoveBlock;
    // A field dropped on a field (target = its id) or on a card (the block id).
    std::function<void(std::int64_t dragged, std::int64_t target)> onMoveField;
    // Stores the block as a new child item of the item; true once stored.
    std::function<QCoro::Task<bool>()> onExtractBlock;
  };

  // The card edits the block in place; the page hands a fresh view with
  // setInputs after every change of its block list.
  FieldsBlock(FieldsBlockWrapper block, Params params, QWidget* parent = nullptr);
  ~FieldsBlock() override;
  void setInputs(FieldsBlockWrapper block, Params params);

  std::int64_t blockId() const { return blockId_; }
  const FieldsBlockWrapper& block() const { return block_; }
  // The block's "label", empty when absent.
  QString label() const;
  bool hasLabel() const { return !label().isEmpty(); }
  bool isEdit() const { return params_.mode == ItemOpenMode::edit; }
  bool isView() const { return params_.mode == ItemOpenMode::view; }
  bool labelEditing() const { return labelEditing_; }
  bool dropHighlighted() const;
  // Edit mode takes any field id from a drag one of our own views started.
  bool acceptsDrag(const QMimeData* mime, const QObject* source) const;
  // The rows shown, in the block's order.
  QList<Field*> rows() const;

  void startLabelEditing();
  void confirmLabelEditing();
  QCoro::Task<> extractBlock();
  QCoro::Task<> deleteBlock();
  QCoro::Task<> handleAddField();
  QCoro::Task<> generateSshKeys();
  QCoro::Task<> copyBlockAsRichText();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();
  void rebuildHeader();
  void rebuildSections();
  void rebuildRows();
  void onLabelTextChanged(const QString& text);
  void setDirty();
  void deleteField(std::int64_t fieldId);

  FieldsBlockWrapper block_;
  Params params_;
  std::int64_t blockId_ = 0;
  bool labelEditing_ = false;
  // The language the header and sections were built in.
  const AppLocalizations* texts_ = nullptr;
  QVBoxLayout* column_;
  QWidget* header_ = nullptr;
  QWidget* sections_ = nullptr;
  QPointer<CryptoBlockQrSection> cryptoQr_;
  QWidget* rowsBox_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  QPushButton* addField_ = nullptr;
  QLineEdit* labelEdit_ = nullptr;
  std::map<std::int64_t, QPointer<Field>> rows_;
  FieldDropTarget* drop_;
};

}  // namespace ostrel
