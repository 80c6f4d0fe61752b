#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/item/item_widget.h"
#include "app/main_screen/main_screen.h"
#include "core/vault/wrappers/item_wrapper.h"

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace ostrel {

class AppServices;
class ItemTextSearchController;
class OstrelSoftIconButton;
class SelectedItemNotifier;
class Vault;

// The main screen's pane of the selected node: the item page in view mode
// with a pin button for an item, the pane of a tag, the Bin or a vault root
// for those. It follows the shared selection after the selection's other
// listeners have run, and searches the tree's search text inside the item.
class BottomItemViewWidget : public ItemPaneContent {
  Q_OBJECT
 public:
  struct Inputs {
    SelectedItemNotifier* selection = nullptr;  // required
    QString listSearchText;
    std::function<void(Vault* vault)> onCleanTrash;
    std::function<QCoro::Task<>(Vault& vault)> onUpdateVaultProperties;
    std::function<void(std::int64_t vaultIdHash)> onCloseVault;
  };

  enum class Shown { nothing, tag, trash, vault, item };

  explicit BottomItemViewWidget(Inputs inputs, QWidget* parent = nullptr);
  ~BottomItemViewWidget() override;

  // Handed to the find after the next frame; several changes in one frame
  // hand over the newest only.
  void setListSearchText(const QString& text) override;
  // The query the find was given last.
  const QString& findQuery() const { return findQuery_; }
  ItemTextSearchController* itemSearch() const { return itemSearch_; }

  // A copy of the selected item's map, as last resolved.
  const std::optional<ItemWrapper>& shownItem() const { return shownItem_; }
  Shown shown() const { return shown_; }
  // None unless an item outside the Bin is shown.
  QAbstractButton* pinButton() const { return pinButton_; }
  // Flips the pin of the stored item (not of the older copy shown), saves it
  // without a history entry and has the main screen reload its lists.
  QCoro::Task<> togglePinned();

 private:
  void onSelectedItemChanged();
  void resolveShownItem();
  void rebuild();
  QWidget* buildItemView();
  QWidget* buildActionsRow();
  ParentItem shownParent() const;
  ItemWidgetOptions pageOptions();

  Inputs inputs_;
  QPointer<AppServices> services_;
  std::optional<ItemWrapper> shownItem_;
  Shown shown_ = Shown::nothing;
  QString findQuery_;
  // The selection the pane shows.
  std::optional<VaultItem> shownAddress_;
  // Owned for the pane's life; every shown item page uses it.
  ItemTextSearchController* itemSearch_;
  std::optional<QString> pendingQuery_;
  bool changePending_ = false;
  QVBoxLayout* layout_;
  QPointer<QWidget> content_;
  QPointer<ItemWidget> page_;
  // The page was built for an item of the Bin (with the Bin's notice).
  bool pageInBin_ = false;
  QAbstractButton* pinButton_ = nullptr;
};

// The item pane of the main screen, wired to its selection and operations.
ItemPaneContent* buildItemPane(MainScreen& screen);

}  // namespace ostrel
