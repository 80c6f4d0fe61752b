/*
 * Shows the question whether to sync with a peer and lets the coordinator watch or end it from
 * outside. show waits on a modal layer, whose closing value is the answer: true for Accept, false
 * for Decline, none when close ends it. The guarded pointer dialog_ links show with isShowing and
 * close.
 */
#include "app/sync/sync_invite_dialog.h"

#include <QLabel>
#include <QPushButton>

#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {

bool RootSyncInviteDialogs::canShow() const {
  QWidget* root = root_ ? root_() : nullptr;
  return root != nullptr && OverlayHost::of(root) != nullptr;
}

QCoro::Task<std::optional<bool>> RootSyncInviteDialogs::show(QString displayName) {
  // Tested again although canShow asks the same, as the root widget or its overlay may have gone
  // in between. None means that nobody was asked.
  QWidget* root = root_ ? root_() : nullptr;
  if (root == nullptr || OverlayHost::of(root) == nullptr) co_return std::nullopt;
  const AppLocalizations& texts = appTextsOrEnglish(root);
  // The name comes from a peer: shown as plain text.
  auto* title = OstrelDialogStyle::titleLabel(texts.deviceWantsToSync(displayName), root);
  title->setTextFormat(Qt::PlainText);
  title->setAlignment(Qt::AlignHCenter);
  OstrelAlertDialog::Params params;
  params.title = title;
  params.content = new QWidget();
  params.content->setFixedHeight(0);
  params.contentPadding = QMargins(20, 8, 20, 0);
  auto* decline = styledButton(texts.decline(), ostrelSoftFilledButtonStyle(), "syncInviteDecline");
  auto* accept = styledButton(texts.accept(), ostrelPrimaryButtonStyle(), "syncInviteAccept");
  params.actions = {OstrelDialogStyle::actionRow(accept, decline)};
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName("syncInviteDialog");
  QObject::connect(decline, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(false); });
  QObject::connect(accept, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(true); });
  // Set before the wait, so that isShowing and close can find the layer while show is suspended.
  dialog_ = dialog;
  ModalLayer::Options options = dialog->modalOptions(false);
  options.escapeDismisses = false;
  const auto result = co_await ModalLayer::show(root, dialog, options);
  co_return resultAs<bool>(result);
}

bool RootSyncInviteDialogs::isShowing() const {
  // dialog_ becomes null when the dialog is destroyed. A layer already closing no longer counts as
  // showing.
  ModalLayer* layer = dialog_ ? ModalLayer::of(dialog_) : nullptr;
  return layer != nullptr && !layer->isClosing();
}

void RootSyncInviteDialogs::close() {
  if (ModalLayer* layer = dialog_ ? ModalLayer::of(dialog_) : nullptr) layer->close(std::nullopt);
}

}  // namespace ostrel
