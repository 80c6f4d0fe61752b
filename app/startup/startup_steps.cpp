#include "app/startup/startup_steps.h"

#include "core/crypto/encryption.h"

namespace ostrel {

void initBackupLocationPrefs(AppServices&) {}

void startSyncServices(AppServices&) {}

void requestNotificationPermission(AppServices&) {}

void onAppResumedForSync(AppServices&) {}

void startExtensionServices(AppServices&) {}

void initShareImport(AppServices&) {}

void scheduleShareImportFlush(AppServices&) {}

void wipeStagingFolder() { wipePrivateStagingDirectory(); }

}  // namespace ostrel
