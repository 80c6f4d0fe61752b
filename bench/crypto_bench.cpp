// Costs of the vault file envelope and of the key derivations behind opening a vault.

#include <benchmark/benchmark.h>

#include "core/crypto/encryption.h"
#include "core/crypto/vault_format_crypto.h"

namespace ostrel {
namespace {

Bytes documentOfSize(std::size_t size) {
  // JSON-like text; the content does not change the cipher's speed.
  Bytes doc(size);
  // The pattern is 18 characters long, so the modulus repeats it whole and never reaches the
  // literal's terminating zero.
  for (std::size_t i = 0; i < size; ++i) doc[i] = static_cast<std::uint8_t>("{\"title\":\"entry\"},"[i % 18]);
  return doc;
}

void BM_SealVaultDocument(benchmark::State& state) {
  const Bytes doc = documentOfSize(static_cast<std::size_t>(state.range(0)));
  // Key and document are made before the loop, so only the sealing is timed, along with allocating
  // and freeing its result.
  const Bytes key = generateRandomBytes(32);
  for (auto _ : state) {
    Bytes sealed = encryptVaultMainBlobBytesV3(doc, key);
    benchmark::DoNotOptimize(sealed.data());
  }
  // Set after the loop, when iterations() is the final count; it turns the time into a throughput
  // of plaintext bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SealVaultDocument)->Arg(1'000'000)->Arg(20'000'000)->Unit(benchmark::kMillisecond);

void BM_OpenVaultDocument(benchmark::State& state) {
  const Bytes key = generateRandomBytes(32);
  // Sealed once with the same key the loop opens it with; the plaintext is a temporary, gone
  // before timing starts.
  const Bytes sealed = encryptVaultMainBlobBytesV3(documentOfSize(static_cast<std::size_t>(state.range(0))), key);
  for (auto _ : state) {
    SecureBytes doc = decryptVaultMainBlobBytes(sealed, key);
    benchmark::DoNotOptimize(doc.data());
  }
  // Counts the document's size, not the sealed size, so the rate compares directly with that of
  // sealing.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OpenVaultDocument)->Arg(1'000'000)->Arg(20'000'000)->Unit(benchmark::kMillisecond);

// Arguments: memory KiB, iterations, lanes.
void BM_Argon2id(benchmark::State& state) {
  // One salt serves all rounds: the cost is set by the three arguments, not by the salt's value.
  const Bytes salt = generateRandomBytes(16);
  for (auto _ : state) {
    SecureBytes key =
        argon2idDerivedKey("correct horse battery staple", salt, static_cast<std::uint32_t>(state.range(0)),
                           static_cast<std::uint32_t>(state.range(1)), static_cast<std::uint32_t>(state.range(2)));
    benchmark::DoNotOptimize(key.data());
  }
}
// The two cases are 16 MiB with 4 passes and 64 MiB with 3, both on one lane. Wall time is the
// measure, so work done on other threads would count too.
BENCHMARK(BM_Argon2id)->Args({16384, 4, 1})->Args({65536, 3, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pbkdf2Sha256(benchmark::State& state) {
  const Bytes salt = generateRandomBytes(16);
  for (auto _ : state) {
    // The argument is the iteration count, and the time grows in proportion to it.
    SecureBytes key =
        pbkdf2Sha256DerivedKey("correct horse battery staple", salt, static_cast<std::uint32_t>(state.range(0)));
    benchmark::DoNotOptimize(key.data());
  }
}
BENCHMARK(BM_Pbkdf2Sha256)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_RandomBytes(benchmark::State& state) {
  for (auto _ : state) {
    Bytes bytes = generateRandomBytes(static_cast<std::size_t>(state.range(0)));
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// The 12-byte case shows the fixed cost of a call, the 1 MiB case the bulk rate; both include
// allocating the result.
BENCHMARK(BM_RandomBytes)->Arg(12)->Arg(1 << 20);

}  // namespace
}  // namespace ostrel
