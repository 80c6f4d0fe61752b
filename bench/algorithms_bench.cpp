// Generator and strength-rating hot paths. Goals: 10,000 default passwords in
// under 50 ms; rating a 64-character password in under 1 ms.
#include <benchmark/benchmark.h>

#include "core/utils/password_generator.h"
#include "core/utils/password_strength.h"

namespace {

void TenThousandDefaultPasswords(benchmark::State& state) {
  const ostrel::PasswordOptions options;
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) benchmark::DoNotOptimize(ostrel::generatePassword(options));
  }
}
BENCHMARK(TenThousandDefaultPasswords)->Unit(benchmark::kMillisecond);

void RateSixtyFourCharacterPassword(benchmark::State& state) {
  ostrel::PasswordOptions options;
  options.length = 64;
  const std::string password = ostrel::generatePassword(options);
  for (auto _ : state) benchmark::DoNotOptimize(ostrel::analyzePasswordStrength(std::string_view(password)));
}
BENCHMARK(RateSixtyFourCharacterPassword)->Unit(benchmark::kMicrosecond);

}  // namespace
