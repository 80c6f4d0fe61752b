/*
 * Renames a tag or removes it everywhere, either from a popup menu or when another widget calls
 * the action directly. A menu choice passes through handleTagOverflowAction to one of two
 * coroutines, which ask in a dialog, let the controller change the vaults, then notify the main
 * screen and show a toast. The waiting is over before the controller is called. QPointers taken
 * before the dialog tell afterwards whether the services and a widget for the toast are still
 * there. An Error from the controller ends in an error toast and a page refresh.
 */
#include "app/tags/tag_overflow_menu.h"

#include <QAction>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/shown_counts.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/error_toast.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/navigation/pending_result.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_overflow_menu.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/overflow_menu_popup.h"
#include "core/log.h"
#include "core/vault/vault.h"

namespace ostrel {
namespace {

// The rename dialog: the trimmed new name, or none when cancelled.
QCoro::Task<std::optional<QString>> askNewTagName(QWidget* context, QString tag) {
  // Tested before any widget is made, because the dialog and its field have no owner until they
  // are shown.
  if (OverlayHost::of(context) == nullptr) co_return std::nullopt;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  auto* field = new OstrelTextField(OstrelInputDecoration{.labelText = texts.tagRenameNewName()});
  field->setObjectName("renameTagField");
  field->edit()->setText(tag);
  auto* save = styledButton(texts.settingsSave(), ostrelPrimaryButtonStyle(), "renameTagSave");
  auto* cancel = styledButton(texts.cancel(), ostrelSoftFilledButtonStyle(), "renameTagCancel");
  OstrelAlertDialog::Params params;
  params.titleText = texts.tagMenuRename();
  params.content = field;
  params.actions = {OstrelDialogStyle::actionRow(save, cancel)};
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName("renameTagDialog");
  // The save button and Return share this. An empty name is not held back here: it closes the
  // dialog too, and renameTagAction then drops it.
  const auto submit = [dialog, field] { ModalLayer::of(dialog)->close(field->text().trimmed()); };
  QObject::connect(save, &QPushButton::clicked, dialog, submit);
  QObject::connect(field->edit(), &QLineEdit::returnPressed, dialog, submit);
  QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(std::nullopt); });
  // The zero timer puts this off until control is back in the event loop, after show() below has
  // been called. With the field as context object, the call is dropped if the field dies first.
  // Selecting all lets typing replace the old name.
  QTimer::singleShot(0, field->edit(), [edit = field->edit()] {
    edit->setFocus();
    edit->selectAll();
  });
  const std::optional<QVariant> result = co_await ModalLayer::show(context, dialog, dialog->modalOptions());
  co_return resultAs<QString>(result);
}

// Without a main screen there is nothing to refresh, and the call does nothing.
void refreshAfterFailure(AppServices& services) {
  if (MainScreenState* main = services.controllerKeys().mainScreenKey()->currentState()) main->refreshPage(true);
}

}  // namespace

QString itemCountText(const AppLocalizations& texts, qsizetype count) {
  return shownCount(texts, count, counts::menuItems);
}

QList<QAction*> buildTagOverflowMenuItems(const QWidget* context, QObject* parent) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  QList<QAction*> entries;
  // The enum value travels as the action's number and showTagOverflowMenuAt casts it back, so a
  // new entry needs its own TagOverflowAction and a case in handleTagOverflowAction.
  entries << ostrelOverflowMenuItem(static_cast<int>(TagOverflowAction::rename), "drive_file_rename_outline",
                                    texts.tagMenuRename(), ostrelOverflowMenuItemColor(context), parent);
  QAction* remove =
      ostrelOverflowMenuItem(static_cast<int>(TagOverflowAction::removeFromAllItems), "label_off",
                             texts.tagMenuRemoveFromAllItems(), ostrelOverflowMenuDangerColor(context), parent);
  remove->setProperty(kDestructiveEntryProperty, true);
  entries << remove;
  return entries;
}

QCoro::Task<> showTagOverflowMenuAt(QWidget* context, QPoint globalPos, QString tag) {
  if (context == nullptr) co_return;
  const std::optional<RowMenuChoice> chosen = co_await chooseFromRowMenu(
      context, globalPos, buildTagOverflowMenuItems(context, nullptr), QStringLiteral("tagOverflowMenu"));
  // Goes on with the context that came with the choice, as the widget passed in may not have
  // outlived the menu. Both actions return at once on a null context.
  if (chosen) co_await handleTagOverflowAction(chosen->context, static_cast<TagOverflowAction>(chosen->action), tag);
}

