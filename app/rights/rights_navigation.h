#pragma once

// How every rights screen is opened: each operation checks what its screen
// needs, extends the caller's breadcrumb trail by the screen's title, pushes
// the screen on the navigator nearest to the caller and completes when the
// screen is closed again. After every wait an operation whose caller has
// gone stops silently.

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <optional>
#include <string>

#include "app/ui/generic/screen_nav_trail.h"

namespace ostrel {

class Vault;

// "Users" appended to the parent trail (or alone).
QCoro::Task<> openUsersListScreen(QWidget* context, std::optional<ScreenNavTrail> parentTrail = std::nullopt);
// "New user" without a user id, "Edit user" with one.
QCoro::Task<> openUserEditScreen(QWidget* context, ScreenNavTrail trail,
                                 std::optional<std::string> userId = std::nullopt);
// "<name>'s vault rights"; an empty name is looked up (the uid when no user has it).
QCoro::Task<> openUserVaultRightsScreen(QWidget* context, ScreenNavTrail trail, std::string userId, QString userName);

// The item access editor on the first open vault, or a toast when none is open.
QCoro::Task<> openItemRightsEditorForOpenVaults(QWidget* context,
                                                std::optional<ScreenNavTrail> parentTrail = std::nullopt);
// The item access editor on a vault; without users the "No users defined"
// dialog instead, which may lead to the users list.
QCoro::Task<> openItemRightsEditor(QWidget* context, Vault* vault,
                                   std::optional<std::string> initialUserId = std::nullopt,
                                   std::optional<ScreenNavTrail> parentTrail = std::nullopt);

// The vault's access screen, "Access — <vault name>".
QCoro::Task<> openVaultRightsScreen(QWidget* context, Vault* vault,
                                    std::optional<ScreenNavTrail> parentTrail = std::nullopt);
// The vault's sync history, "Sync history".
QCoro::Task<> openSyncHistoryScreen(QWidget* context, std::filesystem::path vaultPath, QString vaultName,
                                    ScreenNavTrail trail);

// The trail a parent trail gives with one title appended.
ScreenNavTrail rightsTrailFor(const std::optional<ScreenNavTrail>& parentTrail, const QString& title);

}  // namespace ostrel
