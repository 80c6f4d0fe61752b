#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/controllers/global_key.h"
#include "core/settings/preferences.h"
#include "core/vault/vault_list.h"

namespace ostrel {

// The sections of the shell, in the order the shell builds them and the
// navigation lists them.
enum class AppSection { items, vaults, syncWifi, syncInternet, backups, settings };

// What the mounted shell lends the controller: its drawer.
class ShellScaffoldState {
 public:
  virtual ~ShellScaffoldState() = default;
  virtual void openDrawer() = 0;
  virtual void closeDrawer() = 0;
};

// The navigation state of the shell: the section shown, the drawer, the
// side panel's minimized flag (kept between runs), whether a shell is
// mounted, and the mounted shell's way to focus an open vault. Screens
// switch sections through it; the shell and its navigation rebuild on
// `changed`.
class AppShellController : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kSidePanelMinimizedKey = "app_shell_side_panel_minimized";

  AppShellController(Preferences preferences, const OpenVaultList& openVaults, QObject* parent = nullptr);

  const std::shared_ptr<GlobalKey<ShellScaffoldState>>& scaffoldKey() const { return scaffoldKey_; }
  AppSection section() const { return section_; }
  // Written by the shell only, as its drawer opens and closes.
  bool drawerOpen() const { return drawerOpen_; }
  void setDrawerOpen(bool open) { drawerOpen_ = open; }
  bool sidePanelMinimized() const { return sidePanelMinimized_; }
  bool shellActive() const { return shellActive_; }
  void setShellActive(bool active) { shellActive_ = active; }
  void setOnFocusOpenVault(std::function<void(std::int64_t)> focus) { onFocusOpenVault_ = std::move(focus); }
  bool hasFocusOpenVault() const { return static_cast<bool>(onFocusOpenVault_); }

  // A vault is open: the items section can be shown.
  bool itemsEnabled() const;

  // Shows the section (the vault list instead of the items while no vault is
  // open); notifies even when nothing changed.
  void show(AppSection section);
  // Shows the items, then, once the next frame has built the main screen,
  // asks the mounted shell to focus the vault.
  void showItemsFocusing(std::int64_t vaultIdHash);
  // The open vaults changed: leaves the items when the last one closed.
  void onOpenVaultsChanged();
  // Opens the mounted shell's drawer; nothing without one.
  void openDrawer();
  // Flips the side panel, tells the listeners at once, then stores the flag;
  // a store that fails keeps the new value for this run.
  void toggleSidePanel();
  // Reads the stored flag (missing: expanded) without notifying.
  void loadSidePanelMinimized();

 signals:
  void changed();

 private:
  Preferences preferences_;
  const OpenVaultList& openVaults_;
  std::shared_ptr<GlobalKey<ShellScaffoldState>> scaffoldKey_ = std::make_shared<GlobalKey<ShellScaffoldState>>();
  AppSection section_ = AppSection::vaults;
  bool drawerOpen_ = false;
  bool sidePanelMinimized_ = false;
  bool shellActive_ = false;
  std::function<void(std::int64_t)> onFocusOpenVault_;
};

}  // namespace ostrel
