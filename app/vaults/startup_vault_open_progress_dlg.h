#pragma once

// The progress dialog of the start-up reopen: one row per vault with its
// state, and a Cancel that skips the vaults not opened yet. It cannot be
// dismissed any other way.

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

class QWidget;

namespace ostrel {

class ModalLayer;

enum class StartupVaultOpenStatus { pending, opening, opened, skipped };

struct StartupVaultOpenItem {
  QString name;
  StartupVaultOpenStatus status = StartupVaultOpenStatus::pending;
  bool operator==(const StartupVaultOpenItem&) const = default;
};

class StartupVaultOpenProgressController : public QObject {
  Q_OBJECT
 public:
  const QList<StartupVaultOpenItem>& items() const { return items_; }
  bool isCancelled() const { return cancelled_; }
  bool isDismissed() const { return dismissed_; }
  bool isDisposed() const { return disposed_; }

  // One pending item per name, in order.
  void setVaults(const QStringList& names);
  void markOpening(int index) { setStatus(index, StartupVaultOpenStatus::opening); }
  void markOpened(int index) { setStatus(index, StartupVaultOpenStatus::opened); }
  void markSkipped(int index) { setStatus(index, StartupVaultOpenStatus::skipped); }
  // Every pending or opening item becomes skipped.
  void markRemainingSkipped();
  // Lets the dialog draw its current state, then waits `dwell` more.
  QCoro::Task<> yieldToUi(std::chrono::milliseconds dwell = std::chrono::milliseconds(0));
  // The dialog's Cancel: the rest is skipped and the dialog closes.
  void cancel();
  // Closes the dialog (once it is up; at once when it is).
  void dismiss();
  // After the dialog has gone: status changes and yields do nothing.
  void dispose();

  void bindLayer(ModalLayer* layer);

 signals:
  void itemsChanged();

 private:
  void setStatus(int index, StartupVaultOpenStatus status);

  QList<StartupVaultOpenItem> items_;
  bool cancelled_ = false;
  bool dismissed_ = false;
  bool disposed_ = false;
  QPointer<ModalLayer> layer_;
};

// Shows the dialog with every vault pending, without waiting for it; none
// when the context has no window. The controller is disposed once the dialog
// has closed.
std::shared_ptr<StartupVaultOpenProgressController> showStartupVaultOpenProgressDlg(QWidget* context,
                                                                                    QStringList names);

}  // namespace ostrel
