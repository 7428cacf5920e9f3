// The block transfers with a progress bar, and move.
#include <cmath>
#include <cstdio>

#include "cli/commands/commands.h"
#include "cli/commands/option_values.h"
#include "cli/commands/transfers.h"
#include "cli/interrupt.h"
#include "cli/outcome.h"
#include "cli/session.h"
#include "link/counted.h"
#include "link/hex_dump.h"
#include "transfer/extend_protocole.h"

namespace brevlink::cli {

// Runs a block read or write as one Extend copy call under an interrupt scope and a progress bar,
// and turns a Ctrl-C into a TransferInterrupted exception that says where to go on. Interrupted()
// is looked at only after the copy has returned, and it wins over the status: a stopped copy
// throws whatever it returned. The resume address is the block's start plus the confirmed bytes,
// so confirmed must count from that start. The move has no progress bar and is a single link call.
[[noreturn]] void ThrowInterrupted(const char* what, int64_t confirmed, int64_t total, int64_t address) {
  throw TransferInterrupted("interrupted: " + std::to_string(confirmed) + " of " + Counted(total, "byte") + " " + what +
                                "; resume from address " + HexAddress(address + confirmed),
                            confirmed, address + confirmed);
}

// Two counts, because an acknowledged byte is not always a sure one. With address 0x1000, 512
// acknowledged and 384 confirmed, the message adds "384 surely in place" and resumes from 0x1180,
// so the 128 doubtful bytes are sent again.
[[noreturn]] void ThrowWriteInterrupted(int64_t acknowledged, int64_t confirmed, int64_t total, int64_t address,
                                        const std::string& then) {
  throw TransferInterrupted(
      "interrupted: " + std::to_string(acknowledged) + " of " + std::to_string(total) +
          " bytes acknowledged by the device" +
          (confirmed < acknowledged ? ", " + std::to_string(confirmed) + " surely in place" : std::string()) +
          "; resume from address " + HexAddress(address + confirmed) + (then.empty() ? "" : " " + then),
      confirmed, address + confirmed);
}

int32_t ReadBlock(Session& s, uint8_t location, int32_t address, int32_t length, TB& tb) {
  InterruptScope interrupt;
  Session::ProgressScope progress(s, "read", length);
  // Plain addresses: the tool does not go through the device's virtual table.
  const int32_t status = s.p().Extend->CopyZRPDataToTB(tb, location, address, length, false, 1);
  // The bytes gathered until the stop are those the device answered.
  if (Interrupted()) ThrowInterrupted("read", static_cast<int64_t>(tb.size()), length, address);
  return status;
}

int32_t WriteBlock(Session& s, uint8_t location, int32_t address, const TB& tb, int32_t max_address) {
  InterruptScope interrupt;
  Session::ProgressScope progress(s, "write", static_cast<int64_t>(tb.size()));
  const int32_t status = s.p().Extend->CopyTBToZRPData(location, address, tb, max_address, false, 1);
  if (Interrupted()) {
    // Only chunks up to the one before the last reported are surely
    // acknowledged.
    const auto total = static_cast<int64_t>(tb.size());
    // Turns the earlier percentage back into bytes: 40 percent of 1000 bytes gives 400. The clamp
    // below keeps rounding from pushing the count outside 0 to total.
    const int64_t confirmed = std::llround(progress.bar().previous_percent() * static_cast<double>(total) / 100.0);
    ThrowInterrupted("written and acknowledged", std::clamp<int64_t>(confirmed, 0, total), total, address);
  }
  // Reached only without an interrupt; a failed copy is not thrown here, so the caller must check
  // the status.
  return status;
}

void RunMove(const CommandLine& line, Output& out) {
  const auto location = static_cast<uint8_t>(RequiredNumber(line.args, "location", 0, 255));
  const int64_t from = RequiredNumber(line.args, "from", 0, kTopAddress);
  const int64_t to = RequiredNumber(line.args, "to", 0, kTopAddress);
  // The higher of the two addresses limits the length, as both ranges must end by 0xFFFF. From
  // 0x0010 to 0xFFF0, at most 16 fit, and the error names --to.
  const int64_t length = RequiredLength(line.args, "length", std::max(from, to), from > to ? "--from" : "--to");
  Session s(line.global);
  s.link().Move(location, static_cast<int32_t>(from), static_cast<int32_t>(to), static_cast<int32_t>(length));
  out.Line("moved " + Counted(length, "unit") + " of location " + std::to_string(location) + " from " +
           HexAddress(from) + " to " + HexAddress(to));
  out.Set("location", int64_t{location});
  out.Set("from", from);
  out.Set("to", to);
  out.Set("length", length);
  s.Close();
}

}  // namespace brevlink::cli
