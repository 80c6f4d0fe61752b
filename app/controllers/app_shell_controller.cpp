/*
 * Keeps the shell's navigation state and emits changed after a switch of section or side panel,
 * once the new value can be read. The items section depends on the open vaults: show replaces it
 * while there are none, and onOpenVaultsChanged leaves it when the list empties. Standard
 * exceptions from the preferences are logged here and go no further.
 */
#include "app/controllers/app_shell_controller.h"

#include <QPointer>
#include <QTimer>

#include "core/log.h"

namespace ostrel {

AppShellController::AppShellController(Preferences preferences, const OpenVaultList& openVaults, QObject* parent)
    : QObject(parent), preferences_(std::move(preferences)), openVaults_(openVaults) {}

bool AppShellController::itemsEnabled() const { return openVaults_.isNotEmpty(); }

void AppShellController::show(AppSection section) {
  if (section == AppSection::items && !itemsEnabled()) section = AppSection::vaults;
  section_ = section;
  emit changed();
}

void AppShellController::showItemsFocusing(std::int64_t vaultIdHash) {
  show(AppSection::items);
  // The callback is read when the frame is done: the main screen that
  // installs it may only be built by then.
  QTimer::singleShot(0, this, [this, vaultIdHash] {
    // Empty until a screen installs it. With the controller as the timer's context, the call is
    // dropped if the controller dies first.
    if (onFocusOpenVault_) onFocusOpenVault_(vaultIdHash);
  });
}

void AppShellController::onOpenVaultsChanged() {
  // Sets the field directly instead of calling show, so one change of the list emits changed once.
  if (openVaults_.isEmpty() && section_ == AppSection::items) section_ = AppSection::vaults;
  emit changed();
}

void AppShellController::openDrawer() {
  if (ShellScaffoldState* scaffold = scaffoldKey_->currentState()) scaffold->openDrawer();
}

void AppShellController::toggleSidePanel() {
  sidePanelMinimized_ = !sidePanelMinimized_;
  emit changed();
  try {
    preferences_.setBool(kSidePanelMinimizedKey, sidePanelMinimized_);
  } catch (const std::exception& e) {
    log::warn("shell", std::string("cannot store the side panel's state: ") + e.what());
  }
}

void AppShellController::loadSidePanelMinimized() {
  try {
    sidePanelMinimized_ = preferences_.getBool(kSidePanelMinimizedKey).value_or(false);
  } catch (const std::exception& e) {
    log::warn("shell", std::string("cannot read the side panel's state: ") + e.what());
    sidePanelMinimized_ = false;
  }
}

}  // namespace ostrel

#include "moc_app_shell_controller.cpp"
