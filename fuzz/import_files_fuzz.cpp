// An import file as anyone may hand it over: the first byte picks the source
// a reader is asked to read it as (and a path extension for detection), the
// rest is the file, read once as detected and once as that source. Detection
// and every reader may only fail with the core's own errors.

#include "core/import_export/import_detect.h"
#include "core/import_export/import_pipeline.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  if (size == 0) return 0;
  const ByteView file(data + 1, size - 1);
  static constexpr const char* kPaths[] = {"/in/export.json", "/in/export.csv", "/in/export.zip", "/in/export.1pux",
                                           "/in/export.yaml", "/in/export.md",  "/in/export"};
  const char* path = kPaths[data[0] % std::size(kPaths)];
  // The read after detection, as the flows do it: a JSON document detection
  // parsed goes to the reader.
  fuzz::expectCoreOutcome([&] {
    const DetectResult detected = detectImportBytes(file, path);
    (void)parseImportBytes(file, path, detected);
  });
  DetectResult forced;
  forced.source = static_cast<ImportSource>(data[0] % (static_cast<int>(ImportSource::unknown) + 1));
  forced.separator = (data[0] & 0x80) ? ";" : ",";
  fuzz::expectCoreOutcome([&] { (void)parseImportBytes(file, path, forced); });
  return 0;
}
