// Sessions of public operations on one protocol object against the simulated
// device, with faults on chosen frames and answers (tests/support/
// integrity_driver.h). What must hold: every call returns 0 with exactly the
// right bytes in the device and in the caller's block, or a status that the
// host's error object received. The input's first byte picks the device:
// odd, one that ignores frames addressed elsewhere without counting them.
#include <cstdint>
#include <cstdio>

#include "fuzz/fuzz_check.h"
#include "tests/support/integrity_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = brevlink::test::RunIntegrityInput(data, size);
  if (!r.finding.empty()) {
    r = brevlink::test::RunIntegrityInput(data, size, true);
    for (const auto& line : r.trace) std::fprintf(stderr, "  %s\n", line.c_str());
    std::fprintf(stderr, "finding: %s\n", r.finding.c_str());
  }
  FUZZ_CHECK(r.finding.empty());
  return 0;
}
