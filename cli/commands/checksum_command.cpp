// checksum: the SHA-256 or CRC-32 of a range of device memory, in the form
// sha256sum prints, so that a script can set it beside a file's.
#include <cstdio>

#include "cli/commands/commands.h"
#include "cli/commands/option_values.h"
#include "cli/commands/transfers.h"
#include "cli/crc32.h"
#include "cli/session.h"
#include "cli/sha256.h"

namespace brevlink::cli {

namespace {

// The name after the digest: which bytes were summed.
std::string RangeName(int64_t location, int64_t address, int64_t length) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "location %lld, 0x%04llX to 0x%04llX", static_cast<long long>(location),
                static_cast<long long>(address), static_cast<long long>(address + length - 1));
  return buf;
}

}  // namespace

void RunChecksum(const CommandLine& line, Output& out) {
  const auto location = static_cast<uint8_t>(RequiredNumber(line.args, "location", 0, 255));
  const int64_t address = RequiredNumber(line.args, "address", 0, kTopAddress);
  const int64_t length = RequiredLength(line.args, "length", address, "--address");
  const bool crc = line.args.Has("crc32");
  const ResilientOptions options = TransferOptions(line.args);
  Session s(line.global);
  TB tb;
  FinishTransfer(
      s, ResilientReadBlock(s, location, static_cast<int32_t>(address), static_cast<int32_t>(length), tb, options),
      static_cast<int32_t>(address), out);
  std::string digest;
  if (crc) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", Crc32(tb.data(), tb.size()));
    digest = buf;
  } else {
    digest = Sha256::Hex(tb.data(), tb.size());
  }
  out.Set("algorithm", crc ? "crc32" : "sha256");
  out.Set("digest", digest);
  out.Set("location", int64_t{location});
  out.Set("address", address);
  out.Set("length", length);
  out.Line(digest + "  " + RangeName(location, address, length));
  s.Close();
}

}  // namespace brevlink::cli
