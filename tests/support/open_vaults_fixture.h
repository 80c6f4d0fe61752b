#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <boost/json.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/crypto/encryption.h"
#include "core/vault/vault.h"
#include "tests/support/test_services.h"

namespace ostrel::testing {

// Vaults created in a folder of the test's own and opened in its services,
// with a cheap key derivation; they are closed at the end.
class OpenVaultsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    savedParams = vaultArgon2idWriteParams();
    setVaultArgon2idWriteParams({8, 1, 1});
    ASSERT_TRUE(dir.isValid());
  }
  void TearDown() override {
    services->controller().openVaultList().closeVaults();
    setVaultArgon2idWriteParams(savedParams);
  }

  // A new open vault; its id hash.
  std::int64_t openVault(const std::string& name = "Work") {
    auto created = std::make_unique<Vault>();
    created->create(std::filesystem::path(dir.path().toStdString()) / "Vaults" / (name + ".ostrel"), "pw");
    const std::int64_t hash = created->idHash();
    services->controller().openVaultList().openVault(std::move(created));
    return hash;
  }
  Vault& vault(std::int64_t hash) { return *services->controller().openVaultList().byIdHash(hash); }

  // A stored item under parent (none: the top level); its id.
  std::int64_t store(std::int64_t hash, boost::json::object item, std::optional<std::int64_t> parent = std::nullopt) {
    boost::json::object& live = vault(hash).insertItemIntoTree(std::move(item), parent);
    return live.at("id").to_number<std::int64_t>();
  }

  TestServices services;
  QTemporaryDir dir;
  Argon2idParams savedParams;
};

}  // namespace ostrel::testing
