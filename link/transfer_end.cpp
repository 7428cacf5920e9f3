#include "link/transfer_end.h"

#include <algorithm>

#include "link/hex_dump.h"

namespace brevlink {

std::string LineSummary(const ResilientResult& r) {
  return "line: " + std::to_string(r.resends) + " frames re-sent, " + std::to_string(r.resumptions) +
         " resumptions, smallest frame " + std::to_string(r.smallest_frame_used) + " bytes, " +
         std::to_string(r.device_errors) + " errors counted by the device";
}

std::string HowFar(const ResilientResult& r) {
  if (r.read_back_failed)
    return std::to_string(r.acknowledged) + " bytes written and acknowledged but not checked: the read-back failed";
  return std::to_string(r.confirmed) + " bytes confirmed; resume from address " + HexAddress(r.resume_address);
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
  return want.size() == got.size() ? -1 : static_cast<int64_t>(n);
}

}  // namespace brevlink
