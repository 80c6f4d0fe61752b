#include "app/main_screen/main_screen.h"

#include <exception>
#include <string>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/shown_item_titles.h"
#include "app/main_screen/selected_item_notifier.h"
#include "app/sharing/share_flows.h"
#include "app/ui/error_toast.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/utils/vault_save_in_steps.h"
#include "core/controllers/controller.h"
#include "core/controllers/item_listing.h"
#include "core/log.h"
#include "core/utils/json_access.h"
#include "core/vault/new_field_blocks.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"

// The main screen's item operations: opening, adding, moving and deleting
// items, each stored through the vault core and followed by a reload.

namespace ostrel {
namespace {

// The vault core's id for a parent the item screen hands back: 0 and none
// both name the vault root, which the core knows as none.
std::optional<std::int64_t> coreParentId(const std::optional<std::int64_t>& id) {
  if (!id || *id == 0) return std::nullopt;
  return id;
}

// A move between vaults that fails, or finds nothing to move, says so in the
// user's language: the core's text is English and speaks of its own rules.
std::optional<std::int64_t> moveItemBetweenVaults(QWidget* context, Vault& into, Vault& source,
                                                  std::optional<std::int64_t> id,
                                                  std::optional<std::int64_t> parentId) {
  std::optional<std::int64_t> moved;
  try {
    if (id) moved = into.moveItemFromAnotherVault(source, *id, parentId);
  } catch (const Error& error) {
    log::warn("main screen", std::string("moving an item to another vault failed: ") + error.what());
  }
  if (!moved && context != nullptr)
    showErrorSnackBar(context, appTextsOrEnglish(context).couldNotMoveItemToAnotherVault());
  return moved;
}

}  // namespace

QCoro::Task<bool> MainScreen::confirm(QWidget* context, QString title, QString message, bool removal) {
  if (!options_.itemUi.confirm) co_return false;
  co_return co_await options_.itemUi.confirm(context, title, message, removal);
}

void MainScreen::reloadSelecting(std::optional<VaultItem> selected) {
  renewTreeKey();
  // The selection's listener rebuilds, with the new key.
  if (selected)
    selection_->update(selected->itemId.value_or(0), selected->vaultIdHash);
  else
    selection_->update(0, 0);
}

std::optional<VaultItem> MainScreen::listedNow(std::optional<VaultItem> address) const {
  // While a search is on, the tree lists its results only: a former parent
  // outside them would show in the pane with nothing to find in it.
  if (!address || !services_ || searchText_.trimmed().isEmpty()) return address;
  ListItemsOptions options;
  options.filterText = searchText_.toStdString();
  const ItemListing results = services_->controller().listItems(options);
  for (const ItemRow& row : results.rows)
    if (row.address == *address) return address;
  return std::nullopt;
}

ParentItem MainScreen::parentOf(const ItemWrapper& item) const {
  const OpenVaults& vaults = services_->controller().openVaults();
  if (Vault* vault = item.vault(vaults)) {
    if (std::optional<ItemWrapper> parent = vault->getItemParentWrapper(item.id()))
      return ParentItem{shownItemTitle(parent->id(), parent->title(), appTextsOrEnglish(this)).toStdString(),
                        parent->vaultId(), parent->id()};
  }
  return ParentItem{item.vaultName(vaults).value_or(std::string()), item.vaultId(), std::nullopt};
}

std::optional<ItemWrapper> MainScreen::addItemParent() const {
  Controller& controller = services_->controller();
  if (const std::optional<VaultItem> selected = selection_->vaultItem()) return controller.getItemWrapper(selected);
  const std::vector<Vault*> vaults = controller.openVaultList().vaults();
  if (vaults.empty()) return std::nullopt;
  return controller.getItemWrapper(VaultItem{0, vaults.front()->idHash()});
}

QCoro::Task<> MainScreen::onOpenItem(VaultItem address, std::optional<ItemOpenMode> mode) {
  if (!services_ || !options_.itemUi.openItemScreen) co_return;
  std::optional<ItemWrapper> item = services_->controller().getItemWrapper(address);
  if (!item) co_return;
  const ItemWrapper& view = *item;
  ItemRouteRequest request;
  request.parent = parentOf(view);
  request.title = QString::fromStdString(view.title());
  request.mode = mode;
  request.save = [self = QPointer<MainScreen>(this), current = request.parent](ItemWrapper edited,
                                                                               ParentItem chosen) -> QCoro::Task<bool> {
    if (!self) return []() -> QCoro::Task<bool> { co_return false; }();
    return self->saveOpenedItem(std::move(edited), std::move(chosen), current);
  };
  request.item = std::move(*item);
  co_await options_.itemUi.openItemScreen(this, std::move(request));
}

QCoro::Task<bool> MainScreen::saveOpenedItem(ItemWrapper edited, ParentItem chosen, ParentItem current) {
  if (!services_) co_return false;
  const ItemWrapper& view = edited;
  OpenVaultList& vaults = services_->controller().openVaultList();
  const AppLocalizations& texts = appTextsOrEnglish(this);
  Vault* source = view.vault(vaults);
  if (chosen.vaultIdHash == current.vaultIdHash) {
    if (source == nullptr) {
      showErrorSnackBar(this, texts.targetVaultNotOpen());
      co_return false;
    }
    if (!runWithErrorToast(this, [&] { source->updateItem(edited.object(), coreParentId(chosen.itemId)); }))
      co_return false;
    reloadSelecting(VaultItem{view.id(), view.vaultId()});
    co_return true;
  }
  Vault* target = vaults.byIdHash(chosen.vaultIdHash);
  if (target == nullptr || source == nullptr) {
    showErrorSnackBar(this, texts.targetVaultNotOpen());
    co_return false;
  }
  // The edits are kept where the item is, then the item goes over with them.
  if (!runWithErrorToast(this, [&] { source->updateItem(edited.object(), coreParentId(current.itemId), true, false); }))
    co_return false;
  const std::optional<std::int64_t> newId =
      moveItemBetweenVaults(this, *target, *source, view.id(), coreParentId(chosen.itemId));
  if (!newId) {
    reloadSelecting(VaultItem{view.id(), view.vaultId()});
    co_return false;
  }
  reloadSelecting(VaultItem{*newId, target->idHash()});
  co_return true;
}

QCoro::Task<> MainScreen::onAddItem(QWidget* context) {
  if (!services_ || !options_.itemUi.openItemScreen) co_return;
  const std::optional<ItemWrapper> parent = addItemParent();
  if (!parent) co_return;
  Vault* vault = parent->vault(services_->controller().openVaults());
  if (vault == nullptr) co_return;
  const ItemWrapper created = ItemWrapper::create("", *vault);
  const std::shared_ptr<const Settings> settings = services_->settings().settings();
  const std::optional<std::string> login = vault->defaultLogin();
  created.fieldsBlocks();  // present even when new items start without sections
  for (const std::string& type : settings->newItemBlockTypes) {
    // A type without a template gives no block; the page expects only blocks.
    if (auto block = createFieldBlockOfType(type, login, *settings))
      created.insertFieldsBlock(std::move(*block), created.fieldsBlockCount());
  }
  ItemRouteRequest request;
  request.parent = ParentItem{parent->title(), parent->vaultId(), coreParentId(parent->id())};
  request.title = appTextsOrEnglish(this).newItemRouteTitle();
  request.mode = std::nullopt;
  request.autofocusTitle = true;
  request.save = [self = QPointer<MainScreen>(this)](ItemWrapper edited, ParentItem chosen) -> QCoro::Task<bool> {
    if (!self) return []() -> QCoro::Task<bool> { co_return false; }();
    return self->saveNewItem(std::move(edited), std::move(chosen));
  };
  request.item = created;
  QWidget* const screenParent = context != nullptr ? context : this;
  auto opening = options_.itemUi.openItemScreen(screenParent, std::move(request));
  co_await std::move(opening);
}

QCoro::Task<bool> MainScreen::saveNewItem(ItemWrapper edited, ParentItem chosen) {
  if (!services_) co_return false;
  OpenVaultList& vaults = services_->controller().openVaultList();
  Vault* target = vaults.byIdHash(chosen.vaultIdHash);
  if (target == nullptr) {
    log::warn("main screen", "Error: open vault is null");
    // The screen stays open with the edit; without a word Save looks broken.
    showErrorSnackBar(this, appTextsOrEnglish(this).targetVaultNotOpen());
    co_return false;
  }
  const ItemWrapper& view = edited;
  Vault* origin = view.vault(vaults);
  std::optional<std::int64_t> storedId;
  if (origin != nullptr && origin != target && !view.newFiles().empty()) {
    // Files attached during the edit were sealed in the first vault: the
    // copy between vaults carries them over.
    // A save whose move failed left the item there: the next one updates it
    // and tries the move again, so the vault never holds it twice.
    std::optional<std::int64_t> addedId;
    const std::int64_t id = view.id();
    if (id != 0 && origin->getItem(id)) {
      if (!runWithErrorToast(this, [&] { origin->updateItem(edited.object(), std::nullopt, true, false); }))
        co_return false;
      addedId = id;
    } else if (!runWithErrorToast(
                   this, [&] { addedId = ItemWrapper(origin->addItem(edited.object(), std::nullopt)).id(); })) {
      co_return false;
    }
    storedId = moveItemBetweenVaults(this, *target, *origin, addedId, coreParentId(chosen.itemId));
    if (!storedId) {
      reloadSelecting(VaultItem{addedId, origin->idHash()});
      co_return false;
    }
  } else {
    edited.setVaultId(target->idHash());
    if (!runWithErrorToast(
            this, [&] { storedId = ItemWrapper(target->addItem(edited.object(), coreParentId(chosen.itemId))).id(); }))
      co_return false;
  }
  if (!storedId) co_return false;
  reloadSelecting(VaultItem{*storedId, target->idHash()});
  co_return true;
}

QCoro::Task<> MainScreen::onItemMove(VaultItem dragged, VaultItem target) {
  if (!services_ || !dragged.itemId) co_return;
  OpenVaultList& vaults = services_->controller().openVaultList();
  Vault* source = vaults.byIdHash(dragged.vaultIdHash);
  Vault* into = vaults.byIdHash(target.vaultIdHash);
  if (source == nullptr || into == nullptr) co_return;
  const std::optional<ItemWrapper> moved = source->getItemWrapper(*dragged.itemId);
  if (!moved) co_return;
  std::string targetTitle;
  if (target.namesVaultRoot()) {
    targetTitle = into->name();
  } else if (const std::optional<ItemWrapper> item = into->getItemWrapper(*target.itemId)) {
    targetTitle = item->titleText().value_or(std::string());
  }
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const QString title = texts.moveItemToTitle().arg(QString::fromStdString(moved->titleText().value_or(std::string())),
                                                    QString::fromStdString(targetTitle));
  QPointer<MainScreen> self(this);
  if (!co_await confirm(this, title, QString(), false)) co_return;
  if (!self || !self->services_) co_return;
  // Either vault may have been closed while the question was open.
  source = vaults.byIdHash(dragged.vaultIdHash);
  into = vaults.byIdHash(target.vaultIdHash);
  if (source == nullptr || into == nullptr) co_return;
  const std::optional<std::int64_t> parentId = coreParentId(target.itemId);
  if (source == into)
    runWithErrorToast(self, [&] { source->moveItem(*dragged.itemId, parentId); });
  else
    moveItemBetweenVaults(self, *into, *source, *dragged.itemId, parentId);
  if (!self->isShown()) co_return;
  // The selection is told again: the pane must not keep showing an item that
  // left its vault, nor an old parent path.
  self->reloadSelecting(self->selection_->vaultItem());
}

QCoro::Task<> MainScreen::onMoveItemToTrash(QWidget* context, VaultItem address) {
  if (!services_ || !services_->controller().getItemWrapper(address) || !address.itemId) co_return;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  QPointer<MainScreen> self(this);
  if (!co_await confirm(context, texts.deleteThisItem(), texts.itemWillBeMovedToBin(), true)) co_return;
  if (!self || !self->services_) co_return;
  Vault* vault = self->services_->controller().openVaultList().byIdHash(address.vaultIdHash);
  if (vault == nullptr) co_return;
  const std::optional<ItemWrapper> parent = vault->getItemParentWrapper(*address.itemId);
  const std::int64_t id = *address.itemId;
  QCoro::Task<> binned = self->changeSavedInSteps(
      vault, [vault, id] { vault->moveItemToTrash(id); },
      parent ? std::optional<VaultItem>(VaultItem{parent->rememberedId(), vault->idHash()}) : std::nullopt, address);
  co_await std::move(binned);
}

QCoro::Task<> MainScreen::changeSavedInSteps(Vault* vault, std::function<void()> change, std::optional<VaultItem> after,
                                             VaultItem address) {
  QPointer<MainScreen> self(this);
  std::shared_ptr<const Vault::SaveOutcome> saving;
  if (!runWithErrorToast(this, [&] {
        const Vault::SaveInSteps steps(*vault);
        change();
        saving = steps.outcome();
      }))
    co_return;
  // The tree reloads even when the asking menu is gone: the vault changed.
  if (isShown()) reloadSelecting(listedNow(after));
  OpenVaultList* vaults = &services_->controller().openVaultList();
  const std::int64_t idHash = address.vaultIdHash;
  std::function<Vault*()> target = [vaults, idHash] { return vaults->byIdHash(idHash); };
  std::exception_ptr failure;
  try {
    QCoro::Task<> saved = awaitSavedInSteps(std::move(target), saving);
    co_await std::move(saved);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure || !self) co_return;
  // The vault was read back: the item is where the file still has it.
  runWithErrorToast(self, [&] { std::rethrow_exception(failure); });
  if (self->isShown()) self->reloadSelecting(self->listedNow(address));
}

QCoro::Task<> MainScreen::onRemoveItem(QWidget* context, VaultItem address) {
  if (!services_ || !services_->controller().getItemWrapper(address) || !address.itemId) co_return;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  QPointer<MainScreen> self(this);
  if (!co_await confirm(context, texts.permanentlyDeleteThisItem(), texts.itWillBeLostForever(), true)) co_return;
  if (!self || !self->services_) co_return;
  Vault* vault = self->services_->controller().openVaultList().byIdHash(address.vaultIdHash);
  if (vault == nullptr) co_return;
  const std::optional<ItemWrapper> parent = vault->getItemParentWrapper(*address.itemId);
  const std::int64_t id = *address.itemId;
  QCoro::Task<> removed = self->changeSavedInSteps(
      vault, [vault, id] { vault->removeItem(id); },
      parent ? std::optional<VaultItem>(VaultItem{parent->rememberedId(), vault->idHash()}) : std::nullopt, address);
  co_await std::move(removed);
}

bool MainScreen::onRestoreFromTrash(QWidget* context, VaultItem address) {
  if (!services_ || !address.itemId) return false;
  Vault* vault = services_->controller().openVaultList().byIdHash(address.vaultIdHash);
  if (vault == nullptr) return false;
  bool restored = false;
  QWidget* asking = context != nullptr ? context : this;
  if (!runWithErrorToast(asking, [&] { restored = vault->restoreItemFromTrash(*address.itemId); }) || !restored)
    return false;
  // Selected where it went, also while the item screen stands over the tree.
  reloadSelecting(address);
  return true;
}

void MainScreen::onCleanTrash(Vault* vault) {
  // Emptied before the lists load again, so the tree never shows what is gone.
  if (vault != nullptr) runWithErrorToast(this, [vault] { vault->cleanTrash(); });
  // The selection is told again, so a shown Bin pane counts what is left.
  reloadSelecting(selection_->vaultItem());
}

void MainScreen::onCloseVault(std::int64_t) { reloadSelecting(std::nullopt); }

QCoro::Task<> MainScreen::onUpdateVaultProperties(Vault& vault) {
  if (!options_.itemUi.openVaultSettings) return []() -> QCoro::Task<> { co_return; }();
  // The page takes the vault as it opens; only its closing is awaited, so the
  // vault is not held across the wait.
  return reloadAfterVaultSettings(options_.itemUi.openVaultSettings(this, vault));
}

QCoro::Task<> MainScreen::reloadAfterVaultSettings(QCoro::Task<> settingsClosed) {
  QPointer<MainScreen> self(this);
  co_await std::move(settingsClosed);
  if (!self || !self->isShown()) co_return;
  self->renewTreeKey();
  self->rebuild();
}

void MainScreen::onPinnedChanged() {
  renewTreeKey();
  rebuild();
}

QCoro::Task<> MainScreen::onShareItem(QWidget* context, VaultItem address) {
  if (!services_ || !address.itemId || address.isTag()) co_return;
  const std::optional<ItemWrapper> item = services_->controller().getItemWrapper(address);
  if (!item || item->isTrash() || item->isTag() || item->isVaultRoot()) co_return;
  if (services_->controller().openVaultList().byIdHash(address.vaultIdHash) == nullptr) co_return;
  co_await showItemShareFlow(context, *item);
}

}  // namespace ostrel
