// The item page's actions on its blocks, files and history, and the rows of
// section buttons that add blocks in edit mode.

#include <QPushButton>
#include <algorithm>

#include "app/app/app_services.h"
#include "app/controllers/controller_keys.h"
#include "app/controllers/main_screen_state.h"
#include "app/item/files/item_file_actions.h"
#include "app/item/item_answer_hold.h"
#include "app/item/item_page_sections.h"
#include "app/item/item_widget.h"
#include "app/item/pickers/item_picker_dialogs.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/widgets/centred_button_wrap.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/controllers/controller.h"
#include "core/utils/text.h"
#include "core/vault/new_field_blocks.h"
#include "core/vault/pasted_fields_blocks.h"
#include "core/vault/vault.h"

namespace ostrel {

namespace {

constexpr int kSectionButtonsMaxWidth = 420;

}  // namespace

// ---- blocks ----

void ItemWidget::moveFieldsBlock(std::int64_t blockId, std::int64_t delta) {
  // When the item reports that nothing was shifted, the page is neither rebuilt nor marked dirty.
  if (!item_.shiftFieldsBlock(blockId, delta)) return;
  rebuild();
  setDirty();
}

void ItemWidget::onDeleteBlock(std::int64_t blockId) {
  item_.deleteFieldsBlock(blockId);
  rebuild();
}

void ItemWidget::onMoveField(std::int64_t fieldId, std::int64_t targetId) {
  item_.moveField(fieldId, targetId);
  rebuild();
  setDirty();
}

// Puts the block into a new child item of this one, written straight to the vault, and returns
// true only when the vault took it. The block is not removed from this item here.
QCoro::Task<bool> ItemWidget::saveBlockAsChildrenItem(std::int64_t blockId) {
  QPointer<ItemWidget> guard(this);
  AppServices& services = AppServices::of(this);
  Vault* vault = item_.vault(services.controller().openVaults());
  if (!vault) co_return false;
  // The match is kept in a local optional, so it outlives the loop over the list. An id that
  // matches no block leaves it empty and the task ends with false.
  std::optional<FieldsBlockWrapper> block;
  for (const FieldsBlockAt& at : item_.presentFieldsBlocks())
    if (at.block.integerId() == blockId) block = at.block;
  if (!block) co_return false;
  const auto& texts = appTextsOrEnglish(this);
  // A child needs a stored parent: an item that was never saved has none,
  // and the block must not leave the edit for the vault's top level.
  if (item_.id() == 0 || !vault->findItem(item_.id())) {
    showErrorSnackBar(this, texts.itemPageExtractNeedsStoredItem());
    co_return false;
  }
  // A blank section carries an empty label: its child still needs a name.
  std::string title = texts.itemPageNewItemTitle().toStdString();
  // The label is trimmed only for the test and is used as it stands: " Bank " names the child "
  // Bank ", while "  " falls back to the new item title.
  if (const std::optional<std::string> label = block->labelText(); label && !utils::trimText(*label).empty())
    title = *label;
  ItemWrapper child = ItemWrapper::create(title, *vault);
  child.insertFieldsBlock(block->object(), 0);
  try {
    vault->addItem(std::move(child.object()), item_.id());
  } catch (const std::exception&) {
    // The message needs a living widget as its context, but the result is false with or without
    // one.
    if (guard) showErrorSnackBar(this, texts.itemPageExtractFailed());
    co_return false;
  }
  // The child is stored by now, so a widget that is gone skips only the refresh and the result is
  // still true.
  if (guard) {
    rebuild();
    // The new child shows in the tree only after its lists load again.
    if (MainScreenState* main = AppServices::of(this).controllerKeys().mainScreenKey()->currentState())
      main->refreshPage(true);
  }
  co_return true;
}

// ---- linked items, files and history ----

void ItemWidget::onSectionChanged() {
  rebuild();
  setDirty();
}

// The name is taken by value because a coroutine keeps its own copy of such a parameter. A
// reference could dangle once the task is suspended in the dialog.
QCoro::Task<> ItemWidget::onDeleteFile(QString storedName) {
  QPointer<ItemWidget> guard(this);
  // Lives in the coroutine's frame, so it is held across the wait for the answer and released when
  // the task ends by whichever return.
  const ItemAnswerHold hold(this);
  const bool removed = co_await confirmDeleteItemFile(this, item_, storedName.toStdString());
  // The page may have been destroyed while the dialog was open, so the guard is tested before any
  // member is used. A declined deletion leaves the page as it was.
  if (!guard || !removed) co_return;
  rebuild();
  setDirty();
}

void ItemWidget::onViewFile(const QString& storedName) {
  openItemFileViewer(this, item_, storedName.toStdString(), hubTrail());
}

void ItemWidget::openHistory() {
  MainScreenState* main = AppServices::of(this).controllerKeys().mainScreenKey()->currentState();
  if (!main) return;
  // Filled inside the try block because asking the item for its address can throw. In that case no
  // history is opened.
  VaultItem address;
  try {
    address = item_.vaultItem();
  } catch (const std::exception&) {
    return;
  }
  main->onOpenItem(address, ItemOpenMode::history);
}

// ---- section actions ----

QWidget* ItemWidget::buildSectionActionButtons(const QString& blankLabel, int position, const QString& templateLabel,
                                               bool includePaste) {
  // Gathers the buttons in the order they are shown: blank, template, then paste if wanted. The
  // position goes into the first two object names, so several rows on one page can be told apart.
  std::vector<QWidget*> buttons;
  auto* blank = styledButton(itemPageSectionButtonLabel(blankLabel), outlinedBtnStyle(),
                             QStringLiteral("itemAddBlankSection_%1").arg(position));
  // The position is captured by value, as the click comes long after this method has returned.
  connect(blank, &QPushButton::clicked, this, [this, position] { addGenericBlockAt(position); });
  buttons.push_back(blank);
  auto* templ = styledButton(itemPageSectionButtonLabel(templateLabel), outlinedBtnStyle(),
                             QStringLiteral("itemAddTemplateSection_%1").arg(position));
  connect(templ, &QPushButton::clicked, this, [this, position] { addTemplateBlockAt(position); });
  buttons.push_back(templ);
  // The clipboard is looked at when the row is built, so a later copy shows the button only after
  // the next build. The paste takes no position because pasted blocks go to the end of the item.
  if (includePaste && AppServices::of(this).controller().hasCopiedFieldsBlockOrItem()) {
    auto* paste = styledButton(appTextsOrEnglish(this).itemPagePasteFromClipboard(), outlinedBtnStyle(),
                               QStringLiteral("itemPasteSection"));
    connect(paste, &QPushButton::clicked, this, [this] { pasteCopiedDataToItem(); });
    buttons.push_back(paste);
  }
  auto* wrap = new CentredButtonWrap(std::move(buttons), 6, 8, kSectionButtonsMaxWidth);
  wrap->setObjectName(QStringLiteral("itemSectionActions"));
  return wrap;
}

// Inserts a blank block before the one now at this position. Unlike a template block, it can be
// added when the item's vault is not open.
void ItemWidget::addGenericBlockAt(int position) {
  AppServices& services = AppServices::of(this);
  std::optional<std::string> login;
  // Without an open vault the login stays empty and the block is created with no default login.
  if (Vault* vault = item_.vault(services.controller().openVaults())) login = vault->defaultLogin();
  auto block = createFieldBlockOfType("generic", login, *services.settings().settings());
  if (!block) return;
  // The position is clamped before the cast, since -1 turned into an unsigned size would be a huge
  // index. So -1 inserts at 0 and 2 inserts at 2.
  showInsertedBlock(item_.insertFieldsBlock(std::move(*block), std::size_t(std::max(position, 0))));
}

// The common end of each insertion. The rebuild comes before the scroll so that the new block's
// section exists to be scrolled to; without an id only the scroll is skipped.
void ItemWidget::showInsertedBlock(std::optional<std::int64_t> blockId) {
  rebuild();
  setDirty();
  if (blockId) scrollToSection(sectionKeyForBlock(*blockId));
}

QCoro::Task<> ItemWidget::addTemplateBlockAt(int position) {
  QPointer<ItemWidget> guard(this);
  const ItemAnswerHold hold(this);
  AppServices& services = AppServices::of(this);
  // Tested before the picker opens, so the user is not asked for a type that could not be used.
  if (!item_.vault(services.controller().openVaults())) co_return;
  const auto settings = services.settings().settings();
  const auto type = co_await showFieldBlockTypePicker(this, listItemTypes(*settings));
  if (!guard || !type) co_return;
  // The vault is looked up again rather than kept from before the wait: it may have been closed
  // while the picker was open, and an old pointer would dangle.
  Vault* vault = item_.vault(services.controller().openVaults());
  if (!vault) co_return;
  auto block = createFieldBlockOfType(*type, vault->defaultLogin(), *services.settings().settings());
  if (!block) co_return;
  // The label of a template block is a tag too, even one the item has already.
  if (const auto label = FieldsBlockWrapper(*block).labelText(); label && !label->empty()) item_.appendTag(*label);
  // This has to follow the reading of the label, because the block is moved from here.
  showInsertedBlock(item_.insertFieldsBlock(std::move(*block), std::size_t(std::max(position, 0))));
}

void ItemWidget::pasteCopiedDataToItem() {
  auto pasted = pastedFieldsBlocks(AppServices::of(this).controller().copiedData());
  if (pasted.empty()) return;
  std::optional<std::int64_t> target;
  for (std::size_t i = 0; i < pasted.size(); ++i) {
    // The count is read anew for each block, so the pasted blocks keep their order. With 2 blocks
    // in the item and 3 pasted, they go in at 2, 3 and 4.
    const std::optional<std::int64_t> id = item_.insertFieldsBlock(std::move(pasted[i]), item_.fieldsBlockCount());
    // The page scrolls to the first pasted block, not the last, so the user sees where the pasted
    // part begins.
    if (i == 0) target = id;
  }
  // Called once after the loop, so the page is rebuilt once however many blocks were pasted.
  showInsertedBlock(target);
}

}  // namespace ostrel
