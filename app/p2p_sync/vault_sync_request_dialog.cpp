/*
 * Turns a peer's request to sync a vault into a modal question and the way it closes into one
 * bool. The overload taking an exchange only wraps that exchange's withdrawal signal in a callback
 * and passes it to the other overload, which builds the widgets and awaits the modal layer. Both
 * buttons and a withdrawal go through the same closing function, so the first of them decides.
 * Only an approval yields true; a missing overlay or a close without a value yields false.
 */
#include "app/p2p_sync/vault_sync_request_dialog.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/l10n/app_localizations.h"
#include "app/p2p_sync/p2p_info_row.h"
#include "app/p2p_sync/p2p_vault_exchange.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/navigation/pending_result.h"
#include "app/ui/widgets/breakable_text.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {

QCoro::Task<bool> showVaultSyncRequestDialog(QWidget* context, VaultSyncRequestQuestion question,
                                             P2pVaultExchange* exchange) {
  // Guarded, so that an exchange destroyed before the watcher runs is skipped instead of
  // dereferenced. The dialog can then still be answered by its buttons.
  QPointer<P2pVaultExchange> source(exchange);
  VaultSyncRequestWithdrawal watch = [source, id = question.requestId](QObject* dialog, std::function<void()> close) {
    // The dialog is the context of the connection, so Qt drops it together with the dialog and
    // close is not called for one that is gone.
    if (source)
      QObject::connect(source, &P2pVaultExchange::requestWithdrawn, dialog, [close, id](const QString& withdrawn) {
        // The signal names the withdrawn request; another request's id leaves this dialog open.
        if (withdrawn == id) close();
      });
  };
  return showVaultSyncRequestDialog(context, std::move(question), std::move(watch));
}

QCoro::Task<bool> showVaultSyncRequestDialog(QWidget* context, VaultSyncRequestQuestion question,
                                             VaultSyncRequestWithdrawal watchWithdrawal) {
  // Tested before any widget is made, since the content below has no parent until a dialog takes
  // it.
  if (OverlayHost::of(context) == nullptr) co_return false;
  // The title ink of the page the dialog covers: navy would not read on a dark one.
  const QColor primary = style::themedInk(context, QColor::fromRgba(style::kTitleInk));
  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  // English unless the exchange asks for the window's language.
  const AppLocalizations& texts =
      question.inWindowLanguage ? appTextsOrEnglish(context) : AppLocalizations::lookup(QStringLiteral("en"));
  // Breakable, or a peer's long unbroken name would widen the dialog.
  auto* who = OstrelDialogStyle::bodyLabel(texts.wifiSyncRequestWho(breakLongWords(question.peerName)), context);
  // The peer chooses this name. Plain text keeps QLabel from rendering markup found in it.
  who->setTextFormat(Qt::PlainText);
  who->setObjectName(QStringLiteral("vaultSyncRequestWho"));
  column->addWidget(who);
  const QString colon = texts.infoRowColon();
  column->addWidget(buildP2PInfoRow(texts.wifiSyncRequestVaultName(), question.vaultName, colon));
  column->addWidget(buildP2PInfoRow(texts.wifiSyncRequestVaultId(), question.vaultId, colon));
  if (!question.data.isEmpty()) column->addWidget(buildP2PInfoRow(texts.wifiSyncRequestData(), question.data, colon));
  // One column as wide as its longest label, so "Vault Name:" reads on one line.
  const QList<QLabel*> labels = content->findChildren<QLabel*>(QStringLiteral("p2pInfoLabel"));
  int labelColumn = 0;
  for (QLabel* label : labels)
    labelColumn = std::max(
        labelColumn, label->fontMetrics().horizontalAdvance(label->text()) + label->contentsMargins().right() + 1);
  // With text widths of 70 and 52 and a right margin of 8, the loops above and here give 79 and
  // 61, so labelColumn is 79. A label that is already wider keeps its width.
  for (QLabel* label : labels) label->setFixedWidth(std::max(label->width(), labelColumn));
  // The question stands apart from the rows above it.
  column->addSpacing(10);
  auto* ask = OstrelDialogStyle::bodyLabel(texts.wifiSyncRequestQuestion(), context);
  ask->setFont(style::font(14, 600));
  ask->setObjectName(QStringLiteral("vaultSyncRequestQuestion"));
  column->addWidget(ask);

  auto* reject = styledButton(texts.wifiSyncRequestReject(), ostrelSoftFilledButtonStyle(), "vaultSyncRequestReject");
  auto* approve = styledButton(texts.wifiSyncRequestApprove(), ostrelPrimaryButtonStyle(), "vaultSyncRequestApprove");
  OstrelAlertDialog::Params params;
  params.icon = OstrelDialogStyle::titleIcon("sync", style::withOpacity(primary, 0.12), primary);
  params.title = OstrelDialogStyle::titleLabel(texts.wifiSyncRequestTitle(), context);
  params.content = content;
  params.actions = {reject, approve};
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName("vaultSyncRequestDialog");
  // A second click, or a withdrawal that arrives while the layer is closing, is dropped here and
  // cannot replace the first answer.
  const auto answer = [dialog](bool approved) {
    if (ModalLayer* layer = ModalLayer::of(dialog); layer && !layer->isClosing()) layer->close(QVariant(approved));
  };
  QObject::connect(reject, &QPushButton::clicked, dialog, [answer] { answer(false); });
  QObject::connect(approve, &QPushButton::clicked, dialog, [answer] { answer(true); });
  // Connected before the dialog is shown, so a withdrawal is heard for as long as it is up. The
  // test matters because calling an empty std::function throws.
  if (watchWithdrawal) watchWithdrawal(dialog, [answer] { answer(false); });
  const auto result = co_await ModalLayer::show(context, dialog, dialog->modalOptions(false));
  const std::optional<bool> picked = resultAs<bool>(result);
  // An optional without a value does not equal true, so a close that carried no bool counts as a
  // rejection.
  co_return picked == true;
}

}  // namespace ostrel
