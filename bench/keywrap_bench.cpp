// Costs of the public-key primitives, the protected field values and the
// passphrase derivation (100000 PBKDF2-HMAC-SHA256 rounds each time a password
// is used).

#include <benchmark/benchmark.h>

#include "core/crypto/ed25519_signature.h"
#include "core/crypto/encryption.h"
#include "core/crypto/field_password_crypto.h"
#include "core/crypto/key_wrap.h"
#include "core/utils/passphrase_password_derivation.h"

namespace ostrel {
namespace {

// Each benchmark prepares its keys, messages and sealed values ahead of the loop, so that only the
// primitive under test is timed, and hands the result to DoNotOptimize so that the call is not
// dropped. The benchmarks share no state and can run alone or in any order. Those that start from
// a password or passphrase report milliseconds, those that already hold a key microseconds.
void BM_DerivePasswordFromPassphrase(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(derivePasswordFromPassphrase("correct horse battery staple", "example.com"));
  }
}
BENCHMARK(BM_DerivePasswordFromPassphrase)->Unit(benchmark::kMillisecond);

void BM_FieldValueSealWithPassword(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(encryptFieldValuePlain("a protected value", "field password"));
}
BENCHMARK(BM_FieldValueSealWithPassword)->Unit(benchmark::kMillisecond);

// The value is sealed once outside the loop, so the figure holds the unlock alone.
void BM_FieldValueUnlockWithPassword(benchmark::State& state) {
  const std::string value = encryptFieldValuePlain("a protected value", "field password");
  for (auto _ : state) benchmark::DoNotOptimize(unlockFieldValue(value, "field password"));
}
BENCHMARK(BM_FieldValueUnlockWithPassword)->Unit(benchmark::kMillisecond);

// One unlock by password yields the salt and key that each iteration then passes in directly. An
// iteration seals and opens again, so the figure is the sum of both.
void BM_FieldValueResealAndOpenWithKnownKey(benchmark::State& state) {
  const auto unlocked = unlockFieldValue(encryptFieldValuePlain("old", "field password"), "field password");
  for (auto _ : state) {
    const std::string value = encryptFieldPlainWithKey("a protected value", unlocked->salt, unlocked->key);
    benchmark::DoNotOptimize(tryDecryptFieldBlobWithKey(value, unlocked->salt, unlocked->key));
  }
}
BENCHMARK(BM_FieldValueResealAndOpenWithKnownKey)->Unit(benchmark::kMicrosecond);

void BM_KemWrap(benchmark::State& state) {
  const X25519KeyPair recipient = generateX25519KeyPair();
  const Bytes secret = generateRandomBytes(32);
  for (auto _ : state) benchmark::DoNotOptimize(kemWrap(recipient.publicKey, secret));
}
BENCHMARK(BM_KemWrap)->Unit(benchmark::kMicrosecond);

void BM_KemUnwrap(benchmark::State& state) {
  const X25519KeyPair recipient = generateX25519KeyPair();
  // Wrapped to the public half of the pair whose private key the loop uses, so each unwrap works
  // on a matching record.
  const KemWrapped record = kemWrap(recipient.publicKey, generateRandomBytes(32));
  for (auto _ : state) benchmark::DoNotOptimize(kemUnwrap(recipient.privateKey, record));
}
BENCHMARK(BM_KemUnwrap)->Unit(benchmark::kMicrosecond);

void BM_Ed25519Sign(benchmark::State& state) {
  const Ed25519KeyPair pair = generateEd25519KeyPair();
  const Bytes message(256, 0x5a);
  for (auto _ : state) benchmark::DoNotOptimize(ed25519Sign(pair.seed, message));
}
BENCHMARK(BM_Ed25519Sign)->Unit(benchmark::kMicrosecond);

void BM_Ed25519Verify(benchmark::State& state) {
  const Ed25519KeyPair pair = generateEd25519KeyPair();
  const Bytes message(256, 0x5a);
  // Signed with the seed of the same pair over the same 256 bytes, so the loop times the check of
  // a matching signature.
  const Bytes signature = ed25519Sign(pair.seed, message);
  for (auto _ : state) benchmark::DoNotOptimize(ed25519Verify(pair.publicKey, signature, message));
}
BENCHMARK(BM_Ed25519Verify)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ostrel
