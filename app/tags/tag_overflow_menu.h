#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QPoint>
#include <QString>

class QAction;
class QObject;
class QWidget;

namespace ostrel {

class AppLocalizations;

enum class TagOverflowAction { rename, removeFromAllItems };

QList<QAction*> buildTagOverflowMenuItems(const QWidget* context, QObject* parent);

// Tags are matched exactly, case included; a tag row passes its text.
QCoro::Task<> showTagOverflowMenuAt(QWidget* context, QPoint globalPos, QString tag);
QCoro::Task<> handleTagOverflowAction(QWidget* context, TagOverflowAction action, QString tag);

// Asks for a new name and renames the tag in every open vault.
QCoro::Task<> renameTagAction(QWidget* context, QString tag);
// Asks, then removes the tag from every item of the open vaults.
QCoro::Task<> removeTagFromAllItemsAction(QWidget* context, QString tag);

// "1 item", else "<count> items".
QString itemCountText(const AppLocalizations& texts, qsizetype count);

}  // namespace ostrel
