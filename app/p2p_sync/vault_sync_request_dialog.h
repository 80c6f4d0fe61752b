#pragma once

// The asked device's question before a vault sync: who asks, which vault,
// Approve or Reject. English only, unless the question asks for the window's
// language (the Wi-Fi exchange's); a tap outside does not close it. It
// closes by itself (as a rejection) when the exchange says the peer withdrew
// the request.

#include <QCoro/QCoroTask>
#include <functional>

class QObject;
class QWidget;

namespace ostrel {

class P2pVaultExchange;
struct VaultSyncRequestQuestion;

QCoro::Task<bool> showVaultSyncRequestDialog(QWidget* context, VaultSyncRequestQuestion question,
                                             P2pVaultExchange* exchange);

// The same question for another kind of exchange: `watchWithdrawal` gets the
// open dialog (as the context of its connections) and the call that closes
// it as a rejection, for when the asking peer withdraws.
using VaultSyncRequestWithdrawal = std::function<void(QObject* dialog, std::function<void()> close)>;
QCoro::Task<bool> showVaultSyncRequestDialog(QWidget* context, VaultSyncRequestQuestion question,
                                             VaultSyncRequestWithdrawal watchWithdrawal);

}  // namespace ostrel
