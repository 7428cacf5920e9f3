// The integrity property on sessions of public operations against the
// simulated device with faults on the line: a bounded run of the driver the
// fuzz target uses, plus the inputs that once found a silent wrong result.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/integrity_driver.h"

namespace brevlink::test {
namespace {

// Reproducible pseudo-random sessions (splitmix64).
std::vector<uint8_t> Session(uint64_t seed, size_t n) {
  std::vector<uint8_t> b(n);
  uint64_t x = seed;
  for (auto& c : b) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    c = static_cast<uint8_t>(z ^ (z >> 31));
  }
  return b;
}

std::string Describe(const IntegrityResult& r) {
  std::string s = r.finding + "\n";
  for (const auto& line : r.trace) s += "  " + line + "\n";
  return s;
}

void Replay(const std::vector<uint8_t>& input, const IntegrityOptions& options, const std::string& name) {
  IntegrityResult r = RunIntegritySession(input.data(), input.size(), options);
  if (!r.finding.empty()) {
    IntegrityOptions traced = options;
    traced.trace = true;
    r = RunIntegritySession(input.data(), input.size(), traced);
  }
  EXPECT_EQ(r.finding, "") << name << "\n" << Describe(r);
}

class IntegrityProperty : public ::testing::TestWithParam<bool> {
 protected:
  IntegrityOptions Options() const {
    IntegrityOptions o;
    o.foreign_frames_ignored = GetParam();
    return o;
  }
};

// A hundred sessions of about thirty operations each: quick enough for the
// sanitizer builds; the fuzz target goes deeper, and so does a run with
// BREVLINK_INTEGRITY_SESSIONS set to a larger number.
TEST_P(IntegrityProperty, RandomSessionsHold) {
  const char* deeper = std::getenv("BREVLINK_INTEGRITY_SESSIONS");
  const uint64_t sessions = deeper != nullptr ? std::strtoull(deeper, nullptr, 10) : 100;
  for (uint64_t seed = 1; seed <= sessions; ++seed) {
    Replay(Session(seed, 160), Options(), "seed " + std::to_string(seed));
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, IntegrityProperty, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& p) {
  return p.param ? "ForeignFramesIgnored" : "ForeignFramesCounted";
});

// Each input that once found a call returning 0 with wrong data.
TEST(IntegrityReproducers, Hold) {
  const std::filesystem::path dir = BREVLINK_INTEGRITY_CORPUS;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream f(e.path(), std::ios::binary);
    const std::vector<uint8_t> input{std::istreambuf_iterator<char>(f), {}};
    const IntegrityResult r = RunIntegrityInput(input.data(), input.size(), true);
    EXPECT_EQ(r.finding, "") << e.path().filename().string() << "\n" << Describe(r);
  }
}

}  // namespace
}  // namespace brevlink::test
