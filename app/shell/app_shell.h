#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <map>
#include <set>

#include "app/app/app_services.h"
#include "app/controllers/app_shell_controller.h"
#include "app/shell/app_drawer.h"

class QStackedWidget;
class QVariantAnimation;

namespace ostrel {

// The frame of the running program once an application password exists: one
// section at a time, each built on its first visit and kept alive (hidden)
// afterwards, with a permanent side panel at 904 px and wider, else a
// slide-in drawer. Once the app is first unlocked it runs the start-up work:
// the reopen of the last session's vaults, the ready notice to incoming sync,
// and the first section.
class AppShell : public QWidget, public ShellScaffoldState {
  Q_OBJECT
 public:
  explicit AppShell(AppServices& services, QWidget* parent = nullptr);
  ~AppShell() override;

  void openDrawer() override;
  void closeDrawer() override;

  bool usesSidePanel() const;
  // The section's screen once built, else none.
  QWidget* sectionScreen(AppSection section) const;
  QWidget* currentScreen() const;
  AppDrawer* sidePanel() const { return sidePanel_; }
  // The drawer while open, else none.
  AppDrawer* drawer() const { return drawer_.data(); }
  QWidget* sidePanelBox() const { return sidePanelBox_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* buildSection(AppSection section);
  void rebuild();
  void onDrawerChanged(bool open);
  QCoro::Task<> startupWhenUnlocked();
  QCoro::Task<> runStartup();
  // Says once per opening of a vault that it opened read-only.
  void tellReadOnlyVaults();

  QPointer<AppServices> services_;
  AppShellController& controller_;
  std::set<AppSection> builtSections_{AppSection::vaults};
  std::map<AppSection, QWidget*> screens_;
  QStackedWidget* stack_;
  QWidget* sidePanelBox_;
  AppDrawer* sidePanel_;
  QVariantAnimation* panelWidth_;
  QPointer<QWidget> drawerOverlay_;
  QPointer<AppDrawer> drawer_;
  ListenerList::Id openVaultsListener_ = 0;
  std::set<std::int64_t> toldReadOnly_;
};

}  // namespace ostrel
