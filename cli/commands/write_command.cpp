// write: files of any image format to device memory, each region in turn
// over one open port, with one progress bar for the whole.
#include <cstdio>

#include "cli/commands/commands.h"
#include "cli/commands/image_input.h"
#include "cli/commands/option_values.h"
#include "cli/commands/transfers.h"
#include "cli/commands/whole_progress.h"
#include "cli/interrupt.h"
#include "cli/outcome.h"
#include "cli/session.h"
#include "image/image.h"
#include "link/hex_dump.h"

namespace brevlink::cli {

namespace {

Json RegionJson(const PlacedRegion& r) {
  Json j = Json::MakeObject();
  j.Set("file", r.file);
  j.Set("format", image::FormatName(r.format));
  j.Set("address", r.address);
  j.Set("length", static_cast<int64_t>(r.bytes.size()));
  return j;
}

}  // namespace

void RunWrite(const CommandLine& line, Output& out) {
  const auto location = static_cast<uint8_t>(RequiredNumber(line.args, "location", 0, 255));
  const int64_t max_address = OptionalNumber(line.args, "max-address", 0, kTopAddress, kTopAddress);
  const int64_t skip = OptionalNumber(line.args, "skip", 0, int64_t{1} << 40, 0);
  ResilientOptions options = TransferOptions(line.args);
  options.verify = line.args.Has("verify") && options.resume;
  const bool plain_verify = line.args.Has("verify") && !options.resume;  // --no-resume: one plain read-back
  std::vector<PlacedRegion> regions = PlaceImages(line.args, max_address);
  int64_t image_size = 0;
  for (const auto& r : regions) image_size += static_cast<int64_t>(r.bytes.size());
  if (skip > image_size) {
    throw UsageError("--skip " + std::to_string(skip) + " leaves out more than the image's " +
                     std::to_string(image_size) + " bytes");
  }
  SkipBytes(regions, skip);
  int64_t total = image_size - skip;

  Session s(line.global);
  out.Set("location", int64_t{location});
  // The one-file form of before: its address and length at the top.
  if (regions.size() == 1) {
    out.Set("address", regions[0].address);
    out.Set("length", static_cast<int64_t>(regions[0].bytes.size()));
  }
  out.Set("skipped", skip);
  Json list = Json::MakeArray();
  auto publish = [&] { out.Set("regions", list); };
  // Bytes of the image before the region being written, skipped ones included.
  int64_t before = skip;
  auto resume_from = [&](int64_t confirmed) {
    return CommandWith(line.words, "skip", std::to_string(before + confirmed));
  };

  InterruptScope interrupt;
  WholeProgress progress(s, "write", total);
  for (const PlacedRegion& region : regions) {
    const auto n = static_cast<int64_t>(region.bytes.size());
    const TB data(region.bytes);
    ResilientOptions o = options;
    o.on_progress = [&progress](const TransferProgress& t) { progress.Show(t); };
    progress.Begin(n);
    const ResilientResult r =
        s.link().Write(location, static_cast<int32_t>(region.address), data, static_cast<int32_t>(max_address), o);
    progress.Done();
    Json j = RegionJson(region);
    j.Set("confirmed", r.confirmed);
    j.Set("acknowledged", r.acknowledged);
    if (Interrupted()) {
      list.Push(j);
      publish();
      progress.Finish();
      const int64_t acknowledged = before - skip + r.acknowledged, confirmed = before - skip + r.confirmed;
      throw TransferInterrupted(
          "interrupted: " + std::to_string(acknowledged) + " of " + std::to_string(total) +
              " bytes acknowledged by the device" +
              (confirmed < acknowledged ? ", " + std::to_string(confirmed) + " surely in place" : std::string()) +
              "; resume from address " + HexAddress(region.address + r.confirmed) + " (" + region.file +
              ") with: " + resume_from(r.confirmed),
          confirmed, region.address + r.confirmed);
    }
    if (r.failure != 0) {
      j.Set("verified", false);
      if (r.failure == kErrVerifyDifference) j.Set("first_difference", region.address + r.first_difference);
      list.Push(j);
      publish();
      progress.Finish();
      out.Set("resume_command", resume_from(r.confirmed));
      try {
        FinishTransfer(s, r, static_cast<int32_t>(region.address), out);
      } catch (ComponentFailure& e) {
        // What the device acknowledged, and what of it is sure.
        e.failure.context =
            region.file + ": " + std::to_string(r.acknowledged) + " of its " + std::to_string(n) + " bytes from " +
            HexAddress(region.address) + " acknowledged by the device" +
            (r.confirmed < r.acknowledged ? ", " + std::to_string(r.confirmed) + " surely in place" : std::string()) +
            "; resume from address " + HexAddress(r.resume_address);
        e.failure.next = resume_from(r.confirmed);
        throw;
      }
    } else {
      FinishTransfer(s, r, static_cast<int32_t>(region.address), out);
    }
    out.Line("wrote " + std::to_string(n) + " bytes of " + region.file + " to location " + std::to_string(location) +
             " from " + HexAddress(region.address) +
             (region.format == image::Format::kRaw ? "" : std::string(" (") + image::FormatName(region.format) + ")"));
    if (options.verify) {
      j.Set("verified", true);
      j.Set("chunks_written_again", int64_t{r.mended_chunks});
      out.Line(
          "verified: the bytes read back are identical" +
          (r.mended_chunks > 0 ? " (" + std::to_string(r.mended_chunks) + " chunks written again)" : std::string()));
    }
    if (plain_verify) {
      TB back;
      const int32_t status =
          ReadBlock(s, location, static_cast<int32_t>(region.address), static_cast<int32_t>(n), back);
      if (status != 0) {
        Failure f = s.FailureOf(status);
        f.context = region.file + ": the write completed; the verify failed, reading the bytes back";
        list.Push(j);
        publish();
        out.Set("written", true);
        throw ComponentFailure(f);
      }
      const int64_t at = FirstDifference(region.bytes, back.bytes());
      j.Set("verified", at < 0);
      if (at >= 0) {
        j.Set("first_difference", region.address + at);
        list.Push(j);
        publish();
        out.Set("verified", false);
        out.Set("first_difference", region.address + at);
        s.Close();
        throw VerifyMismatch("verify: " + region.file + ": first difference at address " +
                             HexAddress(region.address + at));
      }
      out.Line("verified: the bytes read back are identical");
    }
    list.Push(j);
    before += n;
  }
  progress.Finish();
  publish();
  if (options.verify || plain_verify) out.Set("verified", true);
  out.Set("written", total);
  s.Close();
}

}  // namespace brevlink::cli
