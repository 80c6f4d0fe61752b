#pragma once

// The screen that helps a user without any vault to a first one: import an
// export file or vault folders, or create a demo vault. It closes itself as
// soon as one of those flows has added a vault.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include "core/import_export/demo_vaults.h"

namespace ostrel {

class GetStartedWizard : public QWidget {
  Q_OBJECT
 public:
  enum class Step { choice, file, demo };

  explicit GetStartedWizard(QWidget* parent = nullptr);
  Step step() const { return step_; }
  void go(Step step);
  void back();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  QWidget* body();
  void close();
  // Runs an outside flow; true when the wizard has gone or closed because the
  // flow added a vault.
  QCoro::Task<bool> afterExternal(int flow);
  QCoro::Task<> createDemo(DemoVaultKind kind);

  Step step_ = Step::choice;
  QPointer<QWidget> scaffold_;
};

// Pushes the wizard on the navigator of the context; completes when it is popped.
QCoro::Task<> openGetStartedWizard(QWidget* context);
// Opens the wizard once per process when no vault folder exists.
QCoro::Task<> maybeOpenGetStartedWizard(QWidget* context);

}  // namespace ostrel
