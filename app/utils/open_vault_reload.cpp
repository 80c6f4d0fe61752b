/*
 * Reads an open vault's document again on a worker and puts it in place of the loaded one. The
 * list must outlive the whole task, which uses it again after waiting.
 */
#include "app/utils/open_vault_reload.h"

#include <exception>
#include <memory>

#include "app/utils/worker_task.h"
#include "core/crypto/secure_bytes.h"
#include "core/vault/vault.h"
#include "core/vault/vault_list.h"

namespace ostrel {

QCoro::Task<> reloadOpenVaultOnWorker(OpenVaultList* open, std::string vaultId) {
  Vault* vault = open->byId(vaultId);
  if (vault == nullptr) co_return;
  vault->finishSave();
  // The worker reads with its own copy of the key, so it does not depend on the vault staying
  // open.
  auto key = std::make_shared<SecureBytes>(vault->masterKey().clone());
  auto read = [folder = vault->path(), key] {
    return std::make_shared<Vault::ReadDocument>(Vault::readDocument(folder, *key));
  };
  std::shared_ptr<Vault::ReadDocument> document;
  std::exception_ptr failure;
  try {
    QCoro::Task<std::shared_ptr<Vault::ReadDocument>> readTask = runOnWorker(std::move(read));
    document = co_await std::move(readTask);
    // Looked up again because the vault may have been closed or replaced during the wait; only the
    // same object is reloaded.
    if (Vault* still = open->byId(vaultId); still == vault) open->reloadVault(*still, *document);
  } catch (...) {
    // C++ allows no co_await inside a handler, so the exception is kept and rethrown after the
    // document is dropped.
    failure = std::current_exception();
  }
  if (document) {
    // The replaced document (or the unused read one) is freed and wiped there too.
    auto drop = [held = std::move(document)]() mutable { held.reset(); };
    QCoro::Task<> dropTask = runOnWorker(std::move(drop));
    co_await std::move(dropTask);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace ostrel
