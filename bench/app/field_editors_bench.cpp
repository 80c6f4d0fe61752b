// The field editors' recurring costs: a keystroke in an opened protected
// field (sealed again with the key of its unlock, no key derivation), next to
// a seal under a password; and one second of a TOTP row (one code and its
// redraw). Offscreen, in a QApplication of its own.

#include <benchmark/benchmark.h>

#include <QApplication>

#include "app/item/fields/field_totp_view_mode.h"
#include "app/l10n/app_localizations.h"
#include "core/crypto/field_password_crypto.h"

namespace {

using namespace ostrel;

void BM_ProtectedKeystrokeReseal(benchmark::State& state) {
  const std::string sealed = encryptFieldValuePlain("correct horse battery staple", "pw");
  const std::optional<FieldPasswordUnlockResult> unlock = unlockFieldValue(sealed, "pw");
  for (auto _ : state) {
    benchmark::DoNotOptimize(encryptFieldPlainWithKey("correct horse battery staple!", unlock->salt, unlock->key));
  }
}
BENCHMARK(BM_ProtectedKeystrokeReseal)->Unit(benchmark::kMicrosecond);

// What every keystroke would cost if it derived the key again.
void BM_SealUnderPassword(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(encryptFieldValuePlain("correct horse battery staple!", "pw"));
  }
}
BENCHMARK(BM_SealUnderPassword)->Unit(benchmark::kMillisecond);

void BM_TotpRowTick(benchmark::State& state) {
  QWidget window;
  window.resize(560, 240);
  AppLocalizations::install(&window, "en");
  auto* row = new FieldTotpViewMode(
      {.value = "otpauth://totp/Acme:bob?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", .label = "Authenticator"}, &window);
  row->resize(520, 200);
  window.show();
  QApplication::processEvents();
  for (auto _ : state) {
    row->tick();
    row->repaint();
  }
}
BENCHMARK(BM_TotpRowTick)->Unit(benchmark::kMicrosecond);

}  // namespace
