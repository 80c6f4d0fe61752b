#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/item/item_open_mode.h"
#include "app/main_screen/main_screen.h"
#include "core/vault/vault_item.h"
#include "core/vault/wrappers/item_wrapper.h"

class QAbstractButton;
class QStackedWidget;
class QToolButton;

namespace ostrel {

class AppServices;
class Navigator;
class Vault;

struct ItemScreenFlags {
  // The Edit tab's page focuses the title field when first shown.
  bool autofocusTitle = false;
  // Starts with unsaved changes (an item received from elsewhere).
  bool markInitiallyDirty = false;
};

// The full-window route of one item: View, Edit and History tabs over one
// working copy of the item map, and a footer with Close, or Discard and Save
// once something changed. Nothing reaches the vault but through the
// opener's save callback; a copy torn down with unsaved changes has the
// files attached during the edit deleted, so none is left orphaned.
class ItemScreen : public QWidget {
  Q_OBJECT
 public:
  // Stores the edited copy under the chosen parent; true when it was stored
  // and the opener is still there.
  using SaveCallback = std::function<QCoro::Task<bool>(ItemWrapper item, ParentItem parent)>;

  using Flags = ItemScreenFlags;

  ItemScreen(const ItemWrapper& item, ItemOpenMode mode, SaveCallback save, ParentItem parent, QString title,
             Flags flags = {}, QWidget* parentWidget = nullptr);
  ~ItemScreen() override;

  // ---- route handlers ----
  // Something in the working copy changed.
  void onSetDirty();
  void onUpdateParent(const ParentItem& parent);
  // Fills an empty title from the default-title value (none: nothing is
  // saved), hands the copy to the save callback and closes on true.
  QCoro::Task<> onSavePressed();
  // Asks "Discard changes?"; on Discard drops the edit's new files and closes.
  QCoro::Task<> onDiscardPressed();
  // Whether the screen may close: at once when clean, else after the question.
  QCoro::Task<bool> onBackPressed();
  // Back, then closes when allowed.
  QCoro::Task<> onClosePressed();
  // Takes the item out of the Bin through the main screen and closes.
  void onRestorePressed();

  // The first non-empty value, as stored, of a field marked "default_title",
  // in block and field order.
  std::optional<std::string> defaultTitleFieldValue() const;
  // The title a default-title value gives: the host part after a web
  // address's scheme or "www." when the value holds exactly one, else the
  // whole value.
  static std::string titleFromDefaultValue(std::string_view value);

  // ---- state ----
  // The working copy.
  const ItemWrapper& item() const { return item_; }
  ItemWrapper iw() const { return item_; }
  const ParentItem& currentParent() const { return parent_; }
  const QString& title() const { return title_; }
  ItemOpenMode mode() const { return mode_; }
  void setMode(ItemOpenMode mode);
  bool isDirty() const { return dirty_; }
  // The item lay in the Bin when the screen opened: no Edit tab, and a
  // notice with Restore above the pages.
  bool isInBin() const { return inBin_; }
  bool canSave() const { return canSave_; }
  bool autofocusTitle() const { return flags_.autofocusTitle; }
  // The frame's own navigator: pages the item page opens stack here.
  Navigator* navigator() const { return navigator_; }
  // The page of a tab, built on first show; none before.
  QWidget* page(ItemOpenMode mode) const;
  QAbstractButton* closeButton() const;
  QAbstractButton* discardButton() const;
  QAbstractButton* saveButton() const;
  QToolButton* tabButton(ItemOpenMode mode) const;

 signals:
  void closed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool isShown() const;
  void close();
  void updateFooter();
  void showTab(ItemOpenMode mode);
  QWidget* buildPage(ItemOpenMode mode);
  // After a value was masked: the stored history replaces the copy's.
  void refreshHistory();
  // The open vault that stores the item (its "_vault_id"); none when closed.
  Vault* storedVault() const;
  // The vault was reloaded (a merge, a restore): a clean copy shows the
  // stored item; an edit is kept and the user told the item changed.
  void onVaultReloaded();
  // Shows the stored item as last read, or tells of it while edited.
  void showStored();
  // A page or a dialog stands over the tabs and may still write into them.
  bool coveredForEdit() const;
  void showPendingReload();
  void retranslate();
  bool recomputeCanSave() const;
  QCoro::Task<bool> askDiscard();
  void abortEdit();

  ItemWrapper item_;
  ItemOpenMode mode_;
  SaveCallback save_;
  ParentItem parent_;
  QString title_;
  Flags flags_;
  bool dirty_;
  bool canSave_ = false;
  bool inBin_ = false;
  bool finished_ = false;       // saved, discarded or closed clean
  bool reloadPending_ = false;  // a reload came while a page stood over the tabs
  QPointer<AppServices> services_;
  // The stored item as last shown, to tell a reload that changed it.
  std::optional<ItemWrapper> stored_;
  std::optional<std::uint64_t> reloadListener_;

  Navigator* navigator_;
  QStackedWidget* pages_;
  std::array<QPointer<QWidget>, 3> built_{};
  std::array<QToolButton*, 3> tabs_{};
  QAbstractButton* close_;
  QAbstractButton* discard_;
  QAbstractButton* saveButton_;
};

// Pushes the item screen for the main screen's request on the context's
// navigator and completes when it has closed.
QCoro::Task<> openItemScreen(QWidget* context, ItemRouteRequest request);

// What the main screen opens through the item layer: the confirmation
// dialog, the item screen, the item pane and the vault settings page.
MainScreenItemUi mainScreenItemUi();

}  // namespace ostrel
