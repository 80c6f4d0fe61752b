#pragma once

// Reading an open vault's file again after something replaced it (a merge, a
// restored backup): decrypting, parsing and indexing a large vault, and
// freeing the document it replaces, take long enough to stall painting, so
// those run on a worker and only the adoption runs on the UI thread. The
// caller keeps the vault busy until this ends, so nothing saves over the file
// being read. A vault closed meanwhile is left alone; one opened since read
// the file itself.

#include <QCoro/QCoroTask>
#include <string>

namespace ostrel {

class OpenVaultList;

// The list is the application's, which outlives every job. Throws what the
// read or the adoption throws, once the documents are freed.
QCoro::Task<> reloadOpenVaultOnWorker(OpenVaultList* open, std::string vaultId);

}  // namespace ostrel
