/*
 * Gives each test a fresh open vault named Private, with helpers that add items and read back what
 * reached the disk. Comparing the vault in memory with the decrypted file shows whether a change
 * was really saved.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/crypto/vault_format_crypto.h"
#include "core/utils/files.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "tests/core/vault/vault_test_support.h"
#include "tests/support/manual_clock.h"

namespace ostrel::testing {

// An open vault with a fixed device name and a clock that ticks on every read.
class VaultItemsTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    vault = makeVault("Private");
  }

  std::unique_ptr<Vault> makeVault(const std::string& name, const std::string& password = "pw") {
    auto v = std::make_unique<Vault>();
    v->setDeviceNameSource([] { return std::string("test-device"); });
    v->setClock(clock);
    v->create(dir() / "Vaults" / (name + ".ostrel"), password);
    return v;
  }

  // Returns the new item's id; value() throws if that id is not an integer. A null `in` means the
  // fixture's vault.
  std::int64_t add(json::object item, std::optional<std::int64_t> parent = std::nullopt, Vault* in = nullptr) {
    Vault& target = in ? *in : *vault;
    return jsonToInt64(target.addItem(std::move(item), parent).at("id")).value();
  }

  // The document as the vault file holds it.
  json::object savedDocument(const Vault* v = nullptr) const {
    const Vault& from = v ? *v : *vault;
    const SecureBytes plain = decryptVaultMainBlobBytes(utils::readFile(from.blobPath()), from.masterKey());
    // The view borrows from plain, so parsing has to finish before plain is destroyed.
    return parseVaultDocument(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
  }

  // Declared before vault, so it is destroyed after it.
  ManualClock clock{1'700'000'000'000, 1};
  std::unique_ptr<Vault> vault;
};

}  // namespace ostrel::testing
