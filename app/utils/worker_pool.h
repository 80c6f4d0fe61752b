#pragma once

// The App's own workers. Every job of the App runs on them, never on Qt's
// global pool: the raster engine splits a large fill into tasks on the global
// pool and the UI thread waits for those, so a job that held one of its
// threads (a key-store call, a storage request, a key derivation) would
// freeze painting for as long as it ran.

#include <QThreadPool>

namespace ostrel {

QThreadPool& appWorkers();

}  // namespace ostrel
