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
#include "link/counted.h"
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

// One run of write: the regions in address order, each result kept for the
// output, and on a failure the command that goes on.
class WriteRun {
 public:
  // Reads the options; a bad one is a usage error before the port is opened.
  WriteRun(const CommandLine& line, Output& out, int64_t skip, int64_t total)
      : line_(line), out_(out), skip_(skip), total_(total), before_(skip) {
    location_ = static_cast<uint8_t>(RequiredNumber(line.args, "location", 0, 255));
    max_address_ = OptionalNumber(line.args, "max-address", 0, kTopAddress, kTopAddress);
    options_ = TransferOptions(line.args);
    options_.verify = line.args.Has("verify") && options_.resume;
    plain_verify_ = line.args.Has("verify") && !options_.resume;  // --no-resume: one plain read-back
  }

  void Region(Session& s, WholeProgress& progress, const PlacedRegion& region) {
    const auto n = static_cast<int64_t>(region.bytes.size());
    ResilientOptions o = options_;
    o.on_progress = [&progress](const TransferProgress& t) { progress.Show(t); };
    progress.Begin(n);
    const ResilientResult r = s.link().Write(location_, static_cast<int32_t>(region.address), TB(region.bytes),
                                             static_cast<int32_t>(max_address_), o);
    progress.Done();
    Json j = RegionJson(region);
    j.Set("confirmed", r.confirmed);
    j.Set("acknowledged", r.acknowledged);
    if (Interrupted()) {
      progress.Finish();
      Stopped(region, r, j);
    }
    if (r.failure != 0) progress.Finish();
    Conclude(s, region, r, j);
    out_.Line("wrote " + Counted(n, "byte") + " of " + region.file + " to location " + std::to_string(location_) +
              " from " + HexAddress(region.address) +
              (region.format == image::Format::kRaw ? "" : std::string(" (") + image::FormatName(region.format) + ")"));
    if (options_.verify) {
      j.Set("verified", true);
      j.Set("chunks_written_again", int64_t{r.mended_chunks});
      out_.Line(
          "verified: the bytes read back are identical" +
          (r.mended_chunks > 0 ? " (" + std::to_string(r.mended_chunks) + " chunks written again)" : std::string()));
    }
    if (plain_verify_) ReadBack(s, region, j);
    Keep(j);
    before_ += n;
  }

  void Finish() {
    out_.Set("regions", list_);
    if (options_.verify || plain_verify_) out_.Set("verified", true);
    out_.Set("written", total_);
  }

 private:
  // The command that goes on after `confirmed` bytes of the region now written.
  std::string Next(int64_t confirmed) const {
    return CommandWith(line_.words, "skip", std::to_string(before_ + confirmed));
  }

  void Keep(const Json& j) {
    list_.Push(j);
    out_.Set("regions", list_);
  }

  [[noreturn]] void Stopped(const PlacedRegion& region, const ResilientResult& r, const Json& j) {
    Keep(j);
    // The counts are of the whole run; the address is the region's.
    const int64_t done = before_ - skip_;
    ThrowWriteInterrupted(done + r.acknowledged, done + r.confirmed, total_, region.address - done,
                          "(" + region.file + ") with: " + Next(r.confirmed));
  }

  // The line summary; a failure leaves with what the device acknowledged,
  // what of it is sure and the command that goes on.
  void Conclude(Session& s, const PlacedRegion& region, const ResilientResult& r, Json& j) {
    if (r.failure == 0) {
      FinishTransfer(s, r, static_cast<int32_t>(region.address), out_);
      return;
    }
    j.Set("verified", false);
    if (r.failure == kErrVerifyDifference) j.Set("first_difference", region.address + r.first_difference);
    out_.Set("resume_command", Next(r.confirmed));
    try {
      FinishTransfer(s, r, static_cast<int32_t>(region.address), out_);
    } catch (const VerifyMismatch&) {
      Keep(j);
      throw;
    } catch (ComponentFailure& e) {
      Keep(j);
      e.failure.context =
          region.file + ": " + std::to_string(r.acknowledged) + " of its " + std::to_string(region.bytes.size()) +
          " bytes from " + HexAddress(region.address) + " acknowledged by the device" +
          (r.confirmed < r.acknowledged ? ", " + std::to_string(r.confirmed) + " surely in place" : std::string()) +
          "; resume from address " + HexAddress(r.resume_address);
      e.failure.next = Next(r.confirmed);
      throw;
    }
  }

  // --no-resume with --verify: one plain read-back of the region.
  void ReadBack(Session& s, const PlacedRegion& region, Json& j) {
    TB back;
    const auto n = static_cast<int32_t>(region.bytes.size());
    const int32_t status = ReadBlock(s, location_, static_cast<int32_t>(region.address), n, back);
    if (status != 0) {
      Failure f = s.FailureOf(status);
      f.context = region.file + ": the write completed; the verify failed, reading the bytes back";
      Keep(j);
      out_.Set("written", true);
      throw ComponentFailure(f);
    }
    const int64_t at = FirstDifference(region.bytes, back.bytes());
    j.Set("verified", at < 0);
    if (at < 0) {
      out_.Line("verified: the bytes read back are identical");
      return;
    }
    j.Set("first_difference", region.address + at);
    Keep(j);
    out_.Set("verified", false);
    out_.Set("first_difference", region.address + at);
    s.Close();
    throw VerifyMismatch("verify: " + region.file + ": first difference at address " + HexAddress(region.address + at));
  }

  const CommandLine& line_;
  Output& out_;
  uint8_t location_ = 0;
  int64_t max_address_ = kTopAddress;
  ResilientOptions options_;
  bool plain_verify_ = false;
  int64_t skip_;
  int64_t total_;
  int64_t before_;  // bytes of the image before the region being written, skipped ones included
  Json list_ = Json::MakeArray();
};

}  // namespace

void RunWrite(const CommandLine& line, Output& out) {
  const auto location = RequiredNumber(line.args, "location", 0, 255);
  const int64_t max_address = OptionalNumber(line.args, "max-address", 0, kTopAddress, kTopAddress);
  const int64_t skip = OptionalNumber(line.args, "skip", 0, int64_t{1} << 40, 0);
  std::vector<PlacedRegion> regions = PlaceImages(line.args, max_address);
  int64_t image_size = 0;
  for (const auto& r : regions) image_size += static_cast<int64_t>(r.bytes.size());
  if (skip > image_size) {
    throw UsageError("--skip " + std::to_string(skip) + " leaves out more than the image's " +
                     std::to_string(image_size) + " bytes");
  }
  SkipBytes(regions, skip);
  const int64_t total = image_size - skip;
  WriteRun run(line, out, skip, total);

  Session s(line.global);
  out.Set("location", location);
  // The one-file form of before: its address and length at the top.
  if (regions.size() == 1) {
    out.Set("address", regions[0].address);
    out.Set("length", static_cast<int64_t>(regions[0].bytes.size()));
  }
  out.Set("skipped", skip);
  {
    InterruptScope interrupt;
    WholeProgress progress(s, "write", total);
    for (const PlacedRegion& region : regions) run.Region(s, progress, region);
    progress.Finish();
  }
  run.Finish();
  s.Close();
}

}  // namespace brevlink::cli
