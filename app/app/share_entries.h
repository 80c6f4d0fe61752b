#pragma once

// Sharing for subjects that the sharing subject itself reaches (the session
// screen shares its code): here in the composition root so that they reach
// the share sheet without sharing reaching back.

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace ostrel {

// Offers `text` through the program's share sheet, anchored at `anchor`.
// Completes when the user is done; throws ostrel::Error when the sheet could
// not be shown.
QCoro::Task<> shareTextFrom(QWidget* anchor, QString text);

}  // namespace ostrel