QCoro::Task<> handleTagOverflowAction(QWidget* context, TagOverflowAction action, QString tag) {
  switch (action) {
    case TagOverflowAction::rename:
      co_await renameTagAction(context, tag);
      break;
    case TagOverflowAction::removeFromAllItems:
      co_await removeTagFromAllItemsAction(context, tag);
      break;
  }
}

QCoro::Task<> renameTagAction(QWidget* context, QString tag) {
  if (context == nullptr) co_return;
  // The pane is the first choice for showing toasts and its window the second; the services are
  // tracked separately, since without them the rename cannot be made at all.
  QPointer<QWidget> self(context);
  QPointer<QWidget> window(context->window());
  QPointer<AppServices> live(&AppServices::of(context));
  const std::optional<QString> newName = co_await askNewTagName(context, tag);
  // A merge may rebuild the pane that asked while the dialog is open: the tag
  // is named, not held, so the answer still counts; toasts go to its window.
  if (!live || !newName || newName->isEmpty()) co_return;
  AppServices& services = *live;
  // Null when both the pane and its window have gone. The rename is still made then, and only the
  // toasts are left out.
  context = self ? self.data() : window.data();
  int changed = 0;
  try {
    changed = services.controller().renameTag(tag.toStdString(), newName->toStdString());
  } catch (const Error& e) {
    // The items saved before the failing one keep the new name: show them,
    // and say that the rest were not renamed.
    log::warn("tags", std::string("renaming a tag stopped: ") + e.what());
    if (context != nullptr) showErrorToast(context, e);
    refreshAfterFailure(services);
    co_return;
  }
  // -1 stands for a blank name, which the dialog never gives.
  if (changed <= 0) co_return;
  ControllerKeys& keys = services.controllerKeys();
  if (MainScreenState* main = keys.mainScreenKey()->currentState()) {
    main->notifyItemsListChanged(Vault::computeIdHash(newName->toStdString()), VaultItem::kTagVault);
  }
  // The notification above and the focus both go by the new name, under which the renamed tag is
  // now found.
  keys.focusTagInItemsTree(*newName);
  if (context == nullptr) co_return;
  // Looked up after the wait from the widget that is left, not kept from before the dialog.
  const AppLocalizations& texts = appTextsOrEnglish(context);
  showSuccessSnackBar(context, texts.tagRenamedIn(itemCountText(texts, changed)));
}

QCoro::Task<> removeTagFromAllItemsAction(QWidget* context, QString tag) {
  if (context == nullptr) co_return;
  QPointer<QWidget> self(context);
  QPointer<QWidget> window(context->window());
  QPointer<AppServices> live(&AppServices::of(context));
  const AppLocalizations& texts = appTextsOrEnglish(context);
  // Three answers are possible: true, false from the cancel button, and none when the dialog
  // closes without an answer or cannot be shown. Just true goes on.
  const std::optional<bool> confirmed =
      co_await showRemovalConfirmationDlg(context, texts.no(), QString(), texts.removeTagQuestion(tag), texts.yes());
  // As for a rename: the answer outlives a pane rebuilt meanwhile.
  if (!live || confirmed != true) co_return;
  AppServices& services = *live;
  context = self ? self.data() : window.data();
  int changed = 0;
  try {
    changed = services.controller().removeTagFromAllItems(tag.toStdString());
  } catch (const Error& e) {
    // The removal may have stopped partway, so the page is refreshed here as well, to show the
    // items as they now are.
    log::warn("tags", std::string("removing a tag stopped: ") + e.what());
    if (context != nullptr) showErrorToast(context, e);
    refreshAfterFailure(services);
    co_return;
  }
  // With no item changed, neither the list nor the user needs telling.
  if (changed <= 0) co_return;
  if (MainScreenState* main = services.controllerKeys().mainScreenKey()->currentState()) {
    // Unlike a rename, a removal leaves no tag to name or to focus, so no particular list is
    // given.
    main->notifyItemsListChanged(0, VaultItem::kNoVault);
  }
  if (context != nullptr)
    showSuccessSnackBar(context, appTextsOrEnglish(context).tagRemovedFrom(itemCountText(texts, changed)));
}

}  // namespace ostrel
