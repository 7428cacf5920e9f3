// fill: a range of device memory set to one byte value.
#include <cstdio>

#include "cli/commands/commands.h"
#include "cli/commands/option_values.h"
#include "cli/commands/transfers.h"
#include "cli/session.h"

namespace brevlink::cli {

// All options are checked before the data is built and the session opened. The command has no
// transfer of its own: it builds a block of equal bytes and sends it as an ordinary resilient
// write.
void RunFill(const CommandLine& line, Output& out) {
  const auto location = static_cast<uint8_t>(RequiredNumber(line.args, "location", 0, 255));
  const int64_t address = RequiredNumber(line.args, "address", 0, kTopAddress);
  const int64_t length = RequiredLength(line.args, "length", address, "--address");
  const auto value = static_cast<uint8_t>(OptionalNumber(line.args, "value", 0, 255, 0xFF));
  ResilientOptions options = TransferOptions(line.args);
  // Verification is refused together with --no-resume here, before anything is sent.
  options.verify = line.args.Has("verify");
  if (options.verify && !options.resume)
    throw UsageError("--verify needs the resilient transfer: leave out --no-resume");
  // The parentheses matter: they ask for length copies of value, where braces would make a vector
  // of just those two numbers.
  const TB data(std::vector<uint8_t>(static_cast<size_t>(length), value));
  Session s(line.global);
  // Set before the transfer, so the range and value are in the output even if the write fails.
  out.Set("location", int64_t{location});
  out.Set("address", address);
  out.Set("length", length);
  out.Set("value", int64_t{value});
  FinishTransfer(
      s,
      ResilientWriteBlock(s, location, static_cast<int32_t>(address), data, static_cast<int32_t>(kTopAddress), options),
      static_cast<int32_t>(address), out);
  char buf[96];
  std::snprintf(buf, sizeof buf, "filled %lld bytes of location %u from 0x%04llX with 0x%02X",
                static_cast<long long>(length), location, static_cast<long long>(address), value);
  out.Line(buf);
  if (options.verify) {
    out.Set("verified", true);
    out.Line("verified: the bytes read back are identical");
  }
  s.Close();
}

}  // namespace brevlink::cli
