/*
 * Turns the counters of a ResilientResult into sentences for a person and JSON members for a
 * script. DescribeTransfer fills in both and, when the transfer failed on a verify difference,
 * adds its address together with HowFar's account of the progress. FirstDifference stands apart
 * from these and compares two byte vectors.
 */
#include "link/transfer_end.h"

#include <algorithm>

#include "link/counted.h"
#include "link/hex_dump.h"

namespace brevlink {

std::string LineSummary(const ResilientResult& r) {
  // The frame size is a setting, not what a frame carried (a 100-byte read
  // goes in one frame of 100): only a size cut for the noise is news.
  const int32_t largest = r.frame_sizes.empty() ? 0 : *r.frame_sizes.rbegin();
  // With 128 as the largest size, a smallest of 64 counts as shortened; a smallest of 128, or of
  // 0, does not.
  const std::string frames = r.smallest_frame_used > 0 && r.smallest_frame_used < largest
                                 ? "frames shortened to " + Counted(r.smallest_frame_used, "byte") + " of data"
                                 : "frames not shortened";
  return "line: " + Counted(r.resends, "frame") + " re-sent, " + Counted(r.resumptions, "resumption") + ", " + frames +
         ", " + Counted(r.device_errors, "error") + " counted by the device";
}

std::string HowFar(const ResilientResult& r) {
  // Acknowledged bytes that were not read back are not confirmed, so this branch offers no resume
  // address.
  if (r.read_back_failed)
    return Counted(r.acknowledged, "byte") + " written and acknowledged but not checked: the read-back failed";
  return Counted(r.confirmed, "byte") + " confirmed; resume from address " + HexAddress(r.resume_address);
}

TransferEnd DescribeTransfer(const ResilientResult& r, int32_t address) {
  TransferEnd end;
  end.line = Json::MakeObject();
  end.line.Set("resends", int64_t{r.resends});
  end.line.Set("resumptions", int64_t{r.resumptions});
  end.line.Set("smallest_frame", int64_t{r.smallest_frame_used});
  end.line.Set("device_errors", int64_t{r.device_errors});
  end.line.Set("device_errors_at_end", int64_t{r.device_errors_at_end});
  end.line.Set("chunks_written_again", int64_t{r.mended_chunks});
  end.summary = LineSummary(r);
  if (r.failure == kErrVerifyDifference) {
    // The difference is an offset from the start of the transfer: 16 in a transfer from 0x0100
    // gives 0x0110.
    end.mismatch_address = address + r.first_difference;
    end.mismatch = "verify: first difference at address " + HexAddress(end.mismatch_address) +
                   " persists after the resume limit (" + HowFar(r) + ")";
  }
  return end;
}

int64_t FirstDifference(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got) {
  const size_t n = std::min(want.size(), got.size());
  for (size_t i = 0; i < n; ++i)
    if (want[i] != got[i]) return static_cast<int64_t>(i);
  // The common part is equal here, so only the lengths decide: {1, 2, 3} against {1, 2} gives 2,
  // and two empty vectors give -1.
  return want.size() == got.size() ? -1 : static_cast<int64_t>(n);
}

}  // namespace brevlink
