#include "app/ui/widgets/overflow_menu_popup.h"

#include <QAction>
#include <QCoro/QCoroSignal>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>

#include "app/app/app_services.h"
#include "app/ui/widgets/ostrel_overflow_menu.h"

namespace ostrel {
namespace {

// Tells the waiting flow that the menu is gone. A click hides the menu
// before its action fires, so the end is reported one turn later.
class MenuClosedSignal : public QObject {
  Q_OBJECT
 signals:
  void closed();
};

QWidget* overflowActionContext(QWidget* rowContext) {
  if (AppServices* services = AppServices::find(rowContext)) {
    if (auto* main = qobject_cast<QWidget*>(services->controllerKeys().mainScreenKey()->currentOwner())) return main;
  }
  return rowContext;
}

}  // namespace

QCoro::Task<std::optional<QVariant>> popUpOverflowMenu(QWidget* context, QPoint globalPos, QList<QAction*> entries,
                                                       QString objectName) {
  if (context == nullptr || context->window() == nullptr) co_return std::nullopt;
  auto* menu = new QMenu(context->window());
  menu->setObjectName(objectName);
  applyOstrelOverflowMenuStyle(menu);
  const QMargins shadow = ostrelOverflowMenuShadowMargins(menu);
  menu->setMinimumWidth(OstrelHoverOverflowMenu::kMinMenuWidth + shadow.left() + shadow.right());
  for (QAction* entry : entries) {
    entry->setParent(menu);
    menu->addAction(entry);
  }
  markDestructiveOverflowEntries(menu);

  auto chosen = std::make_shared<std::optional<QVariant>>();
  // Deleted later, never inside its own emission.
  auto* signal = new MenuClosedSignal();
  // Reported once: the waiting flow ends at the first report.
  const auto reportClosed = [signal, reported = std::make_shared<bool>(false)] {
    if (*reported) return;
    *reported = true;
    QTimer::singleShot(0, signal, [signal] { emit signal->closed(); });
  };
  QObject::connect(menu, &QMenu::triggered, signal, [chosen](QAction* action) { *chosen = action->data(); });
  QObject::connect(menu, &QMenu::aboutToHide, signal, [reportClosed, menu] {
    reportClosed();
    menu->deleteLater();
  });
  // A window closed under the menu takes it along.
  QObject::connect(menu, &QObject::destroyed, signal, reportClosed);
  // At the pointer, or where the window leaves room: a menu never passes its edges.
  menu->popup(ostrelOverflowMenuPosition(menu, globalPos, context->window(), globalPos.y()));
  co_await qCoro(signal, &MenuClosedSignal::closed);
  signal->deleteLater();
  co_return *chosen;
}

QCoro::Task<std::optional<RowMenuChoice>> chooseFromRowMenu(QWidget* row, QPoint globalPos, QList<QAction*> entries,
                                                            QString objectName) {
  if (row == nullptr) {
    qDeleteAll(entries);
    co_return std::nullopt;
  }
  QPointer<QWidget> guard(row);
  const std::optional<QVariant> chosen = co_await popUpOverflowMenu(row, globalPos, std::move(entries), objectName);
  if (!chosen) co_return std::nullopt;
  QWidget* target = overflowActionContext(guard.data());
  if (target == nullptr) co_return std::nullopt;
  co_return RowMenuChoice{.action = chosen->toInt(), .context = target};
}

}  // namespace ostrel

#include "overflow_menu_popup.moc"
