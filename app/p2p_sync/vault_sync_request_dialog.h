#pragma once

// The asked device's question before a vault sync: who asks, which vault,
// Approve or Reject. English only; a tap outside does not close it. It
// closes by itself (as a rejection) when the exchange says the peer withdrew
// the request.

#include <QCoro/QCoroTask>

class QWidget;

namespace ostrel {

class P2pVaultExchange;
struct VaultSyncRequestQuestion;

QCoro::Task<bool> showVaultSyncRequestDialog(QWidget* context, VaultSyncRequestQuestion question,
                                             P2pVaultExchange* exchange);

}  // namespace ostrel
