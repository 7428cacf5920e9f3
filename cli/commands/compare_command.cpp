// compare: device memory against image files, without writing anything.
#include <cstdio>

#include "cli/commands/commands.h"
#include "cli/commands/image_input.h"
#include "cli/commands/option_values.h"
#include "cli/commands/transfers.h"
#include "cli/commands/whole_progress.h"
#include "cli/interrupt.h"
#include "cli/outcome.h"
#include "cli/session.h"
#include "link/hex_dump.h"

namespace brevlink::cli {

namespace {

// Ranges shown as text before the rest is only counted.
constexpr size_t kShownRanges = 32;

}  // namespace

// Options and image files are checked before the session opens, so a usage error costs no device
// traffic. Each region is read back whole and compared in memory; the output is filled before a
// mismatch is thrown, so the differences are reported in that case too.
void RunCompare(const CommandLine& line, Output& out) {
  const auto location = static_cast<uint8_t>(RequiredNumber(line.args, "location", 0, 255));
  const std::vector<PlacedRegion> regions = PlaceImages(line.args, kTopAddress);
  const ResilientOptions options = TransferOptions(line.args);
  int64_t total = 0;
  for (const auto& r : regions) total += static_cast<int64_t>(r.bytes.size());

  Session s(line.global);
  out.Set("location", int64_t{location});
  Json list = Json::MakeArray();
  Json ranges = Json::MakeArray();
  int64_t differing = 0;
  int64_t first = -1;  // the first address that differs
  size_t range_count = 0;
  std::vector<std::string> shown;
  {
    InterruptScope interrupt;
    WholeProgress progress(s, "read", total);
    // Bytes of the regions already finished. Added to the current region's confirmed count, it
    // makes an interrupt report progress over the whole job and not over one region.
    int64_t before = 0;
    for (const PlacedRegion& region : regions) {
      const auto n = static_cast<int64_t>(region.bytes.size());
      TB back;
      progress.Begin(n);
      const ResilientResult r =
          s.link().Read(location, static_cast<int32_t>(region.address), static_cast<int32_t>(n), back, options);
      progress.Done();
      // Tested before the failure number, so a read that was cut short by an interrupt is reported
      // as interrupted even if it also carries a failure.
      if (Interrupted()) {
        progress.bar().Finish();
        ThrowInterrupted("read", before + r.confirmed, total, regions.front().address);
      }
      if (r.failure != 0) {
        progress.bar().Finish();
        // Puts the regions compared so far into the output before the failed read is handled.
        out.Set("regions", list);
        FinishTransfer(s, r, static_cast<int32_t>(region.address), out);
      }
      int64_t here = 0;
      // Has no step of its own: i moves by one over equal bytes and jumps to j after a run of
      // differing ones. With a region at 0x0100 whose bytes 2 to 4 differ, i is 2 and j stops at
      // 5, which gives the range 0x0102 to 0x0104, length 3.
      for (int64_t i = 0; i < n;) {
        if (region.bytes[static_cast<size_t>(i)] == back[i]) {
          ++i;
          continue;
        }
        int64_t j = i;
        while (j < n && region.bytes[static_cast<size_t>(j)] != back[j]) ++j;
        Json d = Json::MakeObject();
        d.Set("file", region.file);
        d.Set("from", region.address + i);
        d.Set("to", region.address + j - 1);
        d.Set("length", j - i);
        ranges.Push(d);
        // PlaceImages returns the regions in address order, so the first difference met is also
        // the lowest address.
        if (first < 0) first = region.address + i;
        // The count goes up for every range, shown or not, because the "more ranges" line and the
        // final message need the full number.
        if (range_count++ < kShownRanges) {
          shown.push_back("differ: " + HexAddress(region.address + i) + " to " + HexAddress(region.address + j - 1) +
                          " (" + std::to_string(j - i) + " bytes, " + region.file + ")");
        }
        here += j - i;
        i = j;
      }
      Json j = Json::MakeObject();
      j.Set("file", region.file);
      j.Set("format", image::FormatName(region.format));
      j.Set("address", region.address);
      j.Set("length", n);
      j.Set("differing_bytes", here);
      list.Push(j);
      differing += here;
      before += n;
    }
  }
  out.Set("regions", list);
  out.Set("differences", ranges);
  out.Set("equal", differing == 0);
  for (const auto& l : shown) out.Line(l);
  if (range_count > kShownRanges) out.Line("... and " + std::to_string(range_count - kShownRanges) + " more ranges");
  // Closed ahead of the throw below, so equal and differing memory both end the session the same
  // way.
  s.Close();
  if (differing > 0) {
    throw VerifyMismatch(std::to_string(differing) + " of " + std::to_string(total) + " bytes differ, in " +
                         std::to_string(range_count) + " range" + (range_count == 1 ? "" : "s") + ", the first at " +
                         HexAddress(first));
  }
  out.Line("equal: the " + std::to_string(total) + " bytes of " + std::to_string(regions.size()) + " region" +
           (regions.size() == 1 ? "" : "s") + " match location " + std::to_string(location));
}

}  // namespace brevlink::cli
