// How a resilient transfer ended, as a person and a script read it: the
// line's summary, how far a failed transfer got and a difference that
// persisted after a verify.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/failure.h"
#include "link/json.h"
#include "transfer/resilient_transfer.h"

namespace brevlink {

struct TransferEnd {
  // "resends", "resumptions", "smallest_frame", "device_errors",
  // "device_errors_at_end", "chunks_written_again".
  Json line;
  std::string summary;  // LineSummary
  // The failure that ended the transfer, its context how far it got (set by
  // Link::Conclude, which knows the link's hints).
  std::optional<Failure> failure;
  // "verify: first difference at address 0x0100 persists ...", and that address.
  std::optional<std::string> mismatch;
  int64_t mismatch_address = -1;
};

// The summary and any persisting difference of a transfer from `address`.
TransferEnd DescribeTransfer(const ResilientResult& r, int32_t address);
// "line: 3 frames re-sent, 1 resumptions, smallest frame 128 bytes, 2 errors
// counted by the device": what a person is shown at the end of a transfer.
std::string LineSummary(const ResilientResult& r);
// "1536 bytes confirmed; resume from address 0x0700".
std::string HowFar(const ResilientResult& r);

// The first index at which `got` differs from `want`, or -1 when identical; a
// shorter `got` differs where it ends.
int64_t FirstDifference(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got);

}  // namespace brevlink
