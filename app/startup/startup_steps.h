#pragma once

// The start-up steps of other subsystems, called by bootstrap and the root
// widget at their places in the sequence.

namespace ostrel {

class AppServices;

// The backup locations can be read without waiting afterwards.
void initBackupLocationPrefs(AppServices& services);

// The incoming-sync coordinator's notifications with their tap handler, the
// callback through which an accepted request opens the session screen on the
// root navigator (nothing while there is none), the signalling connection
// manager, and the connections of the servers marked to connect at start.
void startSyncServices(AppServices& services);
// Asks once for permission to post notifications; runs on by itself and
// never stops the start-up.
void requestNotificationPermission(AppServices& services);
// The application came to the front: a queued incoming sync request may be
// shown now.
void onAppResumedForSync(AppServices& services);

// The browser bridge: its public-suffix list, its pairing dialog on the root
// navigator, then its server, started without waiting; a failure to start is
// logged and ignored.
void startExtensionServices(AppServices& services);

// The share import: follows the app lock, answers the host's share-import
// channel and asks the host once for a share file that started the program.
void initShareImport(AppServices& services);
// Once the splash has ended: opens a share file that is waiting, unless the
// app is locked.
void scheduleShareImportFlush(AppServices& services);

// Removes what the last run left in the private staging folder; errors are
// logged and ignored.
void wipeStagingFolder();

}  // namespace ostrel
